#!/usr/bin/env bash
# Draws the window icon (a neon lantern on a dark tile) once at 1024 px and
# writes the seven square RGBA sizes the window shell embeds. Run it again
# only to change the artwork; the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT

convert -size 1024x1024 xc:none \
  -fill '#14061f' -draw 'roundrectangle 40,40 984,984 180,180' \
  \( -size 1024x1024 xc:none -fill none -stroke '#ff3df2' -strokewidth 46 \
     -draw 'roundrectangle 352,300 672,812 90,90' \
     -draw 'line 512,300 512,210' \
     -draw 'arc 432,130 592,290 180,360' \
     -draw 'line 312,812 712,812' \
     -blur 0x26 \) -composite \
  -fill none -stroke '#ff9df8' -strokewidth 30 \
  -draw 'roundrectangle 352,300 672,812 90,90' \
  -draw 'line 512,300 512,210' \
  -draw 'arc 432,130 592,290 180,360' \
  -draw 'line 312,812 712,812' \
  \( -size 1024x1024 xc:none -fill '#35e8ff' -stroke none \
     -draw 'ellipse 512,560 70,120 0,360' -blur 0x40 \) -composite \
  -fill '#d8fbff' -stroke none -draw 'ellipse 512,575 34,70 0,360' \
  "$master"

for size in 16 24 32 48 64 128 256; do
  convert "$master" -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:color-type=6 "PNG32:icon-${size}.png"
done
