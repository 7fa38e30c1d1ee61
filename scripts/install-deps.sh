#!/usr/bin/env bash
# Installs the Debian 12 packages Vellicor needs. Idempotent: packages already present are skipped
# without touching the network.
#
#   scripts/install-deps.sh run    building and running the plug-in (scripts/run.sh)
#   scripts/install-deps.sh        everything, testing included (scripts/test.sh, CI)
set -euo pipefail

run_packages=(
    # toolchain
    build-essential cmake pkg-config ccache
    # JUCE from Debian, and the system libraries Debian's JUCE expects us to link
    juce-modules-source
    libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev
    libpng-dev libjpeg-dev zlib1g-dev libflac-dev libvorbis-dev libogg-dev
    # a virtual display for the Standalone app on a headless machine
    xvfb xauth
    # the certificate authorities the online update check trusts
    ca-certificates
)

test_packages=(
    # the sanitizer and fuzzing builds, and the format check
    clang libclang-rt-14-dev clang-format
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # real hosts for the host-in-the-loop test
    jackd2 jack-tools jalv lilv-utils ardour
    # the stack of a host that aborted (whose code it was: the Ardour export test)
    gdb
    # the resamplers the resampling ring is measured against (benchmarks: speed and quality)
    libzita-resampler-dev libsamplerate0-dev libsoxr-dev
    # driving and capturing the editor's real windows (Standalone app, jalv.gtk3)
    xdotool imagemagick x11-utils
    # a loopback HTTPS server and a test certificate authority for the online-update tests
    python3 openssl
)

packages=("${run_packages[@]}")
case "${1:-all}" in
    run) ;;
    all) packages+=("${test_packages[@]}") ;;
    *) echo "usage: $0 [run]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
# jackd2 asks about real-time priority at install time; answer it without a terminal.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
