#!/usr/bin/env bash
# A real DAW round trip: Ardour's headless session tool (ardour7-lua, "None (Dummy)" backend) loads
# the built VST3 and LV2 on a stereo track, reads the latency each one reports, automates the VST3's
# parameters, saves the session, closes it, loads it again in fresh instances and checks that the
# values came back and that the saved plug-in state holds them with the program and preset name.
# Then, with a virtual pedal, a project whose LV2 instance is attached to the pedal is saved, closed
# and loaded again in the same process: the pedal must be heard both times, at the same latency.
# Last, two instances share the pedal as a pedalboard pair: what OUT sends is heard on IN.
#
#   scripts/daw-test.sh <build-dir>
set -euo pipefail

build="$(cd "${1:?usage: daw-test.sh <build-dir>}" && pwd)"
artefacts="$build/Vellicor_artefacts/Release"
state_tool="$build/tools/vellicor_state_tool"
uri="https://quorrel-vantix.example/plugins/vellicor"
expected_latency=130
# Without a pedal an instance reports the latency a pedal with the default settings would have at
# the host's block size: 130 before the host has prepared it, 3196 once Ardour's engine has prepared
# it at the session's 1024-sample blocks. Which of the two Ardour reads right after inserting
# depends on how far its engine got (a loaded machine has shown either, for either format).
prepared_latency=3196

command -v ardour7-lua >/dev/null || { echo "DAW test: ardour7-lua is missing (scripts/install-deps.sh installs ardour)"; exit 1; }

work="$(mktemp -d)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
fail() { echo "DAW test FAILED: $*"; exit 1; }

# Ardour reads plug-ins only from its cache, filled by its scanner, and takes the VST3 folder from
# its own configuration; both live in a private configuration folder. The plug-in's own files go
# to a private HOME, with one user preset so that the program list has an entry.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME/ardour7" "$HOME/.config/Audio/Presets/Quorrel-Vantix/Vellicor/User"
echo '{"adcL": 10, "mixWet": 100}' >"$HOME/.config/Audio/Presets/Quorrel-Vantix/Vellicor/User/Warm.zyl"
cat >"$XDG_CONFIG_HOME/ardour7/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour><Config><Option name="plugin-path-vst3" value="$artefacts/VST3"/></Config></Ardour>
XML
export LV2_PATH="$artefacts/LV2"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$artefacts/VST3/Vellicor.vst3" >/dev/null 2>&1 || true

run_lua() { # script file; prints the lines the script marks with "=> "
    timeout 180 ardour7-lua "$1" 2>&1 | sed -n 's/^=> //p'
}

