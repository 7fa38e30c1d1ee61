#!/bin/sh
# Writes docs/artwork/*.png: the six panel variants and the widget state sheets,
# composed from the rendered pictures in Resources/Images as the editor places them.
#
# Needs: python3 (standard library only) and rsvg-convert (Debian: librsvg2-bin).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/docs/artwork"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$root/scripts/artwork-fonts.sh"

python3 "$root/scripts/artwork-preview.py" "$root/Resources/Images" "$work"
mkdir -p "$out"
while read -r name; do
    rsvg-convert -o "$out/$name.png" "$work/$name.svg"
    echo "wrote docs/artwork/$name.png"
done < "$work/list.txt"
