#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sound_file_inputs/, the first inputs of sound_file_fuzz: a cut of the shipped siren, the
# MP3 kinds that tests/platform/sound/mp3_kinds_test.cpp plays, MPEG layer II, MP3 behind bytes
# that are not MPEG, and the other formats libsndfile reads, each a fraction of a second of tone.
# Each input ends with one more byte, which the fuzzer takes to choose the sizes of its reads (and,
# at 0xFF, a file repeated past 1 MiB). The Ogg and AIFF inputs come out a little different
# each time (a stream serial number, a time stamp). The files named found_* are inputs with which the
# fuzzer found a fault, kept as they were; this script leaves them.
# Needs sox (with its MP2 and sndfile formats) and lame.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/sound_file_inputs"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# input NAME BYTE FILE: FILE and the byte given in octal.
input() {
    { cat "$3"; printf "\\$2"; } >"$out/$1"
}
tone() { # tone FILE RATE CHANNELS SECONDS [sox output options...]
    file=$1 rate=$2 channels=$3 seconds=$4
    shift 4
    sox -V1 -D -n -r "$rate" -c "$channels" -b 16 "$@" "$file" synth "$seconds" sine 441 vol 0.5
}

# The shipped siren: its Info header and the first few dozen frames.
head -c 6000 "$here/../../res/syrena.mp3" >"$tmp/syrena_cut.mp3"
input syrena_cut.mp3 011 "$tmp/syrena_cut.mp3"

# MP3s as lame makes them (the rows of the MP3 kinds table), 0.2 s each.
mp3() { # mp3 NAME BYTE RATE CHANNELS LAME-SETTINGS...
    name=$1 byte=$2 rate=$3 channels=$4
    shift 4
    tone "$tmp/$name.wav" "$rate" "$channels" 0.2
    lame --quiet --noreplaygain "$@" "$tmp/$name.wav" "$tmp/$name.mp3"
    input "$name.mp3" "$byte" "$tmp/$name.mp3"
}
mp3 cbr_128_mono 000 44100 1 -b 128
mp3 cbr_320_stereo_48k 022 48000 2 -b 320
mp3 vbr_v2_xing 033 44100 1 -V 2
mp3 vbr_without_xing 044 44100 1 -V 2 -t
mp3 cbr_without_xing_long 377 44100 2 -b 160 -t # 0xFF: played as a long file
mp3 mpeg2_22k_vbr 055 22050 2 -V 4
mp3 mpeg25_8k_mono 066 8000 1 -b 32
mp3 mpeg25_8k_8kbps_too_small_for_header 077 8000 1 -b 8 -t
mp3 id3v1 001 44100 1 -b 128 --id3v1-only --tt Syrena
# A 1x1 PNG, embedded as the cover.
printf '\211PNG\r\n\032\n\0\0\0\rIHDR\0\0\0\001\0\0\0\001\010\006\0\0\0\037\025\304\211\0\0\0\nIDAT' >"$tmp/cover.png"
printf 'x\234c\0\001\0\0\005\0\001\r\n-\264\0\0\0\0IEND\256B`\202' >>"$tmp/cover.png"
mp3 id3v2_with_cover 012 44100 2 -b 128 --add-id3v2 --tt Syrena --ti "$tmp/cover.png"
# An APEv2 tag appended: header, one item (Title=Syrena), footer.
tone "$tmp/ape.wav" 44100 1 0.2
lame --quiet --noreplaygain -b 128 "$tmp/ape.wav" "$tmp/ape.mp3"
ape_frame() { # the 32 bytes of a header (240) or footer (200) of a tag of 52 bytes with one item
    printf 'APETAGEX\320\007\0\0\064\0\0\0\001\0\0\0\0\0\0\'"$1"'\0\0\0\0\0\0\0\0'
}
{ cat "$tmp/ape.mp3"; ape_frame 240; printf '\006\0\0\0\0\0\0\0Title\0Syrena'; ape_frame 200; } >"$tmp/ape_tag.mp3"
input ape_tag.mp3 023 "$tmp/ape_tag.mp3"
# MP3 behind bytes that are not MPEG: refused, as neither the sniffing nor libsndfile finds it.
{ printf '\0\0\0\0'; cat "$tmp/cbr_128_mono.mp3"; } >"$tmp/mp3_after_zeros"
input mp3_after_zeros 034 "$tmp/mp3_after_zeros"
# MPEG layer II.
tone "$tmp/layer2.mp2" 32000 1 0.2 -C 64
input layer2.mp2 045 "$tmp/layer2.mp2"

# What libsndfile reads: 0.05 s at 8 kHz in each container and coding.
sndfile() { # sndfile NAME BYTE CHANNELS [sox output options...]
    name=$1 byte=$2 channels=$3
    shift 3
    tone "$tmp/$name" 8000 "$channels" 0.05 "$@"
    input "$name" "$byte" "$tmp/$name"
}
sndfile pcm16.wav 000 1
sndfile float_stereo.wav 013 2 -e floating-point -b 32
sndfile ima_adpcm.wav 024 1 -e ima-adpcm -b 4
sndfile ms_adpcm.wav 035 1 -e ms-adpcm -b 4
sndfile gsm.wav 046 1 -e gsm-full-rate
sndfile ulaw.au 057 1 -e u-law -b 8
sndfile pcm24.aiff 060 2 -b 24
sndfile tone.flac 071 1
sndfile tone.ogg 002 1 -C 0
sndfile tone.caf 014 1
sndfile tone.w64 025 1
sndfile tone.voc 036 1
sndfile tone.sph 047 1 -t nist
sndfile tone.8svx 050 1 -b 8
sndfile tone.sf 061 1 -t ircam
