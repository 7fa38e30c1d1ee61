#!/usr/bin/env bash
# Regenerates the clock-bridge data under docs/clock-bridge/: the simulator run over the published
# sample of the goal matrix (every class the simulator lists), one raw output per sample rate and
# drift group, and docs/clock-bridge/summary.md, the summary tables that docs/clock-bridge.md quotes.
#
#   scripts/clock-bridge-data.sh [HOURS] [--build DIR] [--jobs N] [--out DIR] [--rates R,...]
#   scripts/clock-bridge-data.sh --summary-only [--out DIR]
#
# HOURS: simulated hours per scenario (default 8, the goals' duration; the published data say in
# their first line what they ran). --jobs: scenarios side by side (default 8; each is one thread).
# --rates limits the run to some of 44100,48000,88200,96000 (for a quick look; the summary then
# covers only those). --summary-only makes summary.md again from the data files present. The
# simulator runs under nice -n 19. The output is the same byte for byte on
# any machine and for any --jobs (each scenario's seed depends only on the scenario).
#
# The sample (docs/clock-bridge.md, "The matrix", says why it was chosen so):
# - host blocks 32 64 128 256 512 1024 2048 and variable (v1024: each block a random size from 256
#   to 1024), against device blocks 8 32 64 128 256 512 1024 2048 and "Same As Host" (the stream
#   runs a pedal block of "Same As Host" exactly as one equal to the host's block, so it is HxH):
#   each of these 72 pairs runs at one rate, the rate turning with the pair (rate number
#   (host index + device index) mod 4; for "Same As Host" the index of the device block equal to
#   the host's, plus one), so every host block and every device block of samples runs at every
#   rate, twice or more, every pair runs once and each equal pair twice (D = H at 48 or 96 kHz,
#   "Same As Host" at 44.1 or 88.2);
# - host block 441 against every device block, at 44.1 kHz (10 ms blocks);
# - the corners 32x8, 32x32, 32x2048, 2048x8 and 2048x2048 at every rate;
# - per pair and class: constant drift 0, +500 and -500 ppm; a +50 ppm step from +450 and from
#   -450 ppm (at half the run, at most at 3600 s); a ±30 ppm wander around +470 and -470 ppm; all at
#   ±20 % callback jitter; and constant ±500 ppm at ±40 % jitter (the robustness column).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

# The classes to run: every one the simulator's usage line lists, unless set here or in the
# environment (e.g. VELLICOR_SIM_CLASSES=default,medium).
classes="${VELLICOR_SIM_CLASSES:-}"

hours=8
build="$root/build"
jobs=8
out="$root/docs/clock-bridge"
rates="44100,48000,88200,96000"
summaryOnly=0
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift ;;
        --jobs) jobs="$2"; shift ;;
        --out) out="$2"; shift ;;
        --rates) rates="$2"; shift ;;
        --summary-only) summaryOnly=1 ;;
        -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
        *) hours="$1" ;;
    esac
    shift
done

sim="$build/tools/vellicor_clock_bridge_sim"
if [ "$summaryOnly" = 1 ]; then
    hours="$(sed -n '1s/^Simulated \([0-9.]*\) h.*/\1/p' "$(ls "$out"/*-constant.md | head -1)")"
    [ -n "$classes" ] || classes="$(sed -n 's/^Classes: \([a-z,]*\)\..*/\1/p' "$out/matrix.md")"
elif [ ! -x "$sim" ]; then
    echo "no simulator at $sim: build it first, e.g." >&2
    echo "  VELLICOR_TARGETS=vellicor_clock_bridge_sim scripts/build.sh $build -DVELLICOR_BUILD_PLUGIN=OFF" >&2
    exit 2
fi
if [ -z "$classes" ]; then
    # The usage line names the classes as "[--class a,b,c]".
    classes="$("$sim" --help 2>&1 | grep -o '\[--class [a-z,]*\]' | sed 's/\[--class \(.*\)\]/\1/' || true)"
    [ -n "$classes" ] || { echo "could not read the classes from the simulator's usage line" >&2; exit 2; }
fi

hosts=(32 64 128 256 512 1024 2048 v1024)
devices=(8 32 64 128 256 512 1024 2048 same)
allRates=(44100 48000 88200 96000)
corners=(32x8 32x32 32x2048 2048x8 2048x2048)

pair() { # host, device -> the simulator's HxD ("same": the host's block)
    local h="$1" d="$2"
    [ "$d" = same ] && d="${h#v}"
    echo "${h}x${d}"
}

# The pairs that run at one rate, in a fixed order.
pairsAt() {
    local rate="$1" r i j list=()
    for r in "${!allRates[@]}"; do [ "${allRates[$r]}" = "$rate" ] && break; done
    for i in "${!hosts[@]}"; do
        for j in "${!devices[@]}"; do
            local k="$j"
            # "Same As Host" is the pair D = H: it runs one rate on from that pair, so each equal
            # pair runs at two rates (the pair D = H at 48 or 96 kHz, "Same As Host" at 44.1 or 88.2).
            if [ "${devices[$j]}" = same ]; then
                local m
                for m in "${!devices[@]}"; do [ "${devices[$m]}" = "${hosts[$i]#v}" ] && k=$((m + 1)); done
            fi
            if [ $(((i + k) % 4)) -eq "$r" ]; then list+=("$(pair "${hosts[$i]}" "${devices[$j]}")"); fi
        done
    done
    if [ "$rate" = 44100 ]; then
        for j in "${!devices[@]}"; do list+=("$(pair 441 "${devices[$j]}")"); done
    fi
    local c
    for c in "${corners[@]}"; do
        case " ${list[*]} " in *" $c "*) ;; *) list+=("$c") ;; esac
    done
    local IFS=,
    echo "${list[*]}"
}

