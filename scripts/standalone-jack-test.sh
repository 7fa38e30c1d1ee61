#!/usr/bin/env bash
# The Standalone app on JACK, on a virtual display: with a JACK server running and no audio device
# chosen before, the app must start on JACK by itself (and remember that choice); restored from a
# saved state naming virtual pedal KVO-0001 (Audio mode, stereo, fully wet) it attaches the pedal,
# and a probe connected to its JACK ports hears the pedal with every click at the latency the app
# reports (±1; the virtual pedal's allowance in scripts/pedal-allowance.sh is 0).
#
#   scripts/standalone-jack-test.sh <build-dir>      (exit 77: a tool is missing)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: standalone-jack-test.sh <build-dir>}" && pwd)"
uri="https://quorrel-vantix.example/plugins/vellicor"
app="$build/Vellicor_artefacts/Release/Standalone/Vellicor"
state_tool="$build/tools/vellicor_state_tool"
probe="$build/tools/vellicor_host_probe"
source "$here/pedal-allowance.sh"
unconnected_latency=78 # the latency before any pedal is attached (scripts/host-test.sh)

for tool in xvfb-run jackd jack_wait jack_lsp; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
for file in "$app" "$state_tool" "$probe"; do
    [ -x "$file" ] || { echo "SKIP: build $(basename "$file") first"; exit 77; }
done

if [ -z "${VELLICOR_STANDALONE_JACK_INNER:-}" ]; then
    export VELLICOR_STANDALONE_JACK_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

work="$(mktemp -d)"
server="vellicor-standalone-$$"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "standalone JACK test FAILED: $*"
    echo "--- app log"; tail -20 "$work/app.log" 2>/dev/null
    exit 1
}

export HOME="$work/home"
export JACK_DEFAULT_SERVER="$server"
mkdir -p "$HOME/.config"

jackd -n "$server" --no-realtime -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null 2>&1 || fail "JACK did not start: $(cat "$work/jackd.log")"

# The app's settings as a user's earlier session left them: the plug-in state (attached to the
# pedal), the input heard (JUCE's Standalone mutes it until the user unticks "Mute audio input")
# and no audio device chosen.
"$state_tool" "$uri" "$work/state" --device KVO-0001,2,2 mixWet=127 >/dev/null || fail "cannot write the state"
state="$(sed -n 's/.*StateString> "\([^"]*\)".*/\1/p' "$work/state/state.ttl")"
[ -n "$state" ] || fail "no state in $work/state/state.ttl"
settings="$HOME/.config/Vellicor.settings"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="filterState" val="%s"/>\n  <VALUE name="shouldMuteInput" val="0"/>\n</PROPERTIES>\n' \
    "$state" >"$settings"

VELLICOR_VIRTUAL_PEDALS=1 "$app" >"$work/app.log" 2>&1 &
pids+=($!)
for _ in $(seq 150); do
    jack_lsp 2>/dev/null | grep -q '^Vellicor:out_2$' && break
    sleep 0.2
done
jack_lsp 2>/dev/null | grep -q '^Vellicor:out_2$' || fail "the app did not open JACK ports: $(jack_lsp 2>&1 | tr '\n' ' ')"
echo "the app started on JACK: $(jack_lsp 2>/dev/null | grep '^Vellicor:' | tr '\n' ' ')"

# The app logs the latency it reports; once the pedal's loop is measured it rises above the
# unconnected figure. The last figure logged is the one the clicks must follow.
latency=""
for _ in $(seq 150); do
    latency="$(sed -n 's/^Vellicor: latency \([0-9]*\) samples$/\1/p' "$work/app.log" | tail -1)"
    [ -n "$latency" ] && [ "$latency" -gt "$unconnected_latency" ] && break
    sleep 0.2
done
[ -n "$latency" ] && [ "$latency" -gt "$unconnected_latency" ] || fail "the pedal was not attached (latency ${latency:-not logged})"
sleep 2
latency="$(sed -n 's/^Vellicor: latency \([0-9]*\) samples$/\1/p' "$work/app.log" | tail -1)"
echo "the app reports a latency of $latency samples"

for attempt in 1 2 3; do
    status=0
    result="$("$probe" --ports in_,out_ --latency "$latency" Vellicor pedal 8 "$pedal_allowance")" || status=$?
    [ "$status" -eq 3 ] || break
    echo "xruns during the measurement, measuring again"
done
echo "pedal: $result" | tr '\n' ' '
echo
[ "$status" -eq 0 ] || fail "the pedal's clicks"

# The choice of JACK is kept as the user's: the next start finds it in the settings.
for _ in $(seq 50); do
    grep -q 'deviceType="JACK"' "$settings" && break
    sleep 0.2
done
grep -q 'deviceType="JACK"' "$settings" || fail "the app did not keep JACK as its audio device"
echo "standalone JACK test passed"
