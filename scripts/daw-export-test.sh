#!/usr/bin/env bash
# Ardour exports a session through a (virtual) pedal: is the pedal's return where Ardour puts it?
# Ardour's headless session tool (ardour7-lua, "None (Dummy)" backend) plays the same material on
# two stereo tracks: "Wet" (material in the left channel only) through the LV2 attached to virtual
# pedal KVO-0001 (Audio mode, stereo, fully wet), "Dry" (material in the right channel only) with
# no plug-in. Ardour compensates the latency the instance reports, so in the exported master every
# click of the right channel must come back in the left one inverted (the virtual pedal inverts),
# near full scale, in place (±1: the virtual pedal's wet lands at the latency the instance reports,
# docs/timing-truth.md), and the tone under the clicks must run without gaps.
# Checked for a take recorded in real time (the transport rolls, the plug-in runs in the engine's
# real-time callback; a dropout there fails) and for an export (Ardour freewheels,
# the plug-in is told it renders offline and must keep the pedal in step). Last, with a pedal that
# unplugs itself during an export (virtual pedal option unplug=MS; a build that does not know it
# fails), the export must still end, and what follows the unplug is the dry
# signal, not silence. Last, the top of the band through a drifting pedal: one more track plays a
# 15 kHz sine through an instance on the virtual pedal 300 ppm fast (against Ardour's engine
# clock, which the script measures) into a track that records it;
# after lock, with the default settings, it must come back with its error at least 90 dB below
# the tone in Ardour's own take; the same with "Standard" is printed beside it. Prints the
# figures: clicks back through the pedal, their offsets from the dry ones (min/max), their level,
# dropouts, how long each export took, and each kernel's error against the tone.
#
#   scripts/daw-export-test.sh <build-dir>
set -euo pipefail

build="$(cd "${1:?usage: daw-export-test.sh <build-dir>}" && pwd)"
artefacts="$build/Vellicor_artefacts/Release"
state_tool="$build/tools/vellicor_state_tool"
uri="https://quorrel-vantix.example/plugins/vellicor"
no_pedal_latency=130
rate=48000
seconds=10       # material in the session; the unplug export takes all of it
export_seconds=3 # the aligned exports take the first seconds
unplug_ms=9000   # after the pedal is made: past attaching and calibrating (a few seconds), inside the export

command -v ardour7-lua >/dev/null || { echo "DAW export test: ardour7-lua is missing (scripts/install-deps.sh installs ardour)"; exit 1; }
command -v gdb >/dev/null || { echo "DAW export test: gdb is missing (scripts/install-deps.sh installs it)"; exit 1; }
command -v python3 >/dev/null || { echo "DAW export test: python3 is missing (scripts/install-deps.sh installs it)"; exit 1; }

work="$(mktemp -d)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
fail() { echo "DAW export test FAILED: $*"; exit 1; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME/ardour7/export" "$HOME" "$work/exports"
export LV2_PATH="$artefacts/LV2:$work/presets"

# The stock WAV preset writes 16 bits with shaped dither; the test's own preset (found in the
# private configuration folder) uses Ardour's 24-bit format without dither, so a silent stretch is
# silent and a click keeps its level.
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

"$state_tool" "$uri" "$work/presets/vellicor-test.lv2" --device KVO-0001,2,2 mixWet=127 >/dev/null \
    || fail "state tool"

run_lua() { # seconds allowed, script file; the whole output goes to <script>.log
    local status=0
    # In a folder of its own with core dumps on (the kernel's core_pattern here is "core"), so an
    # abort leaves the stack that tells whose it was (whose_abort).
    rm -rf "$work/run" && mkdir -p "$work/run"
    (cd "$work/run" && ulimit -c unlimited && timeout "$1" ardour7-lua "$2") >"$2.log" 2>&1 || status=$?
    sed -n 's/^=> //p; /^Error: /p; /[Ff]atal\|corrupt\|free()/p' "$2.log"
    case "$status" in
        0) ;;
        124) echo "ardour7-lua did not end within $1 s" ;;
        *) echo "ardour7-lua ended with status $status" ;;
    esac
    return "$status"
}

