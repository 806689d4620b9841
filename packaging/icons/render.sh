#!/usr/bin/env bash
# Draws packaging/tk4d9p.svg at the fixed sizes the window and the package use. Run it after
# changing the SVG (needs rsvg-convert, from librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" ../tk4d9p.svg -o "tk4d9p-$size.png"
done
