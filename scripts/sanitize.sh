#!/usr/bin/env bash
# Builds the core and the test suites with clang under a sanitizer and runs them.
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/, which
#                              also holds the fuzz targets: scripts/fuzz.sh uses the same tree)
#   scripts/sanitize.sh tsan   ThreadSanitizer (build-tsan/)
#   scripts/sanitize.sh all    both
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
which="${1:-all}"
# shellcheck source=scripts/trees.sh
. "$root/scripts/trees.sh"

# The SpeedControl cases drive the stream in the clock-bridge simulator's virtual time on one
# thread: ThreadSanitizer has nothing to watch there, and their minutes of simulated streaming are
# pure computation, many times slower under its instrumentation. They run in the Release and ASan
# suites; every test with threads runs under TSan.
asan_suite_args=()
tsan_suite_args=(-E '^SpeedControl\.')

run_tree() { # name, ctest arguments (an array's name), cmake options...
    local name="$1" build="$root/build-$1"
    local -n suite_args="$2"
    shift 2
    local start
    start=$(date +%s)
    CC=clang CXX=clang++ "$root/scripts/build.sh" "$build" "$@"
    echo "$name build: $(( $(date +%s) - start )) s"

    start=$(date +%s)
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
        ctest --test-dir "$build" --output-on-failure "${suite_args[@]}"
    echo "$name suite: $(( $(date +%s) - start )) s"
}

case "$which" in
    asan) run_tree asan asan_suite_args "${asan_tree_options[@]}" ;;
    tsan) run_tree tsan tsan_suite_args "${tsan_tree_options[@]}" ;;
    all)
        run_tree asan asan_suite_args "${asan_tree_options[@]}"
        run_tree tsan tsan_suite_args "${tsan_tree_options[@]}"
        ;;
    *) echo "usage: sanitize.sh asan|tsan|all"; exit 2 ;;
esac
