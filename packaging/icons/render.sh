#!/usr/bin/env bash
# Renders the PNG sizes of the icon from velunar.svg (needs rsvg-convert, Debian's librsvg2-bin).
# The PNGs are kept in the tree, so a build does not need the renderer.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" velunar.svg -o "velunar-$size.png"
done