# --- Session 1: insert, check latency, automate, save ----------------------------------------------
cat >"$work/create.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
create_session("$work/session", "vellicor", 48000)
local tracks = Session:new_audio_track(2, 2, nil, 1, "Pedal", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
ARDOUR.LuaAPI.list_plugins() -- loads the plug-in cache
for track in tracks:iter() do
  local vst3 = ARDOUR.LuaAPI.new_plugin(Session, "Vellicor", ARDOUR.PluginType.VST3, "")
  local lv2 = ARDOUR.LuaAPI.new_plugin(Session, "$uri", ARDOUR.PluginType.LV2, "")
  if vst3:isnil() or lv2:isnil() then print("=> missing plug-in") return end
  track:add_processor_by_index(vst3, 0, nil, true)
  track:add_processor_by_index(lv2, 1, nil, true)
  print("=> latency vst3 " .. vst3:signal_latency())
  print("=> latency lv2 " .. lv2:signal_latency())
  local plugin = vst3:to_insert():plugin(0)
  local names = ""
  for i = 0, 5 do names = names .. plugin:parameter_label(i) .. ";" end
  print("=> parameters " .. names)
  -- adcR 20, dacL 30, mixWet 120, the effect off ("bypass" 0)
  ARDOUR.LuaAPI.set_processor_param(vst3, 1, 20 / 127)
  ARDOUR.LuaAPI.set_processor_param(vst3, 2, 30 / 127)
  ARDOUR.LuaAPI.set_processor_param(vst3, 4, 120 / 127)
  ARDOUR.LuaAPI.set_processor_param(vst3, 5, 0)
end
Session:save_state("", false, false, false, false, false)
close_session()
LUA
out="$(run_lua "$work/create.lua")"
echo "$out"
grep -q "missing plug-in" <<<"$out" && fail "Ardour did not find the plug-ins"
grep -Eq "^latency vst3 ($expected_latency|$prepared_latency)$" <<<"$out" || fail "VST3 latency"
grep -Eq "^latency lv2 ($expected_latency|$prepared_latency)$" <<<"$out" || fail "LV2 latency"
grep -q "^parameters Input Level Left;Input Level Right;Output Level Left;Output Level Right;Dry/wet balance;Effect On;$" <<<"$out" \
    || fail "parameter order"

# --- Session 2: load in fresh instances, read back, save again -------------------------------------
cat >"$work/reload.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
load_session("$work/session", "vellicor")
for route in Session:get_routes():iter() do
  local vst3 = route:nth_plugin(0)
  if not vst3:isnil() then
    local values = ""
    for i = 0, 5 do values = values .. math.floor(ARDOUR.LuaAPI.get_processor_param(vst3, i) * 127 + 0.5) .. " " end
    print("=> values " .. values)
  end
end
Session:save_state("", false, false, false, false, false)
close_session()
LUA
out="$(run_lua "$work/reload.lua")"
echo "$out"
grep -q "^values 63 20 30 63 120 0 $" <<<"$out" || fail "values after reload"

# The VST3's saved chunk carries the plug-in's own state block; decode it.
decoded="$("$state_tool" --decode-ardour "$work/session/vellicor.ardour")" || fail "no plug-in state in the session"
echo "$decoded"
grep -q 'adcR=20 .*dacL=30 .*mixWet=120 bypass=0' <<<"$decoded" || fail "saved state values"
grep -q 'program=0 name="Default" modified=1' <<<"$decoded" || fail "saved program and name"
# --- Session 3: attached to a pedal, closed and reopened in the same process ------------------------
# The Dummy backend feeds a -18 dBFS sine to the track, whose input is monitored. The instance starts
# from a saved state that names virtual pedal KVO-0001 in Audio mode, stereo, fully wet (an LV2
# preset made by the state tool), as a project saved with the pedal attached holds it: the track
# then plays the pedal's return (the virtual pedal inverts the polarity, at unity gain: -18 dBFS);
# without the pedal it would be silent. The session is saved, closed and loaded again in the same
# process, and the pedal must be heard again.
# The first session's objects live in a function: a Lua variable still holding a route or a plug-in
# after close_session() keeps that instance alive (Ardour destroys it with the last reference),
# and a live instance keeps its role on the pedal. ardour7-lua also hangs closing a session loaded
# in the same process (without any plug-in too), so the script ends with os.exit after removing
# the plug-in.
"$state_tool" "$uri" "$work/presets/vellicor-test.lv2" --device KVO-0001,2,2 mixWet=127 >/dev/null \
    || fail "state tool"
# The start of the scripts of sessions 3 and 4: the Dummy backend's sine, and settle(read), which
# waits until read() (a peak level in dBFS) shows the pedal's return, waits a full meter window
# past its fade-in and reads again.
lua_settle="$(cat <<'LUA'
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Sine Wave")
local function sleep(seconds) os.execute("sleep " .. seconds) end
local function settle(read)
  for _ = 1, 20 do
    sleep(0.5)
    if read() > -30 then break end
  end
  sleep(1)
  return read()
end
LUA
)"
cat >"$work/reopen.lua" <<LUA
$lua_settle
-- the track's peak level once the instance has had time to attach, and the latency it reports
local function settled(route)
  local level = settle(function() return route:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak) end)
  return string.format("%.1f %d", level, route:nth_plugin(0):signal_latency())
