#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the demo station's programme: 64 s of generated music (a pad, a bass
# line and an arpeggiated melody over an eight-chord progression, two seconds
# per chord), which the feeds loop for ever. Usage: make-programme.sh OUT.wav
#
# Everything is one ffmpeg aevalsrc expression per channel. Notes are MIDI
# numbers turned into Hz by 440*2^((n-69)/12). Scratch slots of the expression:
#   0 chord index 0..7     1 root note        2 third (3 minor, 4 major)
#   3 time in the chord    4 pad envelope     5 eighth within the chord
#   6 time in the eighth   7 melody note      8 melody envelope
#   9 section (0..3, one per 16 s), varies the melody
set -euo pipefail
out="${1:?usage: make-programme.sh OUT.wav}"

hz() { printf '440*pow(2,((%s)-69)/12)' "$1"; }

# C Am F G Em Am Dm G, with the bass an octave or two below.
common="st(0,mod(floor(t/2),8));\
st(1,if(eq(ld(0),0),60,if(eq(ld(0),1),57,if(eq(ld(0),2),53,if(eq(ld(0),3),55,\
if(eq(ld(0),4),52,if(eq(ld(0),5),57,if(eq(ld(0),6),50,55))))))));\
st(2,4-eq(ld(0),1)-eq(ld(0),4)-eq(ld(0),5)-eq(ld(0),6));\
st(3,mod(t,2));\
st(4,min(1,ld(3)/0.04)*exp(-0.9*ld(3))*min(1,(2-ld(3))/0.06));\
st(5,floor(ld(3)*4));\
st(6,mod(ld(3),0.25));\
st(9,mod(floor(t/16),4));\
st(7,ld(1)+12+if(eq(ld(5),0),0,if(eq(ld(5),1),ld(2),if(eq(ld(5),2),7,if(eq(ld(5),3),12,\
if(eq(ld(5),4),7+12*eq(ld(9),2),if(eq(ld(5),5),ld(2)+12*gte(ld(9),2),if(eq(ld(5),6),7,ld(2)))))))));\
st(8,min(1,ld(6)/0.006)*exp(-9*ld(6))*min(1,(0.25-ld(6))/0.01)*if(eq(ld(9),1),1-0.7*mod(ld(5),2),1));"

bass="0.20*min(1,ld(3)/0.02)*exp(-1.6*ld(3))*min(1,(2-ld(3))/0.05)*(sin(2*PI*$(hz 'ld(1)-24')*t)+0.3*sin(4*PI*$(hz 'ld(1)-24')*t))"
pad_root="ld(4)*0.10*sin(2*PI*$(hz 'ld(1)')*t)"
pad_third="ld(4)*0.08*sin(2*PI*$(hz 'ld(1)+ld(2)')*t)"
pad_fifth="ld(4)*0.08*sin(2*PI*$(hz 'ld(1)+7')*t)"
melody="ld(8)*(0.16*sin(2*PI*$(hz 'ld(7)')*t)+0.04*sin(4*PI*$(hz 'ld(7)')*t))"

# A little stereo spread: root and a quiet melody on the left, fifth and the
# full melody on the right, bass and third in the middle.
left="$common $bass+$pad_root*1.3+$pad_third+$pad_fifth*0.6+$melody*0.55"
right="$common $bass+$pad_root*0.6+$pad_third+$pad_fifth*1.3+$melody"

ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "aevalsrc=exprs='${left}|${right}':sample_rate=44100:channel_layout=stereo:duration=64" \
    -af "aecho=0.8:0.6:180|260:0.22|0.16,volume=2.4,alimiter=limit=0.9" \
    -c:a pcm_s16le "$out"
