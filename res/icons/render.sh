#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the application icon at the sizes the program and the desktop use.
# Needs rsvg-convert (librsvg2-bin); the PNGs are committed, so only a changed SVG needs this.
set -eu
cd "$(dirname "$0")"
for size in 16 32 48; do
    rsvg-convert --width "$size" --height "$size" --background-color white czasomierzak.svg -o "czasomierzak-$size.png"
done
