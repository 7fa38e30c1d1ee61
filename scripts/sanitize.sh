#!/usr/bin/env bash
# Builds the core and the test suites with clang under a sanitizer and runs them.
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   scripts/sanitize.sh tsan   ThreadSanitizer (build-tsan/)
#   scripts/sanitize.sh all    both
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
which="${1:-all}"

run_tree() { # name, cmake option
    local name="$1" option="$2" build="$root/build-$1"
    local start
    start=$(date +%s)
    CC=clang CXX=clang++ "$root/scripts/build.sh" "$build" -D"$option"=ON \
        -DVELLICOR_BUILD_PLUGIN=OFF -DVELLICOR_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
    echo "$name build: $(( $(date +%s) - start )) s"

    start=$(date +%s)
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
        ctest --test-dir "$build" --output-on-failure
    echo "$name suite: $(( $(date +%s) - start )) s"
}

case "$which" in
    asan) run_tree asan VELLICOR_ASAN ;;
    tsan) run_tree tsan VELLICOR_TSAN ;;
    all)
        run_tree asan VELLICOR_ASAN
        run_tree tsan VELLICOR_TSAN
        ;;
    *) echo "usage: sanitize.sh asan|tsan|all"; exit 2 ;;
esac