lua_engine_clock="$(cat <<LUA
-- The engine's clock against the system's over a span: from the moment its sample count moves (a
-- cycle boundary, found within half a millisecond) to another such moment.
local function now() return ARDOUR.LuaAPI.monotonic_time() / 1e6 end
local function cycle_boundary()
  local first = AudioEngine:processed_samples()
  for _ = 1, 200 do
    local n = AudioEngine:processed_samples()
    if n ~= first then return n, now() end
    ARDOUR.LuaAPI.usleep(500)
  end
  return first, now()
end
local function engine_clock(seconds)
  local s0, t0 = cycle_boundary()
  ARDOUR.LuaAPI.usleep(math.floor(seconds * 1e6))
  local s1, t1 = cycle_boundary()
  return ((s1 - s0) / (t1 - t0) / $rate - 1) * 1e6
end
LUA
)"

# --- The session: Wet and Dry with one region each, and Capture; Sine and SineCapture ---------------
# ardour7-lua cannot import a file (that is the editor's), so Wet and Dry each bounce their own
# (empty) range into a region of the right length, which is put on their playlist; the region's two
# source files are then overwritten with the material. Capture records the master bus. Sine plays
# to SineCapture only, not to the master bus.
cat >"$work/build.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
create_session("$work/session", "pedal", $rate)
for _, name in ipairs({"Wet", "Dry", "Capture", "Sine", "SineCapture"}) do
  Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
end
-- Ardour connects new tracks a moment later, in another thread: after that, inputs from nothing,
-- outputs to the master bus; but Capture records the master bus and goes nowhere.
ARDOUR.LuaAPI.usleep(1000000)
for _, name in ipairs({"Wet", "Dry", "Capture", "Sine", "SineCapture"}) do
  local track = Session:route_by_name(name):to_track()
  track:input():disconnect_all(nil)
  track:output():disconnect_all(nil)
  if name == "Capture" then
    for c = 0, 1 do track:input():audio(c):connect(Session:master_out():output():audio(c):name()) end
  elseif name == "SineCapture" then
    for c = 0, 1 do track:input():audio(c):connect(Session:route_by_name("Sine"):output():audio(c):name()) end
  else
    if name == "Wet" or name == "Dry" then
      for c = 0, 1 do track:output():audio(c):connect(Session:master_out():input():audio(c):name()) end
    end
    local region = track:bounce_range(0, $((rate * seconds)), ARDOUR.InterThreadInfo(), ARDOUR.LuaAPI.nil_proc(), false, name .. "-material")
    track:playlist():add_region(region, Temporal.timepos_t(0), 1, false, 0, 0, false)
    for c = 0, 1 do print("=> source " .. name .. " " .. c .. " " .. region:source(c):to_filesource():path()) end
  end
end
Session:save_state("", false, false, false, false, false)
$lua_engine_clock
print(string.format("=> engine clock %.0f ppm", engine_clock(6)))
close_session()
print("=> built")
LUA
sources="$(run_lua 60 "$work/build.lua")" || { echo "$sources"; fail "building the session did not end"; }
grep -q "^built$" <<<"$sources" || fail "building the session: $(tail -5 "$work/build.lua.log")"
# Ardour's Dummy backend paces its cycles by sleeping the rest of each one, so its clock runs slow
# by the time each wake-up takes: -2900 to -5100 ppm on this machine, with the load. A pedal on the
# system clock would then be 3000 to 5000 ppm fast against the host, beyond what the speed control
# holds (1500 ppm), and a real-time take would drop out once the rings' headroom is spent, a few
# seconds in (one CI run: 38 gaps from 2 s into the take). The pedals the takes run through are set
# to the engine's clock as the session's build measured it (over 6 s, within about 300 ppm).
engine_ppm="$(sed -n 's/^engine clock \([-0-9]*\) ppm$/\1/p' <<<"$sources" | tail -1)"
[ -n "$engine_ppm" ] || fail "building the session did not measure the engine's clock"
echo "Ardour's engine clock: $engine_ppm ppm against the system clock"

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
# the sine tracks: 15 kHz at -6 dBFS
sine = b"".join(struct.pack("<i", round(0.5 * full * math.sin(2 * math.pi * 15000 * i / rate)))[:3] for i in range(n))
for track, channel, path in zip(args[0::3], args[1::3], args[2::3]):
    left = channel == "0"
    if track == "Sine":
        data = sine if left else bytes(3 * n)  # Sine: left
    else:
        data = material if (track == "Wet") == left else bytes(3 * n)  # Wet: left, Dry: right
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(3)
        f.setframerate(rate)
        f.writeframes(data)
