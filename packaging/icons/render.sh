#!/usr/bin/env bash
# Draws the icons from their SVGs, for the files committed beside them. Run it after changing
# an SVG or the sizes (needs rsvg-convert from librsvg2-bin, icotool from icoutils and
# ImageMagick's convert).
# - packaging/tk4d9p.svg, the tool's icon, at the fixed sizes the window and the package use
#   (TK_ICON_SIZES in the top CMakeLists.txt);
# - packaging/tk4d9p-sim.svg, the simulator's icon (the tool's drawing in other colours, so
#   that the two Start-menu entries are told apart), as packaging/windows/tk4d9p-sim.ico;
# - the installer's finish-page picture (packaging/windows/finish.bmp, 164 x 314 as the
#   wizard shows it): the tool's icon on light grey.
set -euo pipefail
cd "$(dirname "$0")"
sizes=$(sed -n 's/^set(TK_ICON_SIZES \(.*\))$/\1/p' ../../CMakeLists.txt)
[ -n "$sizes" ] || { echo "render.sh: no TK_ICON_SIZES in CMakeLists.txt" >&2; exit 1; }
for size in $sizes; do
  rsvg-convert -w "$size" -h "$size" ../tk4d9p.svg -o "tk4d9p-$size.png"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The sizes Windows shows an icon at; 256 is stored as PNG, as Windows expects it.
for size in 16 24 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" ../tk4d9p-sim.svg -o "$tmp/sim-$size.png"
done
icotool -c -o ../windows/tk4d9p-sim.ico "$tmp"/sim-{16,24,32,48,64}.png -r "$tmp/sim-256.png"

convert -size 164x314 xc:'#ececec' tk4d9p-128.png -gravity center -geometry +0-40 -composite \
  -type TrueColor BMP3:../windows/finish.bmp
