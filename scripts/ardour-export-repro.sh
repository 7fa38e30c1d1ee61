#!/usr/bin/env bash
# Is the abort of ardour7-lua when the plug-in is removed after its takes Ardour's or ours?
# The same sessions as scripts/daw-export-test.sh (tracks Wet, Dry and Capture, Dummy backend,
# 48 kHz, block 1024; a real-time take and a 3 s export, then a 10 s export in a second run; then
# the plug-in is removed and ardour7-lua ends), with a chosen plug-in on "Wet":
#   plain     tools/ardour-repro/latency_passthrough.c: a stereo pass-through in plain C that
#             reports a latency of 3176 samples (above the block) and delays by that much
#   paced     the same, but it also sleeps in run() while Ardour freewheels (an export) for as long
#             as the block plays, as our offline pacing does
#   zero      plain with its delay switched off: latency 0
#   none      no plug-in at all (nothing added, nothing removed)
#   vellicor  our LV2 from <build-dir> on virtual pedal KVO-0001, fully wet (like the real test;
#             the second run's pedal unplugs during its export, as there)
# What it showed (Ardour 7.3): every variant aborts, "none" too, about as often as our LV2 does,
# and only when the sessions export: the abort is Ardour's export (docs/engineering.md, "Real
# hosts", has the counts and the stacks).
# The checks of the real test that need the pedal (its polarity and its 20-sample lead) are left
# out: only how ardour7-lua ends is counted. Each run prints one line: "clean", "ABORT <status>
# <glibc's message> (<session>, during|after its takes)" or "FAILED <why>"; a summary line at the
# end gives the counts. A run takes 15 to 40 s.
# REPRO_LATENCY=N sets the latency (and delay) of plain and paced (3176 by default);
# REPRO_TAKES="record export" (default) sets the first run's takes; REPRO_SECOND=0 leaves out the
# second run (the 10 s export); a core of an aborted run is kept under $REPRO_CORES (default
# /tmp/ardour-repro-cores) when `ulimit -c unlimited` is set.
#
#   scripts/ardour-export-repro.sh plain|paced|zero|none|vellicor [runs] [build-dir]
#   e.g. (ulimit -c unlimited; scripts/ardour-export-repro.sh paced 10)
set -uo pipefail

variant="${1:?usage: ardour-export-repro.sh plain|paced|zero|none|vellicor [runs] [build-dir]}"
runs="${2:-1}"
here="$(cd "$(dirname "$0")/.." && pwd)"
rate=48000
seconds=10
export_seconds=3
no_pedal_latency=130
# The takes start once the latency has held for two seconds above what our LV2 reports on no pedal
min_latency=$no_pedal_latency
[ "$variant" = zero ] || [ "$variant" = none ] || [ -n "${REPRO_LATENCY:-}" ] && min_latency=-1
takes_first="${REPRO_TAKES:-record export}"
cores="${REPRO_CORES:-/tmp/ardour-repro-cores}"
case "$variant" in
    plain | zero | none) uri="urn:vellicor-repro:latency-passthrough" ;;
    paced) uri="urn:vellicor-repro:latency-passthrough-paced" ;;
    vellicor)
        build="$(cd "${3:?vellicor needs the build dir}" && pwd)"
        uri="https://quorrel-vantix.example/plugins/vellicor" ;;
    *) echo "unknown variant $variant"; exit 2 ;;
esac
command -v ardour7-lua >/dev/null || { echo "ardour7-lua is missing (scripts/install-deps.sh installs ardour)"; exit 1; }

