#!/usr/bin/env bash
# Configures and builds one tree. Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
# VELLICOR_TARGETS="a b" builds only those targets (and what they need).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true

jobs="${VELLICOR_JOBS:-$(nproc)}"
# ccache sees paths relative to the clone, so another clone of the project reuses the same cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
# VELLICOR_WARNINGS_AS_ERRORS=1 (set by the test command) makes any compiler warning fail the build.
werror=OFF
[ "${VELLICOR_WARNINGS_AS_ERRORS:-0}" = "1" ] && werror=ON
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELLICOR_WARNINGS_AS_ERRORS="$werror" "$@"
targets=()
for t in ${VELLICOR_TARGETS:-}; do
    targets+=(--target "$t")
done
cmake --build "$build" -j"$jobs" "${targets[@]}"
