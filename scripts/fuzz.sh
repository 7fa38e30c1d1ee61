#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with ASan+UBSan) in build-asan/, the tree of the ASan suite
# (scripts/sanitize.sh asan), and runs each one from its committed seed corpus for a bounded time.
# A crash, leak or sanitizer report fails the run and leaves the reproducer in build-asan/artifacts/.
#   scripts/fuzz.sh [seconds per target, default 30]
#   scripts/fuzz.sh --depth RUNS [Name...]
#       runs each target (or the named ones, e.g. StateRestoreFuzz) to RUNS executions with no
#       time limit, then merges what it grew into the committed seed corpus, keeping only inputs
#       that add coverage (libFuzzer's -merge=1). Counts go to build-asan/depth.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=""
if [ "${1:-}" = "--depth" ]; then
    runs="${2:?usage: fuzz.sh --depth RUNS [Name...]}"
    shift 2
    only=("$@")
else
    seconds="${1:-30}"
    only=()
fi
build="$root/build-asan"
# shellcheck source=scripts/trees.sh
. "$root/scripts/trees.sh"

# Only the fuzz targets: where the ASan suite was built first (the test command), nothing is left.
VELLICOR_TARGETS=vellicor_fuzz_targets CC=clang CXX=clang++ \
    "$root/scripts/build.sh" "$build" "${asan_tree_options[@]}"

mkdir -p "$build/artifacts"
status=0
for source in "$root"/fuzz/*/*Fuzz.cpp; do
    [ -e "$source" ] || continue
    name="$(basename "$source" .cpp)"
    if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then
        continue
    fi
    area="$(basename "$(dirname "$source")")"
    corpus="$root/fuzz/$area/corpus/${name%Fuzz}"
    work="$build/corpus/$name"
    mkdir -p "$work"
    if [ -n "$runs" ]; then
        # Hours beside other work: a starved process can sit in ASan's madvise for more than 10 s
        # on an input that replays in a tenth of a second, so a depth run allows a minute.
        limit=(-runs="$runs" -timeout=60)
        echo "== $name for $runs runs"
    else
        limit=(-max_total_time="$seconds" -timeout=10)
        echo "== $name for $seconds s"
    fi
    started=$(date +%s)
    if ! ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$build/fuzz/$name" "${limit[@]}" -rss_limit_mb=4096 \
        -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 "$work" "$corpus" 2>"$build/$name.log"; then
        tail -50 "$build/$name.log"
        status=1
    else
        grep -E "stat::number_of_executed_units|Done" "$build/$name.log" | tail -2 || true
        if [ -n "$runs" ]; then
            executed="$(grep -oE "stat::number_of_executed_units: *[0-9]+" "$build/$name.log" | grep -oE "[0-9]+$" | tail -1)"
            before="$(ls "$corpus" | wc -l)"
            "$build/fuzz/$name" -merge=1 "$corpus" "$work" >"$build/$name.merge.log" 2>&1
            echo "$name: $executed executions in $(( $(date +%s) - started )) s; corpus $before -> $(ls "$corpus" | wc -l) inputs" \
                | tee -a "$build/depth.txt"
        fi
    fi
done
exit $status
