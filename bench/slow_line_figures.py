#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Figures of one listening trial from a raw recording of the sink (44100 Hz,
stereo, 32-bit float): from the first sound on, the time silent, the pauses
(silences of 20 ms or more), the heard pieces between them and how many of
those were shorter than a second (scraps); and the silence after the last
sound to the recording's end (the tail), where a player that went quiet
for good shows.

  slow_line_figures.py RECORDING.raw
"""
import array
import sys

RATE = 44100
BLOCK = RATE // 100  # 10 ms
THRESHOLD = 0.01


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    samples = array.array("f")
    samples.frombytes(data[: len(data) // 8 * 8])
    frames = len(samples) // 2
    loud = []
    for start in range(0, frames - BLOCK + 1, BLOCK):
        chunk = samples[start * 2 : (start + BLOCK) * 2]
        loud.append(max(max(chunk), -min(chunk)) > THRESHOLD)
    if True not in loud:
        print("heard_s=0")
        return
    loud = loud[loud.index(True) :]
    tail = 0
    while not loud[-1]:
        loud.pop()
        tail += 1
    # Runs of 10 ms blocks; a silence of 20 ms or more is a pause, and
    # what lies between two pauses is one heard piece.
    pieces, pauses, piece, silence = [], [], 0, 0
    for value in loud + [False, False]:
        if value:
            piece += silence + 1
            silence = 0
            continue
        silence += 1
        if silence == 2:
            pieces.append(piece)
            piece = 0
        if silence >= 2 and value is False:
            pass
        if silence >= 2:
            if len(pauses) < len(pieces):
                pauses.append(0)
            pauses[-1] = silence
    pauses = pauses[:-1]  # the last closes the watch
    total = len(loud) / 100
    silent = loud.count(False) / 100
    inner = pieces[1:-1]
    print(
        f"watched_s={total:.1f} silent_s={silent:.1f} silent_share={silent / total:.2f} "
        f"pauses={len(pauses)} pauses_per_s={len(pauses) / total:.2f} "
        f"longest_pause_s={max(pauses, default=0) / 100:.2f} pieces={len(pieces)} "
        f"shortest_inner_piece_s={min(inner, default=0) / 100:.2f} "
        f"scraps_under_1s={sum(1 for p in inner if p < 100)} silent_tail_s={tail / 100:.1f}"
    )


if __name__ == "__main__":
    main(sys.argv[1])
