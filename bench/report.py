# SPDX-License-Identifier: GPL-3.0-or-later
"""Turns the bench's per-run lines into one table per stream.

    report.py RESULTS                 print the tables (markdown)
    report.py --into DOC REPORT       put REPORT between the figure markers of DOC

Each RESULTS line: STREAM PLAYER RUN key=value ... as bench/run.sh records it.
Medians over runs; ratios are ours / peer taken run by run, then the median.
"""
import statistics
import sys

OURS = "koriva"
BEGIN = "<!-- bench figures: begin (written by bench/run.sh) -->"
END = "<!-- bench figures: end -->"

COLUMNS = [
    # key, heading, format
    ("window_ms", "window up, ms", "{:.0f}"),
    ("first_ms", "first sound, ms", "{:.0f}"),
    ("cpu_per_min", "CPU s/min", "{:.2f}"),
    ("peak_mb", "peak RSS, MB", "{:.1f}"),
    ("pss_mb", "PSS, MB", "{:.1f}"),
    ("uss_mb", "USS, MB", "{:.1f}"),
    ("idle_gaps", "gaps idle", "{:.0f}"),
    ("loaded_gaps", "gaps loaded", "{:.0f}"),
]
RATIO_KEYS = ["window_ms", "first_ms", "cpu_per_min", "peak_mb", "uss_mb"]


def load(path):
    runs = {}  # (stream, player) -> {run: {key: float}}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3:
                continue
            stream, player, run = parts[:3]
            values = {}
            for item in parts[3:]:
                key, _, value = item.partition("=")
                try:
                    values[key] = float(value)
                except ValueError:
                    pass
            runs.setdefault((stream, player), {})[run] = values
    return runs


def valid(key, value):
    # -1 marks a figure the run could not take (no sound, process gone).
    return value is not None and value >= 0


def median_of(by_run, key):
    values = [v.get(key) for v in by_run.values()]
    values = [v for v in values if valid(key, v)]
    return (statistics.median(values), len(values)) if values else (None, 0)


def cell(value, fmt):
    return "-" if value is None else fmt.format(value)


def gaps_total(by_run, gaps_key, seconds_key, longest_key):
    count = sum(v.get(gaps_key, 0) for v in by_run.values() if valid(gaps_key, v.get(gaps_key)))
    seconds = sum(v.get(seconds_key, 0) for v in by_run.values())
    longest = max((v.get(longest_key, 0) for v in by_run.values()), default=0)
    return count, seconds, longest


def table(runs, stream):
    players = [p for (s, p) in runs if s == stream]
    out = [f"### {stream.upper()} ({'128' if stream == 'mp3' else '64'} kbit/s)", ""]
    out.append("| player | runs | " + " | ".join(h for _, h, _ in COLUMNS) + " | idle: gaps / s played (longest silence) | loaded: gaps / s played (longest silence) |")
    out.append("|---" * (len(COLUMNS) + 4) + "|")
    for player in players:
        by_run = runs[(stream, player)]
        cells = [cell(median_of(by_run, key)[0], fmt) for key, _, fmt in COLUMNS]
        ig, isec, il = gaps_total(by_run, "idle_gaps", "idle_s", "idle_longest_ms")
        lg, lsec, ll = gaps_total(by_run, "loaded_gaps", "loaded_s", "loaded_longest_ms")
        loaded = f"{lg:.0f} / {lsec:.0f} s ({ll:.0f} ms)" if lsec > 0 else "-"
        out.append(f"| {player} | {len(by_run)} | " + " | ".join(cells)
                   + f" | {ig:.0f} / {isec:.0f} s ({il:.0f} ms) | {loaded} |")
    ours = runs.get((stream, OURS))
    if ours:
        out += ["", f"Ours / peer, run by run, median ({stream.upper()}):", ""]
        out.append("| peer | " + " | ".join(h for k, h, _ in COLUMNS if k in RATIO_KEYS) + " |")
        out.append("|---" * (len(RATIO_KEYS) + 1) + "|")
        for player in players:
            if player == OURS:
                continue
            peer = runs[(stream, player)]
            cells = []
            for key in RATIO_KEYS:
                ratios = [ours[r][key] / peer[r][key] for r in ours if r in peer
                          and valid(key, ours[r].get(key)) and valid(key, peer[r].get(key)) and peer[r][key] > 0]
                cells.append(f"{statistics.median(ratios):.2f}" if ratios else "-")
            out.append(f"| {player} | " + " | ".join(cells) + " |")
    out.append("")
    return "\n".join(out)


def main(argv):
    if len(argv) == 4 and argv[1] == "--into":
        doc, report = argv[2], argv[3]
        with open(report, encoding="utf-8") as f:
            figures = f.read().rstrip("\n")
        try:
            with open(doc, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            text = f"# Benchmarks\n\n{BEGIN}\n{END}\n"
        if BEGIN not in text or END not in text:
            text = text.rstrip("\n") + f"\n\n{BEGIN}\n{END}\n"
        head, rest = text.split(BEGIN, 1)
        _, tail = rest.split(END, 1)
        with open(doc, "w", encoding="utf-8") as f:
            f.write(f"{head}{BEGIN}\n{figures}\n{END}{tail}")
        return 0
    runs = load(argv[1])
    streams = []
    for s, _ in runs:
        if s not in streams:
            streams.append(s)
    print("\n".join(table(runs, s) for s in streams))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
