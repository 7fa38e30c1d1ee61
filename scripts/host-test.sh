#!/usr/bin/env bash
# Host in the loop: a real LV2 host (jalv, under a private JACK server on its dummy backend) loads
# the built plug-in and runs it. Checks what a user relies on: the plug-in is found as "Vellicor"
# with stereo in/out and a latency port, its six host parameters come in order, the output is the
# input delayed by exactly the latency it reports, and fully wet with no pedal is silence. Then,
# attached to a virtual pedal from a saved state, the pedal is heard with every click at the
# latency JACK was told (after the pedal's automatic loop measurement; scripts/pedal-allowance.sh
# holds no allowance). Through a pedal 300 ppm fast, a 15 kHz sine comes back within -90 dB of error with the
# default settings.
#
#   scripts/host-test.sh <build-dir>
set -euo pipefail

build="$(cd "${1:?usage: host-test.sh <build-dir>}" && pwd)"
uri="https://quorrel-vantix.example/plugins/vellicor"
bundle_dir="$build/Vellicor_artefacts/Release/LV2"
state_tool="$build/tools/vellicor_state_tool"
probe="$build/tools/vellicor_host_probe"
expected_latency=130 # 56 + the default-settings estimate before any block: (8 + 8 - 1) + (0 + 8 - 1), + 52 for the default band-limited kernel

