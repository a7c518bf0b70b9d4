#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Reads raw float32 stereo at 44100 Hz (parec --raw) and prints the second of
# the first sample over 0.01 in either channel, and the longest silence
# after it in ms (stretches where both channels stay at or below 0.01), or
# "none" when nothing was heard.
import struct
import sys

data = open(sys.argv[1], "rb").read()
n = len(data) // 8
samples = struct.unpack("<%df" % (2 * n), data[: 8 * n])
first = None
longest = 0
run = 0
for i in range(n):
    loud = abs(samples[2 * i]) > 0.01 or abs(samples[2 * i + 1]) > 0.01
    if first is None:
        if loud:
            first = i
        continue
    run = 0 if loud else run + 1
    longest = max(longest, run)
if first is None:
    print("none")
else:
    print("%.3f %.1f" % (first / 44100.0, longest * 1000.0 / 44100.0))