PY

# The master bus, left against right, from an export (one stereo file) or a take of the Capture
# track (two mono files). "wet": every click comes back through the pedal, inverted and in place
# (±1: in real time the speed control moves the path by fractions of a sample, which also
# spreads the click over two samples, so its level is the lowest sample with its lower neighbour).
# "realtime": the same (a click lost in a dropout, or the dropout itself, fails).
# "unplug": through the pedal, then dry (upright, in place) to the end; between the last click
# through the pedal and the first dry one (at most one click lost) anything goes. All: no extra clicks, the tone at its level all
# along (no gap).
cat >"$work/analyse.py" <<'PY'
import math, struct, sys

def channels(path):
    data = open(path, "rb").read()
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            tag, count, _, _, _, bits = struct.unpack_from("<HHIIHH", body)
            fmt = (struct.unpack_from("<H", body, 24)[0] if tag == 0xFFFE else tag, count, bits)
        elif kind == b"data":
            if fmt[0] == 3 and fmt[2] == 32:
                values = struct.unpack("<%df" % (len(body) // 4), body)
            elif fmt[0] == 1 and fmt[2] == 24:
                values = [int.from_bytes(body[i:i + 3], "little", signed=True) / 2 ** 23 for i in range(0, len(body) - 2, 3)]
            else:
                sys.exit(f"{path}: unexpected sample format {fmt}")
            return [values[c::fmt[1]] for c in range(fmt[1])]
        pos += 8 + size + (size & 1)
    sys.exit(f"{path}: no audio")

expect, rate, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
left, right = channels(files[0])[:2] if len(files) == 1 else (channels(files[0])[0], channels(files[1])[0])
n = min(len(left), len(right))
# Each click sent (right) comes back (left) "wet", "dry", is "lost" in a dropout (nothing there at
# all) or is "wrong" (something, but not the click where it belongs).
dry_clicks = [i for i in range(1, n - 1) if right[i] > 0.5 and right[i] >= right[i - 1] and right[i] > right[i + 1]]
kinds, offsets, levels, returned = [], [], [], []
for p in dry_clicks:
    span = range(max(1, p - 240), min(n - 1, p + 240))
    low, high = min(span, key=lambda i: left[i]), max(span, key=lambda i: left[i])
    level = -(left[low] + min(left[low - 1], left[low + 1]))
    if abs(low - p) <= 1 and level > 0.8:
        kinds.append("wet"); offsets.append(low - p); levels.append(level); returned.append(low)
    elif abs(high - p) <= 1 and left[high] > 0.8:
        kinds.append("dry"); offsets.append(high - p); levels.append(left[high]); returned.append(high)
    else:
        kinds.append("lost" if max(abs(left[i]) for i in span) < 0.01 else "wrong")
extra = [i for i in range(1, n - 1) if abs(left[i]) > 0.4 and abs(left[i]) >= max(abs(left[i - 1]), abs(left[i + 1]))
         and not any(abs(i - r) <= 2 for r in returned)]
# Dropouts: 10 ms windows of the return against what was sent must carry the tone at a like level.
window = rate // 100
rms = lambda channel, start: math.sqrt(sum(v * v for v in channel[start:start + window]) / window)
gaps = [s for s in range(rate // 20, n - rate // 20 - window, window) if not 0.7 < rms(left, s) / max(rms(right, s), 1e-9) < 1.4]

problems = []
if not dry_clicks:
    problems.append("no clicks in the dry channel")
if expect == "unplug":
    # through the pedal up to the unplug, dry from the next click or the one after on; what lies
    # between the last click through the pedal and the first dry one may hold anything
    last_wet = max((i for i, k in enumerate(kinds) if k == "wet"), default=-1)
    first_dry = next((i for i, k in enumerate(kinds) if k == "dry" and i > last_wet), len(kinds))
    if last_wet < 0 or last_wet == len(kinds) - 1:
        problems.append(f"the unplug is not inside the export ({kinds.count('wet')} clicks through the pedal)")
    elif first_dry == len(kinds) or first_dry - last_wet > 2:
        problems.append(f"after the unplug (at {dry_clicks[last_wet] / rate:.2f} s or later) the return is not dry: "
                        + " ".join(kinds[last_wet + 1:last_wet + 5]))
    else:
        lo, hi = dry_clicks[last_wet], dry_clicks[first_dry]
        kinds[last_wet + 1:first_dry] = ["change"] * (first_dry - last_wet - 1)
        gaps = [s for s in gaps if not lo - window <= s <= hi]
        extra = [i for i in extra if not lo <= i <= hi]
        if any(k != "dry" for k in kinds[first_dry:]):
            problems.append("after the unplug not every click comes back dry")
elif "dry" in kinds:
    problems.append(f"{kinds.count('dry')} clicks came back dry, not through the pedal")
# A real-time take loses nothing either: the clock bridge rides through late callbacks, so a
# dropout (the stream restarting) is a fault.
for p, kind in zip(dry_clicks, kinds):
    if kind in ("wrong", "lost"):
        problems.append(f"the click at {p / rate:.3f} s did not come back in place ±1 sample near full scale ({kind})")
if extra:
    problems.append(f"{len(extra)} clicks in the return that were not sent, the first at {extra[0] / rate:.3f} s")
if gaps:
    problems.append(f"{len(gaps)} gaps of 10 ms (tone missing or at a wrong level) in the return, the first at {gaps[0] / rate:.3f} s")
print(f"clicks {len(dry_clicks)} wet {kinds.count('wet')} dry {kinds.count('dry')} lost {kinds.count('lost')} wrong {kinds.count('wrong')}"
      f" offset min {min(offsets, default=0):+d} max {max(offsets, default=0):+d}"
      f" level min {min(levels, default=0):.2f} extra {len(extra)} gaps {len(gaps)}"
      + (f" (first at {gaps[0] / rate:.2f} s)" if gaps else ""))
for p in problems[:6]:
    print("  " + p)
sys.exit(1 if problems else 0)
PY

# --- Through the pedal: in real time and exported ---------------------------------------------------------
# The instance is added from the state that names the pedal; the takes start once the latency it
# reports has left the no-pedal figure and held for two seconds (attached and calibrated) and
# Ardour's compensation has followed. First the transport rolls in real time and Capture records the
# master bus ("record"; a take that saw xruns, the machine's and not the plug-in's, is recorded
# again, up to three times), then the session range is exported ("export": Ardour freewheels and
# the plug-in is told it renders offline). Ardour 7's Session:simple_export() runs the export and
# returns when it is written; it ignores the session's real-time export option, so an export always
# freewheels. ardour7-lua hangs closing a session it loaded, so the script removes the plug-in and
# ends with os.exit.
session_lua() { # script file, export name, length in samples, takes (record/export)...
    local file="$1" name="$2" length="$3"
    shift 3
    local takes
    takes="$(printf '"%s",' "$@")"
    cat >"$file" <<LUA
io.stdout:setvbuf("line") -- what was printed is in the log also when Ardour crashes
AudioEngine:set_backend("None (Dummy)", "", "")
load_session("$work/session", "pedal")
local function now() return ARDOUR.LuaAPI.monotonic_time() / 1e6 end
local function sleep(seconds) ARDOUR.LuaAPI.usleep(math.floor(seconds * 1e6)) end
local wet = Session:route_by_name("Wet")
local lv2 = ARDOUR.LuaAPI.new_plugin(Session, "$uri", ARDOUR.PluginType.LV2, "Vellicor test state")
if lv2:isnil() then print("=> missing plug-in") os.exit(1) end
local created = now()
wet:add_processor_by_index(lv2, 0, nil, true)
local latency, held = lv2:signal_latency(), 0
while now() - created < 20 and held < 8 do
  sleep(0.25)
  local l = lv2:signal_latency()
  if l == latency and l > $no_pedal_latency and Session:worst_route_latency() >= l then held = held + 1 else held = 0 end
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
}

# Ardour's own fault: about every second run, ardour7-lua (Ardour 7.3) aborts with a damaged heap
# after or during an export, with our plug-in, with a plain C pass-through or with no plug-in at
# all (scripts/ardour-export-repro.sh; docs/engineering.md, "Real hosts"). Whose an abort is, is
# read from the stack of the thread that took the signal (thread 1 of the core): Ardour's known
# fault is glibc finding its heap damaged (its message in the log, or a SIGSEGV inside malloc)
# with no frame of our plug-in on that stack. Any other abort is ours and fails at once, and so
# does one without a core to tell. A session that hits Ardour's fault before its takes are done is
# run again, up to $session_attempts times; after every take is done (while the script removes
# the plug-in or Lua collects the export) it is reported loudly and the takes are checked.
session_attempts=5
aborted() { [ "$1" -eq 134 ] || [ "$1" -eq 139 ]; }
plugin_binary="$artefacts/LV2/Vellicor.lv2/libVellicor.so"

whose_abort() { # script file (its log beside it); prints "Ardour's: ..." or "ours: ..."
    local core="$work/run/core" stack heap
    if [ ! -s "$core" ]; then
        echo "ours: no core was written, so nothing shows it was Ardour's"
        return
    fi
    stack="$(LD_LIBRARY_PATH=/usr/lib/ardour7 gdb -batch -nx -ex "bt 40" /usr/lib/ardour7/luasession "$core" 2>/dev/null \
        | grep '^#' || true)"
    [ -n "${KEEP_WORK:-}" ] && cp "$core" "$1.core" && printf '%s\n' "$stack" >"$1.stack"
    rm -f "$core"
    if [ -z "$stack" ]; then
        echo "ours: gdb read no stack from the core"
    elif grep -q -F -e "$plugin_binary" -e "libVellicor.so" <<<"$stack" \
        || grep -q -E 'Thornvale|Vellicor|juce::' <<<"$stack"; then
        echo "ours: a frame of our plug-in on the aborting stack: $(grep -m1 -E 'libVellicor|Thornvale|Vellicor|juce::' <<<"$stack")"
    else
        heap="$(grep -m1 -o -E 'corrupted[^:]*|double free[^:]*|free\(\):[^:]*|malloc[^:]*\(\):[^:]*|munmap_chunk[^:]*' "$1.log" || true)"
        # Inside malloc: one of its functions on the top frames (libc without its debug symbols
        # shows the internal ones as "??").
        if [ -z "$heap" ] && grep -q -E '^#[0-3] .* in ((_int_|__GI___libc_|__libc_)?(malloc|free|realloc|calloc)|malloc_consolidate|unlink_chunk|cfree|tcache_[a-z_]+|operator (new|delete)[^ ]*|\?\?) \(.*(libc\.so|malloc\.c|operator)' <<<"$stack"; then
            heap="a SIGSEGV inside malloc"
        fi
        if [ -n "$heap" ]; then
            echo "Ardour's: $heap, in $(grep -v -E ' in (__pthread_kill|raise|abort|__libc_message|malloc_printerr|_int_[a-z]+|unlink_chunk|malloc_consolidate|__GI_[a-z_]+|__libc_[a-z]+|cfree|malloc|free|__restore_rt|<signal handler called>)[ (]' <<<"$stack" | grep -v 'signal handler' | head -1 | sed 's/^#[0-9]* *\(0x[0-9a-f]* in \)\?//')"
        else
            echo "ours: not the damaged heap of Ardour's known fault: $(head -1 <<<"$stack")"
        fi
    fi
}

run_session() { # pedal option, seconds allowed, script file, the line that says the takes are done
    local attempt
    for attempt in $(seq 1 "$session_attempts"); do
        rm -f "$work/session/"*.pending "$work/exports/"*
        run_status=0
        out="$(VELLICOR_VIRTUAL_PEDALS="$1" run_lua "$2" "$3")" || run_status=$?
        abort_owner=""
        aborted "$run_status" && abort_owner="$(whose_abort "$3")"
        [[ "$abort_owner" == ours:* ]] && fail "ardour7-lua aborted (status $run_status) in $(basename "$3"), $abort_owner"
        if [ -n "$abort_owner" ] && ! grep -q "$4" <<<"$out"; then
            echo "KNOWN FAULT: ardour7-lua aborted (status $run_status) before the takes were done;" \
                "attempt $attempt of $session_attempts: $abort_owner"
            continue
        fi
        return 0
    done
    fail "ardour7-lua aborted in each of $session_attempts attempts of $(basename "$3")"
}

ended() { # ardour7-lua status, its printed lines; true when it ended cleanly or with Ardour's abort
    local status="$1" printed="$2"
    [ "$status" -eq 0 ] && grep -q "^done$" <<<"$printed" && return 0
    if aborted "$status" && [[ "$abort_owner" == "Ardour's:"* ]]; then
        echo "KNOWN FAULT: ardour7-lua ended with status $status after its takes were done: $abort_owner"
        return 0
    fi
    return 1
}

session_lua "$work/aligned.lua" aligned $((rate * export_seconds)) record export
# What the run left on disk is analysed also when ardour7-lua crashed at the end.
run_session "KVO-0001:drift=$engine_ppm" 120 "$work/aligned.lua" "^export true"
echo "$out"
grep -q "^missing plug-in" <<<"$out" && fail "Ardour did not find the plug-in"
grep -q "^latency .* settled" <<<"$out" || fail "the instance did not attach and calibrate: $(grep '^latency' <<<"$out")"
take="$(grep '^record ' <<<"$out" | tail -1)"
[[ "$take" == "record 0 xruns"* ]] || fail "no take without xruns: ${take:-none}"
status=0
# shellcheck disable=SC2086 # the take's two files
result="$(python3 "$work/analyse.py" realtime "$rate" ${take#*:})" || status=$?
echo "real time: $result"
[ "$status" -eq 0 ] || fail "in real time the return is not aligned through the pedal"
# The clock bridge rides through late callbacks: a take whose return drops out has a fault.
grep -q " gaps 0" <<<"$result" || fail "in real time the return dropped out (the stream restarted) during the take"
grep -q "^export true" <<<"$out" || fail "the export did not run (ardour7-lua status $run_status)"
result="$(python3 "$work/analyse.py" wet "$rate" "$work/exports/aligned.wav")" || status=$?
echo "export ($(sed -n 's/^export true \([0-9.]*\) s.*/\1/p' <<<"$out") s for $export_seconds s): $result"
[ "$status" -eq 0 ] || fail "the exported return is not aligned through the pedal"
ended "$run_status" "$out" || fail "the session run did not end cleanly (ardour7-lua status $run_status)"

# --- Unplugged during an export ---------------------------------------------------------------------
# The pedal unplugs itself $unplug_ms ms after it is created, while the whole session is exported
# offline. The export must end (the run is bounded), and the clicks after the unplug come back dry.
session_lua "$work/unplug.lua" unplug $((rate * seconds)) export
# (run_session removes the .pending snapshot that a session left while recording keeps: Ardour
# would load it instead of the saved one, with the last run's instance in it, holding the pedal.)
run_session "KVO-0001:unplug=$unplug_ms" 90 "$work/unplug.lua" "^export true"
if grep -q "VELLICOR_VIRTUAL_PEDALS ignored" "$work/unplug.lua.log"; then
    # A case that cannot run is not a case that passed: the unplug is part of the test.
    fail "unplug export: the virtual pedal setting did not parse, so the case cannot run" \
        "($(grep -m1 'VELLICOR_VIRTUAL_PEDALS ignored' "$work/unplug.lua.log"))"
else
    echo "$out"
    [ "$run_status" -ne 124 ] || fail "the run with the pedal unplugged did not end"
    grep -q "^latency .* settled" <<<"$out" || fail "the instance did not attach before the unplug: $(grep '^latency' <<<"$out")"
    grep -q "^export true" <<<"$out" || fail "the export with the pedal unplugged did not run (ardour7-lua status $run_status)"
    # Paced to the pedal, an export takes about as long as the material plays; an export waiting
    # for a pedal that is gone would not end.
    awk -v t="$(sed -n 's/^export true \([0-9.]*\) s.*/\1/p' <<<"$out")" -v limit="$((2 * seconds))" 'BEGIN { exit !(t < limit) }' \
        || fail "the export with the pedal unplugged took longer than $((2 * seconds)) s"
    status=0
    result="$(python3 "$work/analyse.py" unplug "$rate" "$work/exports/unplug.wav")" || status=$?
    echo "unplug export: $result"
    [ "$status" -eq 0 ] || fail "the export with the pedal unplugged"
    ended "$run_status" "$out" || fail "the run with the pedal unplugged did not end cleanly (ardour7-lua status $run_status)"
fi

# --- The top of the band through a drifting pedal ------------------------------------------------------
# The pedal's clock 300 ppm fast, so both rings resample and the read phase sweeps every fraction
# (14 times a second at 48 kHz). Once the instance on Sine has attached, its speed control locks
# (within about 10 s), then SineCapture records a take of the return. Run once with the default
# settings and once with "Standard" (the five-point Lagrange, from the pedal's settings file; the
# loop is measured again). The left channel of each take, from its second second on, is fitted in
# windows of 480 samples with a sine near 15 kHz whose frequency is free by parts per million, in
# offset and slope (the speed control moves the ratio from moment to moment, in linear ramps; that
# is not an error of the path), its amplitude fixed across the window (a gain that moves with the
# read phase, the kernel's error, stays in the residual); the residual is taken against the tone.
# The figure with the offset free only (the jalv probe's fit) is printed beside it.
cat >"$work/sine.lua" <<LUA
io.stdout:setvbuf("line")
AudioEngine:set_backend("None (Dummy)", "", "")
load_session("$work/session", "pedal")
$lua_engine_clock
local function sleep(seconds) ARDOUR.LuaAPI.usleep(math.floor(seconds * 1e6)) end
local sine = Session:route_by_name("Sine")
local lv2 = ARDOUR.LuaAPI.new_plugin(Session, "$uri", ARDOUR.PluginType.LV2, "Vellicor test state")
if lv2:isnil() then print("=> missing plug-in") os.exit(1) end
sine:add_processor_by_index(lv2, 0, nil, true)
local created, held, last = now(), 0, -1
while now() - created < 20 and held < 8 do
  sleep(0.25)
  local l = lv2:signal_latency()
  if l == last and l > $no_pedal_latency then held = held + 1 else held = 0 end
  last = l
end
print(string.format("=> latency %d %s after %.1f s", last, held >= 8 and "settled" or "unsettled", now() - created))
if held >= 8 then
  -- the speed control locks meanwhile
  print(string.format("=> engine clock %.0f ppm while locking", engine_clock(12)))
  local capture = Session:route_by_name("SineCapture"):to_track()
  capture:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  for attempt = 1, 3 do
    for r in capture:playlist():region_list():iter() do capture:playlist():remove_region(r) end
    Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
    sleep(0.5)
    Session:maybe_enable_record(false)
    Session:reset_xrun_count()
    local started = now()
    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    while Session:transport_sample() < $((4 * rate)) and now() - started < 30 do sleep(0.05) end
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    while not Session:transport_stopped() and now() - started < 40 do sleep(0.05) end
    local xruns = Session:get_xrun_count()
    local files, region = "", nil
    for r in capture:playlist():region_list():iter() do region = r end
    if region then for c = 0, 1 do files = files .. " " .. region:source(c):to_filesource():path() end end
    print(string.format("=> record %d xruns:%s", xruns, files))
    if xruns == 0 then break end
  end
  capture:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  Session:disable_record(false, false)
end
sine:remove_processor(lv2, nil, true)
lv2 = nil
collectgarbage()
print("=> done")
os.exit(0)
LUA
cat >"$work/sine.py" <<'PY'
import math, struct, sys
def channel(path):
    data = open(path, "rb").read()
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            tag, count, _, _, _, bits = struct.unpack_from("<HHIIHH", body)
            fmt = (struct.unpack_from("<H", body, 24)[0] if tag == 0xFFFE else tag, count, bits)
        elif kind == b"data":
            if fmt[0] == 3 and fmt[2] == 32:
                return struct.unpack("<%df" % (len(body) // 4), body)[::fmt[1]]
            if fmt[0] == 1 and fmt[2] == 24:
                return [int.from_bytes(body[i:i + 3], "little", signed=True) / 2 ** 23 for i in range(0, len(body) - 2, 3 * fmt[1])]
            sys.exit(f"{path}: unexpected sample format {fmt}")
        pos += 8 + size + (size & 1)
    sys.exit(f"{path}: no audio")

def solve(m, n):  # Gaussian elimination on an n x (n + 1) system
    for r in range(n):
        for k in range(r + 1, n):
            f = m[k][r] / m[r][r]
            for c in range(r, n + 1):
                m[k][c] -= f * m[r][c]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        x[r] = (m[r][n] - sum(m[r][c] * x[c] for c in range(r + 1, n))) / m[r][r]
    return x

def fit(out, s, window, bases):
    n = len(bases(s))
    m = [[0.0] * (n + 1) for _ in range(n)]
    for i in range(s, s + window):
        b = bases(i)
        for r in range(n):
            for c in range(n):
                m[r][c] += b[r] * b[c]
            m[r][n] += b[r] * out[i]
    return solve(m, n)

rate, out = int(sys.argv[1]), channel(sys.argv[2])
w, window = 2 * math.pi * 15000 / rate, 480
# Two fits per window: the tone with its frequency free by an offset (as the jalv probe fits it),
# and with an offset and a slope (the speed control ramps the ratio linearly; a ramp inside a
# window bends the tone's phase, which the first fit leaves in its residual).
tone_sum, error_sums, worsts, windows = 0.0, [0.0, 0.0], [-1000.0, -1000.0], 0
for s in range(rate, len(out) - rate // 10 - window, window):
    t = lambda i: i - s - window / 2
    a, b = fit(out, s, window, lambda i: (math.cos(w * i), math.sin(w * i)))
    if a * a + b * b < 1e-12:
        continue  # no tone here (not counted: fewer than 100 windows fail)
    bend = lambda i: -a * math.sin(w * i) + b * math.cos(w * i)
    energy = 0.0
    for k, bases in enumerate([lambda i: (math.cos(w * i), math.sin(w * i), t(i) * bend(i)),
                               lambda i: (math.cos(w * i), math.sin(w * i), t(i) * bend(i), t(i) ** 2 * bend(i))]):
        x = fit(out, s, window, bases)
        residual = sum((out[i] - sum(c * v for c, v in zip(x, bases(i)))) ** 2 for i in range(s, s + window))
        energy = (x[0] ** 2 + x[1] ** 2) / 2 * window
        error_sums[k] += residual
        worsts[k] = max(worsts[k], 10 * math.log10(max(residual, 1e-30) / energy))
    tone_sum, windows = tone_sum + energy, windows + 1
if windows < 100:
    sys.exit(f"only {windows} windows of tone")
level = 10 * math.log10(tone_sum / (windows * window) * 2)
db = [10 * math.log10(max(e, 1e-30) / tone_sum) for e in error_sums]
print(f"15 kHz tone at {level:.1f} dBFS, error {db[1]:.1f} dB (worst window {worsts[1]:.1f} dB) against it over"
      f" {windows} windows; with the frequency's offset free only {db[0]:.1f} dB (worst {worsts[0]:.1f} dB)")
PY
settings_dir="$HOME/.config/Audio/Presets/Quorrel-Vantix/Vellicor"
sine_take() { # label; runs the sine session and sets $sine_result to the take's figures
    run_session "KVO-0001:drift=$sine_drift" 90 "$work/sine.lua" "^record 0 xruns"
    echo "$out"
    local engine
    engine="$(sed -n 's/^engine clock \([-0-9]*\) ppm while locking$/\1/p' <<<"$out")"
    [ -n "$engine" ] && echo "$1: the pedal $((sine_drift - engine)) ppm fast against the engine while it locked"
    grep -q "^latency .* settled" <<<"$out" || fail "$1: the instance did not attach: $(grep '^latency' <<<"$out")"
    local take
    take="$(grep '^record ' <<<"$out" | tail -1)"
    [[ "$take" == "record 0 xruns"* ]] || fail "$1: no sine take without xruns: ${take:-none}"
    read -r left _ <<<"${take#*:}"
    sine_result="$(python3 "$work/sine.py" "$rate" "$left")" || fail "$1: $sine_result"
    ended "$run_status" "$out" || fail "$1: the sine run did not end cleanly (ardour7-lua status $run_status)"
    awk -v l="$(sed -n 's/.* at \([-0-9.]*\) dBFS.*/\1/p' <<<"$sine_result")" 'BEGIN { exit !(l > -12 && l < -3) }' \
        || fail "$1: the take does not carry the tone ($sine_result)"
    echo "sine, $1, pedal +300 ppm: $sine_result"
}
# The pedal is set 300 ppm fast against the engine's clock as the session's build measured it; each
# sine run measures it again while the speed control locks and prints the pedal's drift against it.
sine_drift=$((engine_ppm + 300))
echo "the sine's pedal at $sine_drift ppm against the system clock"
sine_take "default settings"
default_error="$(sed -n 's/.*, error \([-0-9.]*\) dB.*/\1/p' <<<"$sine_result")"
mkdir -p "$settings_dir"
echo '<?xml version="1.0" encoding="UTF-8"?><DEVICE resampleQuality="0"/>' >"$settings_dir/KVO-0001-settings.xml"
sine_take Standard
awk -v e="$default_error" 'BEGIN { exit !(e <= -90) }' \
    || fail "through a pedal 300 ppm fast the default kernel's error ($default_error dB) is not 90 dB below a 15 kHz tone"
echo "DAW export test passed"