stepAt="$(awk -v h="$hours" 'BEGIN { s = h * 1800; if (s > 3600) s = 3600; printf "%g", s }')"
mkdir -p "$out"
groups=(constant step wander jitter40)
argsFor() { # group -> the simulator's drift options
    case "$1" in
        constant) echo "--change none --drift 0,500,-500 --jitter 20" ;;
        step) echo "--change step --drift 450,-450 --jitter 20 --step-at $stepAt" ;;
        wander) echo "--change wander --drift 470,-470 --jitter 20" ;;
        jitter40) echo "--change none --drift 500,-500 --jitter 40" ;;
    esac
}

[ "$summaryOnly" = 1 ] || {
    echo "# The sample the data run (scripts/clock-bridge-data.sh $hours)"
    echo
    echo "Classes: $classes. Simulated $hours h per scenario. Drift groups: constant 0 and ±500 ppm;"
    echo "a +50 ppm step at $stepAt s from ±450 ppm; a ±30 ppm wander (20-minute period) around ±470 ppm,"
    echo "all at ±20 % callback jitter; constant ±500 ppm at ±40 % jitter."
    echo
    echo "| rate Hz | block pairs (host x device; ≤: variable host blocks up to that size) |"
    echo "|--:|:--|"
    for rate in "${allRates[@]}"; do
        echo "| $rate | $(pairsAt "$rate" | sed 's/,/, /g; s/v\([0-9]*\)x/≤\1x/g') |"
    done
} >"$out/matrix.md"

IFS=, read -r -a runRates <<<"$rates"
[ "$summaryOnly" = 1 ] && runRates=()
for rate in "${runRates[@]}"; do
    blocks="$(pairsAt "$rate")"
    for group in "${groups[@]}"; do
        file="$out/$rate-$group.md"
        echo "== $rate Hz, $group: $(date +%T)" >&2
        # shellcheck disable=SC2046
        nice -n 19 "$sim" --hours "$hours" --rate "$rate" --class "$classes" --blocks "$blocks" --jobs "$jobs" \
            $(argsFor "$group") >"$file.part" 2>"$out/.progress"
        mv "$file.part" "$file"
    done
done
rm -f "$out/.progress"

