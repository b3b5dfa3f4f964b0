#!/usr/bin/env bash
# Renders the PNG and ICO files of the brand from the SVG sources in this folder. Run it by hand
# after changing a drawing and commit the results; the build only embeds what is committed.
# Needs: librsvg2-bin (rsvg-convert) and icoutils (icotool).
set -euo pipefail
cd "$(dirname "$0")"

rsvg-convert -w 32 -h 32 quindra-favicon.svg -o quindra-favicon-32.png
for n in 16 32 48 64 128 256 512; do
  rsvg-convert -w "$n" -h "$n" quindra-icon.svg -o "quindra-icon-$n.png"
done
# The icon's corners are transparent already; the "-transparent" names are kept for old links.
for n in 128 256 512; do
  cp "quindra-icon-$n.png" "quindra-icon-$n-transparent.png"
done
icotool -c -o quindra-icon.ico quindra-icon-16.png quindra-icon-32.png quindra-icon-48.png \
  quindra-icon-64.png -r quindra-icon-128.png -r quindra-icon-256.png
rsvg-convert quindra-logo-horizontal.svg -o quindra-logo-horizontal.png
rsvg-convert quindra-logo-horizontal-light.svg -o quindra-logo-horizontal-light.png
