#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with ASan+UBSan) in build-fuzz/ and runs each one from its
# committed seed corpus for a bounded time. A crash, leak or sanitizer report fails the run and
# leaves the reproducer in build-fuzz/artifacts/.
#   scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
build="$root/build-fuzz"

CC=clang CXX=clang++ "$root/scripts/build.sh" "$build" -DVELLICOR_FUZZ=ON \
    -DVELLICOR_BUILD_PLUGIN=OFF -DVELLICOR_BUILD_TESTS=OFF -DVELLICOR_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo

mkdir -p "$build/artifacts"
status=0
for source in "$root"/fuzz/*/*Fuzz.cpp; do
    [ -e "$source" ] || continue
    name="$(basename "$source" .cpp)"
    area="$(basename "$(dirname "$source")")"
    corpus="$root/fuzz/$area/corpus/${name%Fuzz}"
    work="$build/corpus/$name"
    mkdir -p "$work"
    echo "== $name for $seconds s"
    if ! ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 "$work" "$corpus" 2>"$build/$name.log"; then
        tail -50 "$build/$name.log"
        status=1
    else
        grep -E "stat::number_of_executed_units|Done" "$build/$name.log" | tail -2 || true
    fi
done
exit $status
