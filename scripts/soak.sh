#!/usr/bin/env bash
# A long run in a real host: jalv.gtk3 with the editor open on a virtual display, under a private
# JACK dummy server, the LV2 attached to a drifting, jittering virtual pedal (from a saved state)
# that someone plays from its side (footswitch and level knobs, every 20 s). A probe plays a
# click-and-sine signal through it and judges the recording (tools/SoakProbe.cpp). Every minute:
# the editor's output fader and mix knob are dragged and let go (host parameter changes from the
# editor), the window is hidden and shown again, and a second instance starts attached to a pedal
# in another role and leaves again.
#
#   scripts/soak.sh [MINUTES] [--load | --load-at S,N] [--no-play] [--standalone] [--build DIR]
#                   [--again-after-xruns]                                   (default 60, build/)
#
# --load: for the middle third of the run, twice as many busy processes as cores compete for the
# CPU; --load-at S,N: as many from second S of the run for N seconds. --no-play: nobody plays the
# pedal (its effect stays on: every silence is the wet path's). --standalone: the host is the
# Standalone app of the build tree on JACK instead of jalv (no second instance: the app hosts
# one); in a ThreadSanitizer tree (build-tsan/) every report of the sanitizer fails the run.
# VELLICOR_SOAK_SERVER names the JACK server (default vellicor-soak-PID; a dead server's name
# takes its registry entry back). VELLICOR_SOAK_PERIOD sets the JACK period (default 256); VELLICOR_SOAK_REALTIME=0 runs JACK
# without real-time scheduling even where the system allows it (then a loaded machine makes
# JACK miss cycles).
# Reports, per minute: the probe's gaps (output silences while the input plays), clicks away from
# the reported latency (±1, after scripts/pedal-allowance.sh), latency changes (a stream that
# restarts re-measures), xruns, the host's memory (RSS); at the end the growth of RSS after the
# first five minutes and each thread's CPU share. Exit 0 when there was no gap, no click away and
# the latency never changed after the warm-up; 1 when there was; 3 when there was and JACK also
# reported xruns (the machine missed cycles: a loaded machine, maybe not the plug-in). With
# --again-after-xruns (the suite's run) such a run is made once more, and only the second counts.
# Re-primes of the stream (the options dialog's "Stream Restarts") are counted from the host's log.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
minutes=60
load=0
load_at=""
play=1
standalone=0
again=0
build="$root/build"
usage="usage: soak.sh [MINUTES] [--load | --load-at S,N] [--no-play] [--standalone] [--build DIR] [--again-after-xruns]"
while [ $# -gt 0 ]; do
    case "$1" in
        --load) load=1 ;;
        --load-at)
            [[ "${2:-}" =~ ^[0-9]+,[0-9]+$ ]] || { echo "$usage"; exit 2; }
            load=1; load_at="$2"; shift ;;
        --no-play) play=0 ;;
        --standalone) standalone=1 ;;
        --build) build="$(cd "$2" && pwd)"; shift ;;
        --again-after-xruns) again=1 ;;
        [0-9]*) minutes="$1" ;;
        *) echo "$usage"; exit 2 ;;
    esac
    shift
done
uri="https://quorrel-vantix.example/plugins/vellicor"
bundle_dir="$build/Vellicor_artefacts/Release/LV2"
state_tool="$build/tools/vellicor_state_tool"
probe="$build/tools/vellicor_soak_probe"
period="${VELLICOR_SOAK_PERIOD:-256}"
source "$here/pedal-allowance.sh"

app="$(ls "$build"/Vellicor_artefacts/*/Standalone/Vellicor 2>/dev/null | head -1)"
tsan=0
grep -q '^VELLICOR_TSAN:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && tsan=1
tools=(xvfb-run xdotool xwininfo jackd jack_wait jack_lsp)
[ "$standalone" -eq 0 ] && tools+=(jalv jalv.gtk3)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh)"; exit 77; }
done
for file in "$state_tool" "$probe"; do
    [ -x "$file" ] || { echo "SKIP: build $(basename "$file") first"; exit 77; }
done
if [ "$standalone" -eq 1 ]; then
    [ -x "$app" ] || { echo "SKIP: no Standalone app in $build"; exit 77; }
else
    [ -d "$bundle_dir/Vellicor.lv2" ] || { echo "SKIP: no LV2 bundle in $bundle_dir"; exit 77; }
fi

if [ -z "${VELLICOR_SOAK_INNER:-}" ]; then
    export VELLICOR_SOAK_INNER=1
    args=("$minutes" --build "$build")
    if [ -n "$load_at" ]; then args+=(--load-at "$load_at"); elif [ "$load" -eq 1 ]; then args+=(--load); fi
    [ "$play" -eq 0 ] && args+=(--no-play)
    [ "$standalone" -eq 1 ] && args+=(--standalone)
    xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "${args[@]}"
    status=$?
    if [ "$status" -eq 3 ] && [ "$again" -eq 1 ]; then
        echo "soak: xruns during a failed run; running it once more"
        xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "${args[@]}"
        status=$?
    fi
    exit "$status"
