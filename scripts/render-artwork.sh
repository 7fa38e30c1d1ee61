#!/bin/sh
# Regenerates the SVG sources and renders every editor picture at normal and
# double resolution into Resources/Images (NAME.png and NAME2x.png).
#
# Needs: python3 (standard library only) and rsvg-convert (Debian: librsvg2-bin).
# Text is set with the committed fonts only (artwork-fonts.sh).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
src="$root/Resources/Artwork"
out="$root/Resources/Images"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v rsvg-convert >/dev/null || { echo "rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }

. "$root/scripts/artwork-fonts.sh"

python3 "$root/scripts/artwork-generate.py" "$src"
mkdir -p "$out"

grep -v '^#' "$src/manifest.txt" | while read -r name w1 h1 w2 h2 mode; do
    rsvg-convert -w "$w1" -h "$h1" -o "$work/$name.png" "$src/$name.svg"
    python3 "$root/scripts/artwork-png.py" normalise "$work/$name.png" "$out/$name.png" "$w1" "$h1" "$mode"
    if [ "$w2" -ne 0 ]; then
        rsvg-convert -w "$w2" -h "$h2" -o "$work/${name}2x.png" "$src/$name.svg"
        python3 "$root/scripts/artwork-png.py" normalise "$work/${name}2x.png" "$out/${name}2x.png" "$w2" "$h2" "$mode"
    fi
    echo "rendered $name"
done