end
local function first_session()
  create_session("$work/pedal-session", "pedal", 48000)
  local tracks = Session:new_audio_track(2, 2, nil, 1, "Pedal", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  ARDOUR.LuaAPI.list_plugins()
  for track in tracks:iter() do
    track:input():audio(0):connect("system:capture_1")
    track:input():audio(1):connect("system:capture_2")
    track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
    track:set_meter_point(ARDOUR.MeterPoint.MeterPostFader)
    local lv2 = ARDOUR.LuaAPI.new_plugin(Session, "$uri", ARDOUR.PluginType.LV2, "Vellicor test state")
    if lv2:isnil() then print("=> missing plug-in") return end
    track:add_processor_by_index(lv2, 0, nil, true)
    print("=> first " .. settled(track))
  end
  Session:save_state("", false, false, false, false, false)
end
first_session()
collectgarbage()
close_session()
collectgarbage()
load_session("$work/pedal-session", "pedal")
for route in Session:get_routes():iter() do
  if not route:nth_plugin(0):isnil() then print("=> reopened " .. settled(route)) end
end
for route in Session:get_routes():iter() do
  if not route:nth_plugin(0):isnil() then route:remove_processor(route:nth_plugin(0), nil, true) end
end
collectgarbage()
print("=> done")
os.exit(0)
LUA
out="$(VELLICOR_VIRTUAL_PEDALS=1 LV2_PATH="$LV2_PATH:$work/presets" run_lua "$work/reopen.lua")" || fail "the reopen run did not end"
echo "$out"
read -r first_level first_latency <<<"$(sed -n 's/^first //p' <<<"$out")"
read -r reopened_level reopened_latency <<<"$(sed -n 's/^reopened //p' <<<"$out")"
heard() { awk -v l="${1:--200}" 'BEGIN { exit !(l > -19 && l < -17) }'; }
heard "$first_level" || fail "the pedal is not heard in the first session (level ${first_level:-none} dBFS)"
[ "${first_latency:-0}" -gt "$expected_latency" ] || fail "the latency ${first_latency:-none} is not the pedal's"
heard "$reopened_level" || fail "after closing and reopening the project the pedal is not heard (level ${reopened_level:-none} dBFS)"
[ "$reopened_latency" = "$first_latency" ] || fail "after reopening the latency is ${reopened_latency:-none}, not $first_latency"
grep -q "^done$" <<<"$out" || fail "the reopened project did not end"
# --- Session 4: a pedalboard pair on one pedal --------------------------------------------------------
# Track OUT (fed the sine) has an instance in Pedalboard OUT on KVO-0001, track IN (no input) one in
# Pedalboard IN on the same pedal: what OUT sends must come back on IN, before and after the
# project is closed and reopened (both roles restored). Without a pedal both are silent (fully
# wet), and IN is silent when OUT sends nothing; those controls were checked by hand.
"$state_tool" "$uri" "$work/presets/pedalboard-out.lv2" --device KVO-0001,3,2,1 --label "Vellicor pedalboard OUT" \
    mixWet=127 >/dev/null || fail "state tool"
"$state_tool" "$uri" "$work/presets/pedalboard-in.lv2" --device KVO-0001,3,2,0 --label "Vellicor pedalboard IN" \
    mixWet=127 >/dev/null || fail "state tool"
cat >"$work/pedalboard.lua" <<LUA
$lua_settle
-- the IN track's peak level now
local function in_meter()
  local level = -200
  for route in Session:get_routes():iter() do
    if route:name() == "IN" then level = route:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak) end
  end
  return level
end
-- the IN track's level once both instances had time to attach
local function in_level() return string.format("%.1f", settle(in_meter)) end
local function first_session()
  create_session("$work/pedalboard-session", "pedalboard", 48000)
  ARDOUR.LuaAPI.list_plugins()
  for _, role in ipairs({"OUT", "IN"}) do
    local tracks = Session:new_audio_track(2, 2, nil, 1, role, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    for track in tracks:iter() do
      track:input():disconnect_all(nil)
      if role == "OUT" then
        track:input():audio(0):connect("system:capture_1")
        track:input():audio(1):connect("system:capture_2")
      end
      track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
      track:set_meter_point(ARDOUR.MeterPoint.MeterPostFader)
      local lv2 = ARDOUR.LuaAPI.new_plugin(Session, "$uri", ARDOUR.PluginType.LV2, "Vellicor pedalboard " .. role)
      if lv2:isnil() then print("=> missing plug-in") return end
      track:add_processor_by_index(lv2, 0, nil, true)
    end
  end
  print("=> first " .. in_level())
  Session:save_state("", false, false, false, false, false)
end
first_session()
collectgarbage()
close_session()
collectgarbage()
load_session("$work/pedalboard-session", "pedalboard")
print("=> reopened " .. in_level())
for route in Session:get_routes():iter() do
  if not route:nth_plugin(0):isnil() then route:remove_processor(route:nth_plugin(0), nil, true) end
end
collectgarbage()
print("=> done")
os.exit(0)
LUA
out="$(VELLICOR_VIRTUAL_PEDALS=1 LV2_PATH="$LV2_PATH:$work/presets" run_lua "$work/pedalboard.lua")" \
    || fail "the pedalboard run did not end"
echo "$out"
heard "$(sed -n 's/^first //p' <<<"$out")" || fail "what Pedalboard OUT sends does not come back on Pedalboard IN"
heard "$(sed -n 's/^reopened //p' <<<"$out")" || fail "the reopened pedalboard pair does not carry the audio"
grep -q "^done$" <<<"$out" || fail "the pedalboard project did not end"
echo "DAW test passed"
