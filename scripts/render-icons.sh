#!/usr/bin/env bash
# Renders the program icon's PNGs (48 and 256 pixels) from its SVG; run after changing the SVG and
# commit the PNGs with it. Needs rsvg-convert (librsvg2-bin, installed by scripts/setup.sh --test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
icons="$root/packaging/icons"
command -v rsvg-convert >/dev/null || "$root/scripts/setup.sh" --test
for size in 48 256; do
  rsvg-convert -w "$size" -h "$size" "$icons/de.borvane.app7316.svg" -o "$icons/de.borvane.app7316-$size.png"
done
echo "rendered $icons/de.borvane.app7316-{48,256}.png"
