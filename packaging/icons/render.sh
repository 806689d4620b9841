#!/usr/bin/env bash
# Draws packaging/tk4d9p.svg at the fixed sizes the window and the package use (TK_ICON_SIZES in
# the top CMakeLists.txt). Run it after changing the SVG or the sizes (needs rsvg-convert, from
# librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
sizes=$(sed -n 's/^set(TK_ICON_SIZES \(.*\))$/\1/p' ../../CMakeLists.txt)
[ -n "$sizes" ] || { echo "render.sh: no TK_ICON_SIZES in CMakeLists.txt" >&2; exit 1; }
for size in $sizes; do
  rsvg-convert -w "$size" -h "$size" ../tk4d9p.svg -o "tk4d9p-$size.png"
done
