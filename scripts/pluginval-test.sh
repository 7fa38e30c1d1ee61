#!/usr/bin/env bash
# The plug-in validator on the built VST3 and LV2: every test group at strictness 10, ten times, in
# a random order each time (a test that passes only in the default order is not passing), once with
# no pedal and once with a virtual pedal present (VELLICOR_VIRTUAL_PEDALS=1). "Allocations during
# process" runs in the validator build that sits in ../shared/tools/pluginval (see its README).
#
#   scripts/pluginval-test.sh <build-dir>
#
# PLUGINVAL=<path> uses another validator binary; VELLICOR_PLUGINVAL_SEED=<hex or int> repeats an
# order (each run prints the seed it used); VELLICOR_PLUGINVAL_REPEAT=<n> changes the repeat count.
# Without the validator (a clone without ../shared) the test says it was skipped and passes.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: pluginval-test.sh <build-dir>}" && pwd)"
pluginval="${PLUGINVAL:-$root/../shared/tools/pluginval/pluginval}"
uri="https://quorrel-vantix.example/plugins/vellicor"
artefacts="$build/Vellicor_artefacts/Release"
repeat="${VELLICOR_PLUGINVAL_REPEAT:-10}"

if [ ! -x "$pluginval" ]; then
    echo "pluginval test: no validator at $pluginval: SKIPPED (the validator was not run)"
    exit 0
fi
for bundle in "$artefacts/VST3/Vellicor.vst3" "$artefacts/LV2/Vellicor.lv2"; do
    [ -d "$bundle" ] || { echo "pluginval test: $bundle is missing (build the plug-in first)"; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "pluginval test: xvfb-run is missing (scripts/install-deps.sh installs it)"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0

# The validator's own VST3 host (JUCE 7.0.5's HostBufferMapper::associateBufferTo) fills a fresh
# std::vector of channel pointers per bus without reserving it, so the very first block a new host
# instance processes allocates on the audio thread in the validator's code: 8 and 16 bytes and a
# deletion for each stereo bus, inside VST3PluginInstance::processAudio (seen with gdb). The
# allocation test sees it only in an order where it processes the instance's first block, and a
# plug-in cannot prevent it. A log whose only failure is exactly that, in the first block of the
# first test run, is that fault of the validator; the run is made again with another order. Any
# other allocation, or this one later than the first block, still fails (and the suite's own
# allocation trap checks the plug-in's first blocks).
is_validator_first_block_fault() { # <log>
    local log="$1"
    [ "$(grep -c '^FAILED!!' "$log")" -eq 1 ] || return 1
    [ "$(grep -c '^!!! Test .* failed' "$log")" -eq 1 ] || return 1
    grep -q '^!!! Test 1 failed: Allocations occurred in audio thread: 6$' "$log" || return 1
    [ "$(grep '^!!! WARNING' "$log" | tr '\n' '|')" = \
        "!!! WARNING: Illegal allocation of 8 bytes|!!! WARNING: Illegal allocation of 16 bytes|!!! WARNING: Illegal deletion|!!! WARNING: Illegal allocation of 8 bytes|!!! WARNING: Illegal allocation of 16 bytes|!!! WARNING: Illegal deletion|" ] || return 1
    awk 'BEGIN{run=1} /^Test run: /{run=$3} /Starting tests in: pluginval \/ Allocations during process/{inside=1} inside && /^Testing with sample rate/{n++} inside && /Illegal/{print run, n; exit}' "$log" |
        grep -qx '1 1'
}

run() { # <format> <pedals> [attempt]
    local format="$1" pedals="$2" home="$work/home-$1-$2" out="$work/out-$1-$2" target
    mkdir -p "$home" "$out"
    if [ "$format" = VST3 ]; then
        target="$artefacts/VST3/Vellicor.vst3"
    else
        # JUCE 7.0.5's LV2 host ignores LV2_PATH: it finds bundles in ~/.lv2 by URI.
        mkdir -p "$home/.lv2"
        cp -r "$artefacts/LV2/Vellicor.lv2" "$home/.lv2/"
        target="$uri"
    fi
    local seed_args=() disabled_args=()
    [ -n "${VELLICOR_PLUGINVAL_SEED:-}" ] && seed_args=(--random-seed "$VELLICOR_PLUGINVAL_SEED")
    if [ "$format" = LV2 ]; then
        # JUCE 7.0.5's LV2 host (the validator's) learns a plug-in's parameter values only from the
        # plug-in's output in a processed block or from an open UI; "Plugin state restoration"
        # processes nothing between setStateInformation and reading the values back, so a plug-in
        # whose parameters are LV2 patch properties (every JUCE plug-in's) fails it unless a UI is
        # open (it passes in the default order, where the editor tests come first; run alone it
        # fails). The VST3 runs it; tests/StateTest.cpp and the host-thread test check
        # the restore itself, and the Ardour test checks an LV2 restore in a real host.
        printf '%s\n' "Plugin state restoration" >"$work/lv2-disabled"
        disabled_args=(--disabled-tests "$work/lv2-disabled")
    fi

    local start status=0
    start=$(date +%s)
    HOME="$home" VELLICOR_VIRTUAL_PEDALS="$pedals" xvfb-run -a "$pluginval" --strictness-level 10 \
        --repeat "$repeat" --randomise "${seed_args[@]}" "${disabled_args[@]}" --output-dir "$out" "$target" \
        >"$work/log-$format-$pedals" 2>&1 || status=$?
    local seed
    seed="$(grep -m1 -i "random seed" "$work/log-$format-$pedals" || true)"
    if [ "$status" -eq 0 ] && grep -q "SUCCESS" "$work/log-$format-$pedals"; then
        echo "pluginval $format, VELLICOR_VIRTUAL_PEDALS=$pedals: SUCCESS in $(( $(date +%s) - start )) s (${seed:-seed not printed})"
    elif [ "${3:-1}" -lt 3 ] && [ -z "${VELLICOR_PLUGINVAL_SEED:-}" ] &&
        is_validator_first_block_fault "$work/log-$format-$pedals"; then
        echo "pluginval $format, VELLICOR_VIRTUAL_PEDALS=$pedals: the validator's host allocated in its first block (${seed:-seed not printed}); again in another order"
        rm -rf "$home" "$out"
        run "$format" "$pedals" $(( ${3:-1} + 1 ))
    else
        echo "pluginval $format, VELLICOR_VIRTUAL_PEDALS=$pedals: FAILED (exit $status, ${seed:-seed not printed})"
        grep -n -i -B2 -A8 "FAILED\|!!!" "$work/log-$format-$pedals" | head -120 || tail -60 "$work/log-$format-$pedals"
        failures=$((failures + 1))
    fi
}

for format in VST3 LV2; do
    for pedals in 0 1; do
        run "$format" "$pedals"
    done
done

[ "$failures" -eq 0 ] || { echo "pluginval test FAILED: $failures of 4 runs"; exit 1; }
echo "pluginval test passed: VST3 and LV2, with and without a virtual pedal"
