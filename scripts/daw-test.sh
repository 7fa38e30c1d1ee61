#!/usr/bin/env bash
# A real DAW round trip: Ardour's headless session tool (ardour7-lua, "None (Dummy)" backend) loads
# the built VST3 and LV2 on a stereo track, reads the latency each one reports, automates the VST3's
# parameters, saves the session, closes it, loads it again in fresh instances and checks that the
# values came back and that the saved plug-in state holds them with the program and preset name.
#
#   scripts/daw-test.sh <build-dir>
set -euo pipefail

build="$(cd "${1:?usage: daw-test.sh <build-dir>}" && pwd)"
artefacts="$build/Vellicor_artefacts/Release"
state_tool="$build/tools/vellicor_state_tool"
uri="https://quorrel-vantix.example/plugins/vellicor"
expected_latency=78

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
  -- adcR 20, dacL 30, mixWet 120, bypass off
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
grep -q "^latency vst3 $expected_latency$" <<<"$out" || fail "VST3 latency"
grep -q "^latency lv2 $expected_latency$" <<<"$out" || fail "LV2 latency"
grep -q "^parameters Input Level Left;Input Level Right;Output Level Left;Output Level Right;Dry/wet balance;Bypass;$" <<<"$out" \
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
echo "DAW test passed"
