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
# signal, not silence. Prints the figures: clicks back through the pedal, their offsets from the
# dry ones (min/max), their level, dropouts, and how long each export took.
#
#   scripts/daw-export-test.sh <build-dir>
set -euo pipefail

build="$(cd "${1:?usage: daw-export-test.sh <build-dir>}" && pwd)"
artefacts="$build/Vellicor_artefacts/Release"
state_tool="$build/tools/vellicor_state_tool"
uri="https://quorrel-vantix.example/plugins/vellicor"
no_pedal_latency=138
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
sources="$(run_lua 60 "$work/build.lua")" || { echo "$sources"; fail "building the session did not end"; }
grep -q "^built$" <<<"$sources" || fail "building the session: $(tail -5 "$work/build.lua.log")"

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
run_session 1 120 "$work/aligned.lua" "^export true"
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
echo "DAW export test passed"
