#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A line slower than the stream, as a listener hears it: our engine (as the
# player drives it: bench/slow_line_play.cpp) and mpv each play the test
# rig's /mp3 (MP3 128k) for SECONDS through tests/rig/slow_line.sh's cap of
# RATE kbit/s, one after the other, while the rig's null sink is recorded
# from outside; bench/slow_line_figures.py prints what was heard: time
# silent, pauses (silences of 20 ms or more), and heard pieces shorter than
# a second between two pauses (scraps).
#
#   bash bench/slow_line.sh [RATE_KBIT [SECONDS]]      (the rig must run:
#   bash tests/rig/rig.sh start, with this worktree's ports)
set -euo pipefail

rate=${1:-100}
seconds=${2:-60}
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORIVA_BENCH_BUILD:-$root/build}"
out="$build/bench-slow-line"
mkdir -p "$out"
set -a
# shellcheck disable=SC1091
. "$root/tests/rig/.state/env"
set +a
url="http://127.0.0.1:$KORIVA_RIG_ICECAST_PORT/mp3"

cmake --build "$build" --target koriva_bench_slow_line_play >/dev/null

trial() {
    local name=$1
    shift
    parec --device=null.monitor --raw --format=float32le --rate=44100 --channels=2 >"$out/$name.raw" &
    local rec=$!
    bash "$root/tests/rig/slow_line.sh" "$rate" -- "$@" >"$out/$name.log" 2>&1 || true
    kill "$rec"
    wait "$rec" 2>/dev/null || true
    printf '%-6s %s\n' "$name" "$(/usr/bin/python3 "$root/bench/slow_line_figures.py" "$out/$name.raw")"
}

echo "slow line: /mp3 (128 kbit/s) through $rate kbit/s, $seconds s each"
trial ours "$build/bench/slow_line_play" "$url" "$seconds"
trial mpv timeout "$((seconds + 5))" mpv --no-video --really-quiet --ao=pulse --length="$seconds" "$url"