# The summary: for each class one table, a row per rate and jitter, over every data file present.
awk -v classes="$classes" -v hours="$hours" '
function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
FNR == 1 { rate = ""; if (match($0, /at [0-9]+ Hz/)) rate = substr($0, RSTART + 3, RLENGTH - 6); inTable = 0 }
/^\| H \| D \|/ {
    n = split($0, f, "|"); delete col
    for (k = 2; k < n; ++k) col[trim(f[k])] = k
    inTable = 1; next
}
inTable && /^\|--/ { next }
inTable && /^\| / {
    n = split($0, f, "|")
    c = trim(f[col["class"]]); j = trim(f[col["jitter %"]]) + 0
    key = c SUBSEP rate SUBSEP j
    seen[key] = 1; cls[c] = 1
    ++runs[key]
    r = trim(f[col["restarts"]]) + 0
    if (r > 0) { ++restarting[key]; restarts[key] += r }
    if ("dropouts" in col) { dd = trim(f[col["dropouts"]]) + 0; dropouts[key] += dd; if (dd > 0) ++dropping[key] }
    l = trim(f[col["lock s"]])
    ch = trim(f[col["change"]]); stepAt = -1
    if (match(ch, /at [0-9.]+ s/)) stepAt = substr(ch, RSTART + 3, RLENGTH - 5) + 0
    # Lock counts from priming until the fills stay in the band for good; where they leave it
    # after a step and come back, lock lands after the step and relock is the figure that counts.
    if (stepAt >= 0 && l != "never" && l + 0 >= stepAt) { ++lockAfterStep[key]; l = "step" }
    if (l == "never") ++never[key]; else if (l != "step" && l + 0 > lock[key]) lock[key] = l + 0
    rl = trim(f[col["relock s"]])
    if (rl == "never") ++neverRelock[key]; else if (rl != "—" && rl + 0 > relock[key]) relock[key] = rl + 0
    if (rl != "—") hasStep[key] = 1
    dm = trim(f[col["delay dev max"]]); if (dm != "—" && dm + 0 > dmax[key]) dmax[key] = dm + 0
    dr = trim(f[col["delay dev RMS"]]); if (dr != "—" && dr + 0 > drms[key]) drms[key] = dr + 0
    t = trim(f[col["targets to/from (tol)"]]); split(t, tt, /[\/ ]/)
    lat = tt[1] + tt[2]
    if (!(key in latMin) || lat < latMin[key]) latMin[key] = lat
    if (lat > latMax[key]) latMax[key] = lat
    miss = ""
    if (r > 0) miss = miss sprintf(", %d restarts (%s), first at %s s", r, trim(f[col["faults"]]), trim(f[col["first restart s"]]))
    if (l == "never" || (l != "step" && l + 0 > 10)) miss = miss ", lock " l " s"
    if (rl == "never" || (rl != "—" && rl + 0 > 10)) miss = miss ", relock " rl " s"
    if (dm != "—" && dm + 0 > 1) miss = miss ", delay off by " dm " samples"
    if (miss != "" && j > 20) ++robustMisses[c]
    else if (miss != "") misses[c] = misses[c] sprintf("\n- %s Hz, %sx%s, %s ppm%s, jitter ±%d %%%s", rate, trim(f[col["H"]]), trim(f[col["D"]]), trim(f[col["drift ppm"]]), (trim(f[col["change"]]) == "—" ? "" : " " trim(f[col["change"]])), j, miss)
    next
}
{ inTable = 0 }
END {
    nc = split(classes, order, ",")
    for (k = 1; k <= nc; ++k) {
        c = order[k]; C = toupper(substr(c, 1, 1)) substr(c, 2)
        print "## " C "\n"
        if (!(C in cls)) { print "No data.\n"; continue }
        print "| rate Hz | jitter % | scenarios | restarting (restarts) | dropping (dropouts) | slowest lock s | slowest relock s | delay dev max | delay dev RMS max | ring targets to + from |"
        print "|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
        split("44100 48000 88200 96000", rs, " ")
        for (ri = 1; ri <= 4; ++ri) for (jj = 20; jj <= 40; jj += 20) {
            key = C SUBSEP rs[ri] SUBSEP jj
            if (!(key in seen)) continue
            printf "| %s | %d | %d | %d (%d) | %d (%d) | %s | %s | %.2f | %.2f | %d…%d |\n", rs[ri], jj, runs[key], restarting[key], restarts[key], dropping[key], dropouts[key], (never[key] ? "never (" never[key] ")" : lock[key] + 0), (!hasStep[key] ? "—" : neverRelock[key] ? "never (" neverRelock[key] ")" : relock[key] + 0), dmax[key], drms[key], latMin[key], latMax[key]
        }
        print ""
        after = 0; for (kk in lockAfterStep) if (index(kk, C SUBSEP) == 1) after += lockAfterStep[kk]
        if (after > 0) print "In " after " step scenarios the fills left the lock band after the step (relock says when they came back); their lock before the step is not measured apart.\n"
        if (misses[C] == "") print "At ±20 % jitter every scenario meets every goal (0 restarts, lock and relock within 10 s, delay within ±1 sample).\n"
        else print "Scenarios at ±20 % jitter that miss a goal (0 restarts, lock and relock within 10 s, delay within ±1 sample):" misses[C] "\n"
        if (robustMisses[C] > 0) print "At ±40 % jitter (no goal) " robustMisses[C] " scenarios would miss one; the rows are in the data files.\n"
    }
}' "$out"/*-constant.md "$out"/*-step.md "$out"/*-wander.md "$out"/*-jitter40.md 2>/dev/null >"$out/summary.md.part" || true
{
    echo "# Clock-bridge summary (scripts/clock-bridge-data.sh $hours)"
    echo
    echo "Made from the data files beside this one; docs/clock-bridge.md explains the columns."
    echo
    cat "$out/summary.md.part"
} >"$out/summary.md"
rm -f "$out/summary.md.part"
echo "done: $out" >&2
