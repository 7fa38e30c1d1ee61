#!/usr/bin/env bash
# The clock bridge over the goals' full 8 hours, on a sample small enough for one sitting (about
# 22 minutes with 14 jobs): the pairs users run most and the corners, at 48 and 96 kHz, every class
# the data script runs but Small, every kind of drift. One raw simulator output per rate and kind of
# drift under docs/clock-bridge/eight-hours/ (docs/clock-bridge.md, "Eight hours", quotes them).
#
#   scripts/clock-bridge-8h.sh [--build DIR] [--jobs N] [--out DIR]
#
# The output is the same byte for byte on any machine and for any --jobs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/build"
jobs=8
out="$root/docs/clock-bridge/eight-hours"
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift ;;
        --jobs) jobs="$2"; shift ;;
        --out) out="$2"; shift ;;
        -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done
sim="$build/tools/vellicor_clock_bridge_sim"
[ -x "$sim" ] || { echo "no simulator at $sim: build it first (docs/clock-bridge.md)" >&2; exit 1; }
mkdir -p "$out"

blocks=32x8,256x8,1024x8,2048x8,512x512,2048x2048,v1024x8
for rate in 48000 96000; do
    for group in constant step wander; do
        case "$group" in
            constant) args="--change none --drift 500,-500" ;;
            step) args="--change step --drift 450,-450 --step-at 3600" ;;
            wander) args="--change wander --drift 470,-470" ;;
        esac
        echo "eight hours: $rate Hz, $group" >&2
        # shellcheck disable=SC2086
        nice -n 19 "$sim" --hours 8 --rate "$rate" --class default,medium,minimal --blocks "$blocks" \
            --jobs "$jobs" --jitter 20 $args >"$out/$rate-$group.md"
    done
done
