#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The delay behind the live station, read from a time code in the source.

The source (bench/live_delay.sh) plays a tone whose pitch names the second
of the programme: in second n after the encoder's start (wall-clock epoch
SOURCE_T0) the tone is 300 Hz * 2^((n mod 60) / 12), sixty semitones. A
listener that hears the step into pitch k at wall-clock time P heard the
start of a second the source made at SOURCE_T0 + n with n = k (mod 60):
its delay behind the live station is P - SOURCE_T0 - n, taking the n that
puts it between -5 s and 55 s.

  live_delay_figures.py record SINK OUT       records SINK's monitor into
                                              OUT.raw (44100 Hz, stereo,
                                              float) and, on SIGTERM, the
                                              epoch of its first frame into
                                              OUT.t0
  live_delay_figures.py analyse OUT SOURCE_T0 EVENTS
                                              figures of one player:
                                              EVENTS holds lines "NAME START
                                              END" (epoch seconds) of the
                                              faults; the fresh start's delay
                                              is the median over the 15 s
                                              before the first fault
  live_delay_figures.py first RAW SOURCE_T0 ANSWERED
                                              how old the first second of a
                                              listener's bytes (RAW: decoded,
                                              44100 Hz stereo float) was when
                                              the server answered it at epoch
                                              ANSWERED
  live_delay_figures.py span OUT SOURCE_T0    the delay of one player with
                                              no fault: over the first and
                                              the last 10 s of the time code
                                              heard (medians), and the most
