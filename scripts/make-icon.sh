#!/bin/sh
# Makes platform/windows/korvalin.ico, korvalin.exe's icon, from the clock drawn in
# platform/windows/korvalin-icon.svg: the sizes Windows shows, 16 to 48 pixels as bitmaps and
# 256 as PNG. The .ico is committed, so the build needs neither tool; run this after changing
# the drawing. Needs librsvg2-bin (rsvg-convert) and icoutils (icotool).
# Usage: scripts/make-icon.sh
set -eu
folder=$(cd "$(dirname "$0")/../platform/windows" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for size in 16 24 32 48 256; do
    rsvg-convert -w "$size" -h "$size" -o "$scratch/$size.png" "$folder/korvalin-icon.svg"
done
icotool -c -o "$folder/korvalin.ico" "$scratch/16.png" "$scratch/24.png" "$scratch/32.png" \
    "$scratch/48.png" -r "$scratch/256.png"
