#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The delay behind the live station, before and after a 20 s stall of the
# station (Icecast stopped with SIGSTOP, then continued) and a 30 s suspend
# of the player (the player's process group stopped, then continued), for
# ours, mpv and Goodvibes at once, each on a null sink of its own.
#
# The source is a time code: an ffmpeg feed of the test rig's Icecast,
# mount /clock, MP3 128 kbit/s, whose tone's pitch names the second it was
# made (bench/live_delay_figures.py). Each sink's monitor is recorded from
# outside; the figures say, for each fault: the delay before and after, how
# far after is from a fresh start's, the silence heard, the seconds of
# stale audio heard, and when the delay was back within 1 s of a fresh
# start's for good.
#
# A listener that connects during the stall, as a rejoin does, is answered
# once the station continues: the script keeps such a connection's bytes
# (curl) and says how old their first second was at that moment.
#
# Ours is the engine as the player drives it (bench/slow_line_play.cpp: the
# player's options, the live edge among them, and its open flags).
#
#   bash bench/live_delay.sh      (the rig must run: bash tests/rig/rig.sh
#                                  start, with this worktree's ports)
#
# Timeline from the players' start: fresh play until 40 s, the stall from
# 40 s to 60 s, the suspend from 120 s to 150 s, the end at 210 s.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export KORIVA_BENCH_BUILD="${KORIVA_BENCH_BUILD:-$ROOT/build}"
# shellcheck disable=SC2034  # read by common.sh's log
BENCH_NAME=live_delay
# shellcheck source=live_common.sh
source "$ROOT/bench/live_common.sh"
FIGURES="$ROOT/bench/live_delay_figures.py"
OUT="$BUILD/bench-live-delay"
PLAYERS=(ours mpv goodvibes)

set -a
# shellcheck disable=SC1091
source "$ROOT/tests/rig/.state/env"
set +a
unset PULSE_SINK KORIVA_RIG_SINK
ICECAST_PID="$(cat "$ROOT/tests/rig/.state/icecast.pid")"
URL="http://127.0.0.1:$KORIVA_RIG_ICECAST_PORT/clock"

bench_install_missing goodvibes:goodvibes mpv:mpv ffmpeg:ffmpeg
cmake --build "$BUILD" --target koriva_bench_slow_line_play >/dev/null
rm -rf "$OUT"
mkdir -p "$OUT"

RECORDERS=()
declare -A PIDS=()
cleanup() {
    local p
    kill -CONT "$ICECAST_PID" 2>/dev/null || true
    for p in "${PIDS[@]}"; do
        kill -CONT -- "-$p" 2>/dev/null || true
        stop_tree "$p"
    done
    for p in "${RECORDERS[@]}"; do kill "$p" 2>/dev/null || true; done
    if [[ -n "$FEED_PID" ]]; then kill "$FEED_PID" 2>/dev/null || true; fi
    live_cleanup
}
trap cleanup EXIT

live_clock_feed clock "$OUT"

bench_display "$OUT/xvfb.log"

start() {
    local name="$1" home="$OUT/$1"
    fresh_home "$home"
    live_sink "ld_$name"
    /usr/bin/python3 "$FIGURES" record "ld_$name" "$home/rec" &
    RECORDERS+=($!)
    local env=(env -u DBUS_SESSION_BUS_ADDRESS PULSE_SINK="ld_$name" HOME="$home"
        XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache")
    case "$name" in
        ours) setsid "${env[@]}" "$BUILD/bench/slow_line_play" "$URL" 100000 </dev/null >"$home/log" 2>&1 & ;;
        mpv) setsid "${env[@]}" mpv --no-video --no-config --ao=pulse --really-quiet \
            --log-file="$home/mpv.log" "$URL" </dev/null >"$home/log" 2>&1 & ;;
        goodvibes) setsid "${env[@]}" dbus-run-session -- goodvibes "$URL" </dev/null >"$home/log" 2>&1 & ;;
    esac
    PIDS[$name]=$!
}

for p in "${PLAYERS[@]}"; do start "$p"; done
begun=$(date +%s.%N)
at() { sleep "$(echo "$begun + $1 - $(date +%s.%N)" | bc)"; }
now() { date +%s.%N; }

at 40
a=$(now); kill -STOP "$ICECAST_PID"
sleep 10
curl -s --max-time 16 -o "$OUT/rejoin.mp3" "$URL" &
probe=$!
sleep 10; kill -CONT "$ICECAST_PID"; b=$(now); stall_end=$b
echo "stall $a $b" >"$OUT/events"
log "stalled Icecast 20 s"
at 120
a=$(now)
for p in "${PLAYERS[@]}"; do kill -STOP -- "-${PIDS[$p]}"; done
sleep 30
for p in "${PLAYERS[@]}"; do kill -CONT -- "-${PIDS[$p]}"; done
b=$(now)
echo "suspend $a $b" >>"$OUT/events"
log "suspended the players 30 s"
at 210

for p in "${RECORDERS[@]}"; do kill "$p"; done
for p in "${RECORDERS[@]}"; do wait "$p" || true; done
RECORDERS=()

wait "$probe" || true
ffmpeg -nostdin -loglevel error -i "$OUT/rejoin.mp3" -f f32le -ac 2 -ar 44100 "$OUT/rejoin.raw" || true

echo "delay behind the live station (time code on /clock, MP3 128k), $(date -u '+%Y-%m-%d %H:%M UTC')"
for p in "${PLAYERS[@]}"; do
    case "$p" in
        ours) echo "== ours: engine $(git -C "$ROOT" rev-parse --short HEAD)" ;;
        *) echo "== $p: $(player_version "$p")" ;;
    esac
    /usr/bin/python3 "$FIGURES" analyse "$OUT/$p/rec" "$(cat "$OUT/source.t0")" "$OUT/events"
done
echo "== a connection made during the stall, answered as it ended ($(curl --version | head -n1 | cut -d' ' -f1-2))"
/usr/bin/python3 "$FIGURES" first "$OUT/rejoin.raw" "$(cat "$OUT/source.t0")" "$stall_end"
