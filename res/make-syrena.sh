#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes syrena.mp3, the alarm: a wailing siren that sweeps from 500 Hz up to
# 1000 Hz and back down in three seconds, made to loop without a click.
#
# A linear sweep of 1.5 s between 500 and 1000 Hz spans 1125 whole cycles, so
# each half ends where the next begins (sweeps named with ":" are linear in
# SoX; "-" would be exponential and end mid-cycle). LAME records its encoder
# delay and padding in the file, and libsndfile's MP3 decoder drops them, so a
# copy is exactly 132300 samples long. No dither, so the result is repeatable.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sox -D -n -r 44100 -c 1 -b 16 "$tmp/up.wav" synth 1.5 sine 500:1000
sox -D -n -r 44100 -c 1 -b 16 "$tmp/down.wav" synth 1.5 sine 1000:500
sox -D "$tmp/up.wav" "$tmp/down.wav" "$tmp/siren.wav"
lame --quiet --noreplaygain -b 96 "$tmp/siren.wav" syrena.mp3