"""
import signal
import subprocess
import sys
import time

RATE = 44100
BASE_HZ = 300.0
STEPS = 60
AUDIBLE = 0.01
WINDOW = 4096  # 93 ms: semitones 18 Hz apart at 300 Hz stay distinct
HOP = RATE // 100
BLOCK = RATE // 100  # 10 ms blocks for silence
SETTLE_S = 10.0  # after a fault, the delay counted as "after" from here on
GOAL_S = 1.0
SPAN_S = 10.0


def record(sink, out):
    """Frame times: the null sink runs in real time and blocks reach us
    late when we are kept from running, never early, so the first frame's
    epoch is the earliest (read time - frames so far / RATE) seen."""
    parec = subprocess.Popen(
        ["parec", f"--device={sink}.monitor", "--raw", "--format=float32le",
         f"--rate={RATE}", "--channels=2", "--latency-msec=20"],
        stdout=subprocess.PIPE)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    t0 = None
    frames = 0
    with open(out + ".raw", "wb") as raw:
        while not stop:
            try:
                chunk = parec.stdout.read1(65536)
            except InterruptedError:
                continue
            if not chunk:
                break
            now = time.time()
            raw.write(chunk)
            frames += len(chunk) // 8
            start = now - frames / RATE
            t0 = start if t0 is None else min(t0, start)
    parec.terminate()
    parec.wait()
    with open(out + ".t0", "w") as f:
        f.write(f"{t0 if t0 is not None else 0:.6f}\n")


def load(out):
    import numpy as np
    data = np.fromfile(out + ".raw", dtype=np.float32)
    data = data[: len(data) // 2 * 2].reshape(-1, 2)
    with open(out + ".t0") as f:
        t0 = float(f.read())
    return data, t0


def silences(data, t0):
    """Silent stretches of 20 ms or more, as (start, end) epochs."""
    import numpy as np
    n = len(data) // BLOCK
    peak = np.abs(data[: n * BLOCK]).reshape(n, BLOCK * 2).max(axis=1)
    quiet = peak < AUDIBLE
    out = []
    i = 0
    while i < n:
        if quiet[i]:
            j = i
            while j < n and quiet[j]:
                j += 1
            if j - i >= 2:
                out.append((t0 + i * BLOCK / RATE, t0 + j * BLOCK / RATE))
            i = j
        else:
            i += 1
    return out


def steps(data, t0, source_t0):
    """(play epoch, delay) at each step of the time code heard."""
    import numpy as np
    mono = data.mean(axis=1)
    count = (len(mono) - WINDOW) // HOP
    if count <= 0:
        return []
    hann = np.hanning(WINDOW).astype(np.float32)
    idx = np.arange(WINDOW)[None, :] + HOP * np.arange(count)[:, None]
    labels = np.full(count, -1)
    lo, hi = int(250 * WINDOW / RATE), int(10000 * WINDOW / RATE)
    for first in range(0, count, 2000):
        frames = mono[idx[first:first + 2000]] * hann
        spectrum = np.abs(np.fft.rfft(frames, axis=1))[:, lo:hi]
        peak = spectrum.argmax(axis=1)
        rows = np.arange(len(peak))
        a = spectrum[rows, np.clip(peak - 1, 0, spectrum.shape[1] - 1)]
        b = spectrum[rows, peak]
        c = spectrum[rows, np.clip(peak + 1, 0, spectrum.shape[1] - 1)]
        curve = a - 2 * b + c
        safe = np.where(np.abs(curve) > 1e-12, curve, 1.0)
        shift = np.where(np.abs(curve) > 1e-12, 0.5 * (a - c) / safe, 0.0)
        hz = (peak + lo + shift) * RATE / WINDOW
        semis = 12 * np.log2(np.maximum(hz, 1.0) / BASE_HZ)
        k = np.rint(semis)
        loud = np.abs(frames).max(axis=1) > AUDIBLE * 5
        good = loud & (np.abs(semis - k) < 0.3) & (k >= 0) & (k < STEPS)
        labels[first:first + len(peak)] = np.where(good, k, -1)
    out = []
    last = None
    for i in range(count):
        if labels[i] < 0:
            continue
        if last is not None and i - last <= 3 and labels[i] == (labels[last] + 1) % STEPS:
            play = t0 + ((last + i) / 2 * HOP + WINDOW / 2) / RATE
            since = play - source_t0
            n = labels[i] + STEPS * round((since - labels[i] - 25) / STEPS)
            out.append((play, since - n))
        last = i
    return out


def median(values):
    values = sorted(values)
    if not values:
        return None
    m = len(values) // 2
    return values[m] if len(values) % 2 else (values[m - 1] + values[m]) / 2


def fmt(v):
    return "-" if v is None else f"{v:.2f}"


def analyse(out, source_t0, events_path):
    data, t0 = load(out)
    source_t0 = float(source_t0)
    events = []
    with open(events_path) as f:
        for line in f:
            name, start, end = line.split()
            events.append((name, float(start), float(end)))
    quiet = silences(data, t0)
    found = steps(data, t0, source_t0)
    end_of_recording = t0 + len(data) / RATE
    first_fault = events[0][1] if events else end_of_recording
    fresh = median([d for p, d in found if first_fault - 15 <= p < first_fault])
    print(f"fresh_delay_s={fmt(fresh)}")
    for n, (name, start, end) in enumerate(events):
        until = events[n + 1][1] if n + 1 < len(events) else end_of_recording
        before = median([d for p, d in found if start - 10 <= p < start])
        after = median([d for p, d in found if end + SETTLE_S <= p < until])
        silent = sum(max(0.0, min(b, until) - max(a, start)) for a, b in quiet)
        longest = max([min(b, until) - max(a, start) for a, b in quiet if b > start and a < until] or [0.0])
        # Back at the live edge: the first step from which every later one
        # before the next fault is within the goal of the fresh start's.
        back = None
        late = [(p, d) for p, d in found if end <= p < until]
        if fresh is not None:
            for i, (p, d) in enumerate(late):
                if all(abs(x - fresh) <= GOAL_S for _, x in late[i:]):
                    back = p - end
                    break
        # Heard after the fault, before joining again: seconds of sound
        # whose delay was more than the goal behind the fresh start's.
        stale = 0 if fresh is None else sum(1 for p, d in late if d > fresh + GOAL_S
                                            and (back is None or p < end + back))
        print(f"{name}: before_s={fmt(before)} after_s={fmt(after)} "
              f"after_minus_fresh_s={fmt(None if after is None or fresh is None else after - fresh)} "
              f"silent_s={silent:.1f} longest_silence_s={longest:.1f} "
              f"stale_seconds_heard={stale} back_within_1s_after_s={fmt(back)}")


def first(raw, source_t0, answered):
    import numpy as np
    data = np.fromfile(raw, dtype=np.float32)
    data = data[: len(data) // 2 * 2].reshape(-1, 2)
    since = float(answered) - float(source_t0)
    found = steps(data, 0.0, 0.0)
    if not found:
        print("first_bytes_age_s=- (no time code heard)")
        return
    # The first step heard at position p of the bytes began programme
    # second n (known mod 60): the bytes begin at n - p, taken nearest to
    # the moment of the answer.
    p, d = found[0]
    begin = (round(p - d) % STEPS) - p
    begin += STEPS * round((since - begin) / STEPS)
    print(f"first_bytes_age_s={since - begin:.1f} received_s={len(data) / RATE:.1f}")


def span(out, source_t0):
    """How far behind a player started and how far it had fallen by the
    end, as on a line too slow for the stream: delays heard in the first
    and the last SPAN_S seconds of the time code."""
    data, t0 = load(out)
    found = steps(data, t0, float(source_t0))
    if not found:
        print("delay_first_s=- delay_last_s=- delay_most_s=- steps_heard=0")
        return
    first_p, last_p = found[0][0], found[-1][0]
    early = median([d for p, d in found if p < first_p + SPAN_S])
    late = median([d for p, d in found if p > last_p - SPAN_S])
    print(f"delay_first_s={fmt(early)} delay_last_s={fmt(late)} "
          f"delay_most_s={fmt(max(d for _, d in found))} steps_heard={len(found)}")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "record":
        record(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "first":
        first(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 4 and sys.argv[1] == "span":
        span(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "analyse":
        analyse(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