one_run() { # run number; prints one line
work="$(mktemp -d)"
fail() { echo "FAILED $*"; return 1; }
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME/ardour7/export" "$HOME" "$work/exports" "$work/run"
if [ "$variant" = vellicor ]; then
    export LV2_PATH="$build/Vellicor_artefacts/Release/LV2:$work/presets"
    "$build/tools/vellicor_state_tool" "$uri" "$work/presets/vellicor-test.lv2" --device KVO-0001,2,2 mixWet=127 >/dev/null \
        || { fail "state tool"; return; }
    preset_name="Vellicor test state"
else
    mkdir -p "$work/lv2/repro.lv2"
    cp "$here/tools/ardour-repro/"*.ttl "$work/lv2/repro.lv2/"
    gcc -std=c99 -O2 -Wall -shared -fPIC -o "$work/lv2/repro.lv2/latency_passthrough.so" \
        "$here/tools/ardour-repro/latency_passthrough.c" -lm || { fail "gcc"; return; }
    export LV2_PATH="$work/lv2"
    preset_name=""
fi

preset_id="6f1c2a84-3b0e-4c55-9d7e-2a1b0c9e8f31"
cat >"$XDG_CONFIG_HOME/ardour7/export/vellicor-test.preset" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset_id" name="Vellicor test">
  <ExportFormat id="e61c1d0f-95bd-48fb-b812-def99dbabe28"/>
  <ExportFilename>
    <Folder relative="0" path="$work/exports"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
XML

run_lua() { # seconds allowed, script file; the whole output goes to <script>.log
    local status=0
    (cd "$work/run" && exec timeout "$1" ardour7-lua "$2") >"$2.log" 2>&1 || status=$?
    sed -n 's/^=> //p; /^Error: /p; /[Ff]atal\|corrupt\|free()/p' "$2.log"
    return "$status"
}

# --- The session: Wet and Dry with one region each, and Capture ----------------------------------------
# ardour7-lua cannot import a file (that is the editor's), so Wet and Dry each bounce their own
# (empty) range into a region of the right length, which is put on their playlist; the region's two
# source files are then overwritten with the material. Capture records the master bus.
cat >"$work/build.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
create_session("$work/session", "pedal", $rate)
for _, name in ipairs({"Wet", "Dry", "Capture"}) do
  Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
end
-- Ardour connects new tracks a moment later, in another thread: after that, inputs from nothing,
-- outputs to the master bus; but Capture records the master bus and goes nowhere.
ARDOUR.LuaAPI.usleep(1000000)
for _, name in ipairs({"Wet", "Dry", "Capture"}) do
  local track = Session:route_by_name(name):to_track()
  track:input():disconnect_all(nil)
  track:output():disconnect_all(nil)
  if name == "Capture" then
    for c = 0, 1 do track:input():audio(c):connect(Session:master_out():output():audio(c):name()) end
  else
    for c = 0, 1 do track:output():audio(c):connect(Session:master_out():input():audio(c):name()) end
    local region = track:bounce_range(0, $((rate * seconds)), ARDOUR.InterThreadInfo(), ARDOUR.LuaAPI.nil_proc(), false, name .. "-material")
    track:playlist():add_region(region, Temporal.timepos_t(0), 1, false, 0, 0, false)
    for c = 0, 1 do print("=> source " .. name .. " " .. c .. " " .. region:source(c):to_filesource():path()) end
  end
end
Session:save_state("", false, false, false, false, false)
close_session()
print("=> built")
LUA
sources="$(run_lua 60 "$work/build.lua")" || { fail "building the session did not end"; return; }
grep -q "^built$" <<<"$sources" || { fail "building the session"; return; }

# The material: a -20 dBFS 750 Hz tone, where a dropout shows, with a full-scale click (one sample)
# every half second, starting at a quarter second; silence in the other channel.
# shellcheck disable=SC2046 # track, channel and path of each source file (paths without blanks)
python3 - "$rate" "$seconds" $(sed -n 's/^source //p' <<<"$sources") <<'PY'
import math, struct, sys, wave
rate, seconds, args = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
n = rate * seconds
full = 2 ** 23 - 1
tone = [round(0.1 * full * math.sin(2 * math.pi * 750 * i / rate)) for i in range(n)]
for i in range(rate // 4, n, rate // 2):
    tone[i] = full
material = b"".join(struct.pack("<i", v)[:3] for v in tone)
for track, channel, path in zip(args[0::3], args[1::3], args[2::3]):
    on = (track == "Wet") == (channel == "0")  # Wet: left, Dry: right
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(3)
        f.setframerate(rate)
        f.writeframes(material if on else bytes(3 * n))
PY

session_lua() { # script file, export name, length in samples, takes (record/export)...
    local file="$1" name="$2" length="$3"
    shift 3
    local takes
    takes="$(printf '"%s",' "$@")"
    cat >"$file.in" <<LUA
io.stdout:setvbuf("line") -- what was printed is in the log also when Ardour crashes
AudioEngine:set_backend("None (Dummy)", "", "")
load_session("$work/session", "pedal")
local function now() return ARDOUR.LuaAPI.monotonic_time() / 1e6 end
local function sleep(seconds) ARDOUR.LuaAPI.usleep(math.floor(seconds * 1e6)) end
local wet = Session:route_by_name("Wet")
local lv2 = ARDOUR.LuaAPI.new_plugin(Session, "$uri", ARDOUR.PluginType.LV2, "$preset_name")
if lv2:isnil() then print("=> missing plug-in") os.exit(1) end
$([ "$variant" = zero ] && echo 'ARDOUR.LuaAPI.set_processor_param(lv2, 1, 0) -- delay off (Ardour counts all control ports)')
$([ -n "${REPRO_LATENCY:-}" ] && echo "ARDOUR.LuaAPI.set_processor_param(lv2, 3, $REPRO_LATENCY) -- latency_samples")
local created = now()
wet:add_processor_by_index(lv2, 0, nil, true)
local latency, held = lv2:signal_latency(), 0
while now() - created < 20 and held < 8 do
  sleep(0.25)
  local l = lv2:signal_latency()
  if l == latency and l > $min_latency and Session:worst_route_latency() >= l then held = held + 1 else held = 0 end
  latency = l
end
print(string.format("=> latency %d %s after %.1f s", latency, held >= 8 and "settled" or "unsettled", now() - created))
for _, take in ipairs(held >= 8 and {$takes} or {}) do
  if take == "record" then
    local capture = Session:route_by_name("Capture"):to_track()
    capture:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
    for attempt = 1, 3 do
      for r in capture:playlist():region_list():iter() do capture:playlist():remove_region(r) end
      Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
      sleep(0.5)
      Session:maybe_enable_record(false)
      Session:reset_xrun_count()
      local started = now()
      Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
      while Session:transport_sample() < $length + latency + $rate // 10 and now() - started < 30 do sleep(0.05) end
      Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
      while not Session:transport_stopped() and now() - started < 40 do sleep(0.05) end
      local xruns = Session:get_xrun_count()
      local files = ""
      local region -- the take
      for r in capture:playlist():region_list():iter() do region = r end
      if region then for c = 0, 1 do files = files .. " " .. region:source(c):to_filesource():path() end end
      print(string.format("=> record %d xruns %.1f s latency %d:%s", xruns, now() - started, lv2:signal_latency(), files))
      if xruns == 0 then break end
    end
    capture:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
    Session:disable_record(false, false)
  else
    local export = Session:simple_export()
    export:set_name("$name")
    export:set_folder("$work/exports")
    export:set_range(0, $length)
    export:set_preset("$preset_id")
    local started = now()
    local ok = export:run_export()
    print(string.format("=> export %s %.2f s, %.1f s after the pedal was created", tostring(ok), now() - started, now() - created))
  end
end
wet:remove_processor(lv2, nil, true)
lv2 = nil
collectgarbage()
print("=> done")
os.exit(0)
LUA
    if [ "$variant" = none ]; then # the same script with a stand-in that only answers for the latency
        sed -e 's/^local lv2 = ARDOUR.LuaAPI.new_plugin.*/local lv2 = { signal_latency = function() return 0 end, isnil = function() return false end }/' \
            -e '/add_processor_by_index\|remove_processor/d' "$file.in" >"$file"
    else
        mv "$file.in" "$file"
    fi
}


# One run of ardour7-lua: its status, then whether it ended cleanly, aborted (and how) or failed.
session_run() { # script, virtual pedal option, number of takes; prints nothing, sets outcome
    local status=0 out takes
    out="$(VELLICOR_VIRTUAL_PEDALS="$2" run_lua 150 "$1")" || status=$?
    takes="$(grep -c '^\(record [0-9]* xruns\|export true\) ' <<<"$out")"
    printed="$printed $takes takes, $(grep -m1 -o '^latency [0-9]*' <<<"$out");"
    if [ "$status" -eq 0 ] && grep -q "^done$" <<<"$out"; then outcome=clean; return 0; fi
    if [ "$status" -ne 134 ] && [ "$status" -ne 139 ]; then
        outcome="FAILED status $status: $(grep '^latency\|missing\|^Error' <<<"$out" | tr '\n' ' ')"
        return 1
    fi
    # Where it ended: after every take (while the plug-in is removed and the export object
    # collected) or before (an abort inside a take, e.g. at the end of an export)
    local phase=after
    grep -q "^latency .* settled" <<<"$out" && [ "$takes" -ge "$3" ] || phase=during
    local message
    message="$(grep -m1 -o 'corrupted[^:]*\|double free[^:]*\|free():[^:]*\|malloc[^:]*():[^:]*\|munmap_chunk[^:]*' "$1.log" | head -1)"
    outcome="ABORT $status ${message:-no glibc message} ($(basename "$1" .lua), $phase its takes)"
    if [ -f "$work/run/core" ]; then
        mkdir -p "$cores"
        local keep="$cores/core.$variant.$(date +%H%M%S)"
        mv "$work/run/core" "$keep"
        cp "$1.log" "$keep.log"
        outcome="$outcome core $keep"
    fi
    return 1
}

printed=""
session_lua "$work/aligned.lua" aligned $((rate * export_seconds)) $takes_first
session_run "$work/aligned.lua" 1 "$(wc -w <<<"$takes_first")"
if [ "$outcome" = clean ] && [ "${REPRO_SECOND:-1}" = 1 ]; then
    rm -f "$work/session/"*.pending
    session_lua "$work/second.lua" second $((rate * seconds)) export
    session_run "$work/second.lua" "KVO-0001:unplug=9000" 1 # as the real test: the pedal unplugs during it
fi
echo "$outcome;$printed"
[ -n "${KEEP_WORK:-}" ] && echo "  work kept in $work" || rm -rf "$work"
}

clean=0 aborts=0 failed=0
for run in $(seq 1 "$runs"); do
    line="$(one_run)"
    echo "$variant run $run: $line"
    case "$line" in
        clean*) clean=$((clean + 1)) ;;
        ABORT*) aborts=$((aborts + 1)) ;;
        *) failed=$((failed + 1)) ;;
    esac
done
echo "$variant: $runs runs, $aborts aborts, $clean clean, $failed failed"