fi

work="$(mktemp -d)"
server="${VELLICOR_SOAK_SERVER:-vellicor-soak-$$}"
pids=()
busy=()
cleanup() {
    for pid in "${busy[@]}" "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    [ -n "${VELLICOR_SOAK_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "soak FAILED: $*"; exit 1; }

export HOME="$work/home" LV2_PATH="$bundle_dir" JACK_DEFAULT_SERVER="$server"
mkdir -p "$HOME"
# A musician's JACK runs its cycle on real-time threads (jackd's default), and so does the
# virtual pedal's device thread where the system allows it; the soak does the same, so that what
# else the machine runs at ordinary priority competes with the audio as it would on a studio
# machine. Where real-time scheduling is refused (an unprivileged user without rtprio), it runs
# without, as the suite's host tests do.
# VELLICOR_SOAK_REALTIME=0 asks for JACK without it (so that a load makes it miss cycles).
if [ "${VELLICOR_SOAK_REALTIME:-1}" != "0" ] && chrt -f 10 true 2>/dev/null; then
    realtime=(--realtime)
else
    realtime=(--no-realtime)
fi
echo "soak: JACK ${realtime[0]#--}"
jackd -n "$server" "${realtime[@]}" -d dummy -r 48000 -p "$period" >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null 2>&1 || fail "JACK did not start: $(cat "$work/jackd.log")"

# The instance under test: Audio mode, stereo, fully wet, on KVO-0001 (+300 ppm, 0.5 ms jitter,
# played every 20 s). The second instance: Control mode on its own process's KVO-0001 (-300 ppm).
"$state_tool" "$uri" "$work/main" --device KVO-0001,2,2 mixWet=127 >/dev/null || fail "cannot write the state"
"$state_tool" "$uri" "$work/second" --device KVO-0001,1,2 >/dev/null || fail "cannot write the second state"
pedal="KVO-0001:drift=300:jitter=0.5"
[ "$play" -eq 1 ] && pedal+=":play=20000"
host_log="$work/host.log"
if [ "$standalone" -eq 1 ]; then
    # The app restores the state its settings hold (as a user's last session left them), hears
    # its input (JUCE's Standalone mutes it until the user says otherwise) and, with a JACK server
    # running and no device chosen before, starts on JACK (scripts/standalone-jack-test.sh).
    state="$(sed -n 's/.*StateString> "\([^"]*\)".*/\1/p' "$work/main/state.ttl")"
    [ -n "$state" ] || fail "no state in $work/main/state.ttl"
    mkdir -p "$HOME/.config"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="filterState" val="%s"/>\n  <VALUE name="shouldMuteInput" val="0"/>\n</PROPERTIES>\n' \
        "$state" >"$HOME/.config/Vellicor.settings"
    client=Vellicor
    ports=(--ports in_,out_ --latency-log "$host_log")
    # Under ThreadSanitizer its reports go to files of their own, so that the log stays the app's;
    # the suppressions (scripts/tsan.supp) name code that is not ours, each with its reason.
    [ "$tsan" -eq 1 ] && export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 log_path=$work/tsan suppressions=$root/scripts/tsan.supp"
    VELLICOR_VIRTUAL_PEDALS="$pedal" "$app" >"$host_log" 2>&1 &
    host=$!
    unset TSAN_OPTIONS
else
    client=soak
    ports=()
    VELLICOR_VIRTUAL_PEDALS="$pedal" jalv.gtk3 -n soak -l "$work/main" "$uri" >"$host_log" 2>&1 &
    host=$!
fi
pids+=($host)
for _ in $(seq 150); do
    jack_lsp 2>/dev/null | grep -q "^$client:\(audio_\)\?out_2\$" && break
    sleep 0.2
done
jack_lsp 2>/dev/null | grep -q "^$client:\(audio_\)\?out_2\$" || fail "the host did not start the plug-in: $(cat "$host_log")"
wid=""
for _ in $(seq 60); do
    wid=$(xdotool search --name '^Vellicor$' 2>/dev/null | tail -1)
    [ -n "$wid" ] && break
    sleep 0.5
done
[ -n "$wid" ] || fail "no editor window"
if [ "$standalone" -eq 1 ]; then
    # The editor is the bottom 480 x 540 of the app's window (its bars above it), once the window
    # has its size.
    for _ in $(seq 60); do
        for candidate in $(xdotool search --onlyvisible --name '^Vellicor$' 2>/dev/null); do
            width=$(xwininfo -id "$candidate" | awk '/Width:/{print $2}')
            height=$(xwininfo -id "$candidate" | awk '/Height:/{print $2}')
            [ "${width:-0}" -ge 480 ] && [ "${height:-0}" -ge 540 ] && { wid=$candidate; break 2; }
        done
        sleep 0.5
    done
    [ "${width:-0}" -ge 480 ] || fail "the app's window has no room for the editor (${width:-?} x ${height:-?})"
    top="$wid"
    ex=$(((width - 480) / 2)); ey=$((height - 540 - (width - 480) / 2))
    # The pedal is attached once the app logs a latency above the unconnected one.
    for _ in $(seq 150); do
        latency="$(sed -n 's/^Vellicor: latency \([0-9]*\) samples$/\1/p' "$host_log" | tail -1)"
        [ -n "$latency" ] && [ "$latency" -gt 78 ] && break
        sleep 0.2
    done
else
    top=$(xdotool search --pid "$host" 2>/dev/null | head -1)
    ex=0; ey=0
fi
sleep 3 # the pedal attaches and measures its loop before the run is judged

"$probe" "${ports[@]}" "$client" "$((minutes * 60))" "$pedal_allowance" "$work/minutes.txt" >"$work/probe.txt" 2>&1 &
probe_pid=$!
pids+=($probe_pid)

# Per-thread CPU ticks of the host: "tid name ticks" lines.
thread_ticks() {
    for task in /proc/"$host"/task/*; do
        local tid="${task##*/}" stat name rest
        stat="$(cat "$task/stat" 2>/dev/null)" || continue
        name="${stat#*(}"; name="${name%)*}"; rest="${stat##*) }"
        set -- $rest
        echo "$tid ${name// /_} $(( ${12} + ${13} ))"
    done
}
rss_kib() { awk '/^VmRSS/{print $2}' /proc/"$host"/status 2>/dev/null; }
drag() { # editor x, y, dy: press, move dy pixels, move back, release
    local x=$((ex + $1)) y=$((ey + $2))
    xdotool mousemove --window "$wid" "$x" "$y" mousedown 1 sleep 0.2 \
        mousemove --window "$wid" "$x" "$((y + $3))" sleep 0.5 mousemove --window "$wid" "$x" "$y" sleep 0.2 mouseup 1
}

thread_ticks >"$work/ticks-start.txt"
start_time=$(date +%s)
# When the re-primes came (to the half second, in seconds of the run): the log has no times.
(
    count=0
    while :; do
        now=$(grep -c 'stream re-primed' "$host_log")
        [ "$now" -ne "$count" ] && echo "$(( ($(date +%s%N) / 1000000 - start_time * 1000) / 100 )) $((now - count))"
        count=$now
        sleep 0.5
    done
) >"$work/reprimes.txt" 2>/dev/null &
pids+=($!)
rss=()
cores=$(nproc)
# The load's window in seconds of the run (the probe's recording starts with it).
if [ -n "$load_at" ]; then
    load_from=${load_at%,*}; load_to=$((load_from + ${load_at#*,}))
    # Each busy process ends by itself (timeout), also when the soak is stopped half-way.
    (
        sleep "$load_from"
        for _ in $(seq $((2 * cores))); do timeout "${load_at#*,}" sh -c 'while :; do :; done' & done
        wait
    ) &
    busy+=($!)
    echo "$((2 * cores)) busy processes from second $load_from to $load_to"
elif [ "$load" -eq 1 ]; then
    load_from=$((minutes / 3 * 60)); load_to=$((2 * minutes / 3 * 60))
fi
for minute in $(seq 1 "$minutes"); do
    if [ "$load" -eq 1 ] && [ -z "$load_at" ] && [ "$minute" -eq $((minutes / 3 + 1)) ]; then
        for _ in $(seq $((2 * cores))); do sh -c 'while :; do :; done' & busy+=($!); done
        echo "minute $minute: $((2 * cores)) busy processes start"
    fi
    if [ "$load" -eq 1 ] && [ -z "$load_at" ] && [ "$minute" -eq $((2 * minutes / 3 + 1)) ] && [ ${#busy[@]} -gt 0 ]; then
        kill "${busy[@]}" 2>/dev/null; wait "${busy[@]}" 2>/dev/null; busy=()
        echo "minute $minute: the busy processes stop"
    fi
    base=$((start_time + (minute - 1) * 60))
    at() { local t=$((base + $1 - $(date +%s))); [ "$t" -gt 0 ] && sleep "$t"; }

    at 8; drag 49 262 40   # output left fader down and back up
    at 16; [ -n "$top" ] && xdotool windowunmap "$top"
    at 21; [ -n "$top" ] && xdotool windowmap "$top"
    at 28
    second=""
    if [ "$standalone" -eq 0 ]; then
        VELLICOR_VIRTUAL_PEDALS="KVO-0001:drift=-300:jitter=0.5" \
            jalv -n soak_second -x -l "$work/second" "$uri" < <(exec sleep 15 2>/dev/null </dev/null) \
            >>"$work/second.log" 2>&1 &
        second=$!
    fi
    at 38; drag 50 81 12   # the mix knob a little towards dry and back
    at 44; [ -n "$second" ] && { kill "$second" 2>/dev/null; wait "$second" 2>/dev/null; }
    at 59
    kill -0 "$host" 2>/dev/null || fail "the host died in minute $minute: $(tail -5 "$host_log")"
    rss+=("$(rss_kib)")
    # The probe judges a second or two behind: its line for the minute before is ready.
    echo "minute $minute: RSS ${rss[-1]} KiB; probe, minute $((minute - 1)): $(sed -n "s/^minute $((minute - 1)): //p" "$work/minutes.txt")"
done
thread_ticks >"$work/ticks-end.txt"
elapsed=$(( $(date +%s) - start_time ))
wait "$probe_pid"
status=$?

echo "--- the probe's minutes"
grep '^minute' "$work/minutes.txt"
echo "--- events"
grep '^#' "$work/minutes.txt" | grep -v '^# xrun' | head -40
echo "xruns noticed at (s): $(sed -n 's/^# xrun at \([0-9.]*\) s.*/\1/p' "$work/minutes.txt" | head -60 | tr '\n' ' ')"
echo "--- totals ($minutes minutes, JACK period $period, ${realtime[0]#--}, load $([ "$load" -eq 1 ] && echo "from second $load_from to $load_to" || echo none), host $([ "$standalone" -eq 1 ] && echo "the Standalone app" || echo jalv.gtk3))"
cat "$work/probe.txt"
reprimes=$(grep -c 'stream re-primed' "$host_log")
echo "re-primes (stream restarts): $reprimes$([ "$reprimes" -gt 0 ] && echo ", at (s): $(awk '{ printf "%.1f%s ", $1 / 10, ($2 > 1 ? "(x" $2 ")" : "") }' "$work/reprimes.txt")")"
if [ "$load" -eq 1 ]; then
    # Before, during and after the load: the left channel's silences, and each click's distance
    # below the reported latency (the allowance on the wet path, 0 on the dry one) with its count.
    for phase in before during after; do
        awk -v from="$load_from" -v to="$load_to" -v phase="$phase" '
            function inPhase(t) { return phase == "before" ? t < from : phase == "during" ? t >= from && t < to : t >= to }
            /^# the silence on channel 1 at/ && inPhase($8 + 0) { n++; ms += $11; if ($11 + 0 > longest) longest = $11 + 0 }
            /^= click at/ && inPhase($4 + 0) { c[$9 - $7]++ }
            END {
                line = ""
                for (d in c) line = line sprintf(" %s (%d)", d, c[d])
                printf "%-6s the load: %d silences, %.3f s in all, the longest %.1f ms; clicks below the reported latency by:%s\n",
                    phase, n, ms / 1000, longest, line
            }' "$work/minutes.txt"
    done
fi
if [ "${#rss[@]}" -gt 5 ]; then
    low=${rss[4]}; high=${rss[4]}
    for v in "${rss[@]:4}"; do [ "$v" -gt "$high" ] && high=$v; [ "$v" -lt "$low" ] && low=$v; done
    echo "RSS after minute 5: ${rss[4]} KiB, last ${rss[-1]} KiB, range $low..$high KiB (growth $(( rss[-1] - rss[4] )) KiB)"
else
    echo "RSS per minute: ${rss[*]} KiB"
fi
hz=$(getconf CLK_TCK)
echo "CPU share of the host's threads over $elapsed s (of one core):"
join <(sort "$work/ticks-start.txt") <(sort "$work/ticks-end.txt") 2>/dev/null |
    awk -v hz="$hz" -v t="$elapsed" -v pid="$host" '{ d = $5 - $3; if (d > 0) printf "%6.2f%%  %s%s\n", 100 * d / hz / t, $2, ($1 == pid ? " (message thread)" : "") }' |
    sort -rn | head -8
changes=$(grep -c 'reported latency became' "$work/minutes.txt")
if [ "$tsan" -eq 1 ] && [ "$standalone" -eq 1 ]; then
    reports=$(cat "$work"/tsan.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer')
    echo "ThreadSanitizer reports: $reports"
    if [ "$reports" -ne 0 ]; then
        cat "$work"/tsan.* | head -120
        echo "soak FAILED: ThreadSanitizer reports (above)"
        exit 1
    fi
fi
if [ "$status" -ne 0 ] || [ "$changes" -ne 0 ]; then
    echo "soak FAILED: gaps, clicks away or latency changes (see above)"
    grep -q 'xruns [1-9]' "$work/probe.txt" && exit 3
    exit 1
fi
echo "soak passed"
