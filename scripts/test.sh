#!/usr/bin/env bash
# Runs every test: installs what is needed, builds the Release tree (plug-in, tests, benchmarks,
# tools), runs the whole suite including the real-host tests and the plug-in validator (CTest
# host.pluginval: skipped, and passing, without ../shared/tools/pluginval), then the suite under
# the sanitizers, then every fuzz target for a bounded time.
#
# VELLICOR_SKIP_SANITIZERS=1 skips the sanitizer trees and VELLICOR_SKIP_FUZZ=1 the bounded fuzzing
# runs (for a quicker local run).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
# Every tree this command builds fails on a compiler warning.
export VELLICOR_WARNINGS_AS_ERRORS=1
"$root/scripts/check-format.sh"

start=$(date +%s)
"$root/scripts/build.sh" "$root/build"
echo "Release build: $(( $(date +%s) - start )) s"

start=$(date +%s)
# Serial on purpose: timer-driven tests keep their margins on a loaded 2-core machine.
ctest --test-dir "$root/build" --output-on-failure
echo "Release suite: $(( $(date +%s) - start )) s"

if [ "${VELLICOR_SKIP_SANITIZERS:-0}" != "1" ]; then
    "$root/scripts/sanitize.sh" all
fi

if [ "${VELLICOR_SKIP_FUZZ:-0}" != "1" ] && compgen -G "$root/fuzz/*/*Fuzz.cpp" >/dev/null; then
    start=$(date +%s)
    "$root/scripts/fuzz.sh" "${VELLICOR_FUZZ_SECONDS:-30}"
    echo "Fuzzing: $(( $(date +%s) - start )) s"
fi