for tool in jackd jack_wait jack_lsp jalv lv2info; do
    command -v "$tool" >/dev/null || { echo "host test: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
[ -d "$bundle_dir/Vellicor.lv2" ] || { echo "host test: no LV2 bundle in $bundle_dir"; exit 1; }

work="$(mktemp -d)"
server="vellicor-host-test-$$"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

export LV2_PATH="$bundle_dir"
export HOME="$work/home" # the plug-in's settings go to a scratch folder
mkdir -p "$HOME"
fail() {
    echo "host test FAILED: $*"
    for log in "$work"/*.log; do # what the hosts printed: the plug-in logs each re-prime and why
        [ -f "$log" ] && { echo "--- $(basename "$log"), last lines:"; tail -n 8 "$log"; }
    done
    exit 1
}

# --- What the host reads from the bundle ---------------------------------------------------------
info="$(lv2info "$uri")"
grep -q "Name: *Vellicor$" <<<"$info" || fail "plug-in name"
[ "$(grep -c 'lv2core#AudioPort' <<<"$info")" -eq 4 ] || fail "expected four audio ports"
grep -q "audio_in_2" <<<"$info" && grep -q "audio_out_2" <<<"$info" || fail "stereo in/out"
grep -q "Has latency: *yes" <<<"$info" || fail "no latency port"
params="$(sed -n '/patch:writable/,/;/p' "$bundle_dir/Vellicor.lv2/dsp.ttl" | grep -o 'plug:[A-Za-z]*' | sed 's/plug://' | tr '\n' ' ')"
[ "$params" = "adcL adcR dacL dacR mixWet bypass " ] || fail "host parameters are '$params'"
echo "bundle: Vellicor, stereo in/out, latency port, parameters: $params"

# --- Running it --------------------------------------------------------------------------------
export JACK_DEFAULT_SERVER="$server"
# A long period keeps a loaded machine from missing cycles (the figures do not depend on it).
jackd -n "$server" --no-realtime -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null 2>&1 || fail "JACK did not start: $(cat "$work/jackd.log")"

start_jalv() { # name, parameter assignments and state tool options...; sets $host
    local name="$1"
    shift
    "$state_tool" "$uri" "$work/$name" "$@" >/dev/null || fail "$name: cannot write the state"

    # jalv's console reads commands from stdin; keep it open for the run.
    jalv -n "$name" -x -l "$work/$name" "$uri" < <(exec sleep 60 2>/dev/null </dev/null) >"$work/$name.log" 2>&1 &
    host=$!
    pids+=($host)

    for _ in $(seq 100); do
        jack_lsp 2>/dev/null | grep -q "^$name:audio_out_2$" && break
        sleep 0.1
    done
    jack_lsp 2>/dev/null | grep -q "^$name:audio_out_2$" || fail "$name: jalv did not start the plug-in: $(cat "$work/$name.log")"
}

probe() { # label, then the probe's arguments: client, mode, seconds[, allowance]; sets $result
    local name="$1" status
    shift
    # A run spoiled by xruns (the machine, not the plug-in) is measured again, up to three times.
    for attempt in 1 2 3; do
        status=0
        result="$("$probe" "$@")" || status=$?
        [ "$status" -eq 3 ] || break
        echo "$name: xruns during the measurement, measuring again ($(tr '\n' ' ' <<<"$result"))"
    done
    [ "$status" -eq 0 ] || { echo "$result"; fail "$name"; }
    echo "$name: $result" | tr '\n' ' '
    echo
}

stop_jalv() {
    kill "$host" 2>/dev/null || true
    wait "$host" 2>/dev/null || true
}

run_case() { # name, probe mode, parameter assignments...
    local name="$1" mode="$2"
    shift 2
    start_jalv "$name" "$@"
    probe "$name" "$name" "$mode" 3
    grep -q "reported latency: $expected_latency samples" <<<"$result" || fail "$name: expected a reported latency of $expected_latency"
    stop_jalv
}

run_case dry aligned mixWet=0
run_case wet silent mixWet=127

# --- With a virtual pedal ------------------------------------------------------------------------
# The instance starts from a state that names virtual pedal KVO-0001 in Audio mode, stereo, fully
# wet, as a project saved with the pedal attached holds it. It attaches, measures the pedal's loop
# (its first connection) and reports the new latency, which jalv passes on as the JACK port
# latency. The clicks of the last seconds must come back inverted at that latency (±1; the
# allowance is 0: the virtual pedal models the converters the latency counts, docs/timing-truth.md).
source "$(dirname "$0")/pedal-allowance.sh"
export VELLICOR_VIRTUAL_PEDALS=1
start_jalv pedal --device KVO-0001,2,2 mixWet=127
probe pedal pedal pedal 8 "$pedal_allowance"
reported="$(sed -n 's/.*reported latency: \([0-9]*\) samples.*/\1/p' <<<"$result")"
[ "${reported:-0}" -gt "$expected_latency" ] || fail "pedal: the host was not told the pedal's latency (${reported:-none})"

# The JACK period changes while the pedal streams: the clicks must come back where the latency
# JACK then reports says.
jack_bufsize 256 >/dev/null 2>&1 || fail "pedal: JACK did not take a period of 256"
sleep 1
probe "pedal, period 256" pedal pedal 6 "$pedal_allowance"
stop_jalv

# --- The top of the band through a drifting pedal -------------------------------------------------
# The pedal's clock 300 ppm fast, so both rings resample and the read phase sweeps every fraction
# (14 times a second at 48 kHz). After lock (about 10 s), a 15 kHz sine must come back with its
# error at least 90 dB below it with the default settings (the band-limited kernel); the same
# with "Standard" (the five-point Lagrange) is printed beside it for comparison (about -17 dB), and
# its clicks must come back at the latency it reports.
settings_dir="$HOME/.config/Audio/Presets/Quorrel-Vantix/Vellicor"
export VELLICOR_VIRTUAL_PEDALS="KVO-0001:drift=300"
rm -f "$settings_dir/KVO-0001-settings.xml" # default settings; the loop is measured again
start_jalv sine --device KVO-0001,2,2 mixWet=127
probe "sine, default settings, pedal +300 ppm" sine sine 20 90
stop_jalv
mkdir -p "$settings_dir"
echo '<?xml version="1.0" encoding="UTF-8"?><DEVICE resampleQuality="0"/>' >"$settings_dir/KVO-0001-settings.xml"
start_jalv sine-standard --device KVO-0001,2,2 mixWet=127
probe "sine, Standard, pedal +300 ppm" sine-standard sine 20 0
# "Standard" stays aligned too: its clicks at the latency it reports (60 less), after lock.
probe "pedal, Standard, +300 ppm" sine-standard pedal 8 "$pedal_allowance"
stop_jalv
unset VELLICOR_VIRTUAL_PEDALS
echo "host test passed"
