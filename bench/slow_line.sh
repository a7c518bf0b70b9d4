#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A line slower than the stream, as a listener hears it: our engine (as the
# player drives it: bench/slow_line_play.cpp), mpv and Goodvibes each play
# a time code (MP3 128k, bench/live_common.sh's live_clock_feed, on a mount
# of this bench's own) for SECONDS, one after the other, each through a
# line of its own:
#
#   capped  RATE kbit/s and nothing else (tests/rig/slow_line.sh)
#   lossy   RATE kbit/s, DELAY_MS +- JITTER_MS each way and LOSS_PCT of the
#           packets lost each way (tests/rig/lossy_line.sh), whose round
#           trip is pinged idle and during the trial
#
# while a null sink of the bench's own is recorded from outside. For each
# trial bench/slow_line_figures.py prints what was heard: time silent,
# pauses (silences of 20 ms or more), and heard pieces shorter than a
# second between two pauses (scraps); bench/live_delay_figures.py the delay
# behind the live station over the first and the last 10 s heard. Then what
# the player itself showed: our buffering and reconnect reports, mpv's and
# Goodvibes' own words from their logs.
#
#   bash bench/slow_line.sh [RATE_KBIT [SECONDS [DELAY_MS JITTER_MS LOSS_PCT]]]
#       default 100 kbit/s, 60 s, 150 ms +- 30 ms, 2 %; the rig must run
#       (bash tests/rig/rig.sh start, with this worktree's ports);
#       KORIVA_BENCH_SLOW_LINES="capped lossy" picks the lines and
#       KORIVA_BENCH_SLOW_PLAYERS="ours mpv goodvibes" the players
set -euo pipefail

rate=${1:-100}
seconds=${2:-60}
delay=${3:-150}
jitter=${4:-30}
loss=${5:-2}
lines=${KORIVA_BENCH_SLOW_LINES:-capped lossy}

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export KORIVA_BENCH_BUILD="${KORIVA_BENCH_BUILD:-$ROOT/build}"
# shellcheck disable=SC2034  # read by common.sh's log
BENCH_NAME=slow_line
# shellcheck source=live_common.sh
source "$ROOT/bench/live_common.sh"
FIGURES="$ROOT/bench/slow_line_figures.py"
DELAY_FIGURES="$ROOT/bench/live_delay_figures.py"
OUT="$BUILD/bench-slow-line"
read -ra PLAYERS <<<"${KORIVA_BENCH_SLOW_PLAYERS:-ours mpv goodvibes}"
# A mount of the bench's own, so that the live-delay bench may feed /clock
# at the same time.
MOUNT=slow-clock

set -a
# shellcheck disable=SC1091
source "$ROOT/tests/rig/.state/env"
set +a
unset PULSE_SINK KORIVA_RIG_SINK

bench_install_missing goodvibes:goodvibes mpv:mpv ffmpeg:ffmpeg curl:curl bc:bc \
    vde_switch:vde-switch wirefilter:vde-wirefilter ping:iputils-ping
cmake --build "$BUILD" --target koriva_bench_slow_line_play >/dev/null
rm -rf "$OUT"
mkdir -p "$OUT"

RECORDER=""
cleanup() {
    [[ -n "$RECORDER" ]] && kill "$RECORDER" 2>/dev/null || true
    [[ -n "$FEED_PID" ]] && kill "$FEED_PID" 2>/dev/null || true
    live_cleanup
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

live_clock_feed "$MOUNT" "$OUT"
bench_display "$OUT/xvfb.log"
SINK="slow_line_$$"
live_sink "$SINK"

# One player for SECONDS, run inside the line's namespace (a new shell
# there, hence exported): the station is at $KORIVA_LINE_ICECAST on the
# lossy line, on 127.0.0.1 on the capped one. Each player ends itself:
# ours after SECONDS of play, mpv after SECONDS of sound (or 5 s more of
# waiting), Goodvibes when timeout ends it (SECONDS + 5 s, its slower
# start too), started as live_delay.sh starts it but for its log, which
# says what it does.
play() {
    local name="$1" home="$2" url
    url="${KORIVA_LINE_ICECAST:-http://127.0.0.1:$KORIVA_RIG_ICECAST_PORT}/$SL_MOUNT"
    local env=(env -u DBUS_SESSION_BUS_ADDRESS PULSE_SINK="$SL_SINK" HOME="$home"
        XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache")
    echo "playing $url"
    case "$name" in
        ours) exec "${env[@]}" "$SL_PLAY" "$url" "$SL_SECONDS" ;;
        mpv) exec "${env[@]}" timeout "$((SL_SECONDS + 5))" mpv --no-video --no-config --ao=pulse \
            --really-quiet --length="$SL_SECONDS" --log-file="$home/mpv.log" "$url" ;;
        goodvibes) exec "${env[@]}" dbus-run-session -- timeout "$((SL_SECONDS + 5))" \
            goodvibes --colorless --log-level=debug "$url" ;;
    esac
}
export -f play
export SL_MOUNT="$MOUNT" SL_SINK="$SINK" SL_SECONDS="$seconds" SL_PLAY="$BUILD/bench/slow_line_play"

# Seconds from one HH:MM:SS to another (Goodvibes' log times), "-" if either is missing.
seconds_between() {
    [[ -n "$1" && -n "$2" ]] || { echo -; return; }
    awk -v a="$1" -v b="$2" 'BEGIN {split(a, x, ":"); split(b, y, ":");
        print (y[1] * 3600 + y[2] * 60 + y[3]) - (x[1] * 3600 + x[2] * 60 + x[3])}'
}

# What a player said of the trouble it met, one line: ours its buffering
# and reconnect reports (the status line's), mpv its cache waits, Goodvibes
# its engine's buffering and what it does about it, and any warnings.
showed() {
    local name="$1" home="$2" log="$2/log"
    case "$name" in
        ours) echo "$(grep -c 'buffering' "$log") buffering reports;" \
            "rejoins started at t=$(sed -n 's/^t=\([0-9.]*\) reconnect started/\1/p' "$log" | paste -sd,);" \
            "sound again at t=$(sed -n 's/^t=\([0-9.]*\) resumed/\1/p' "$log" | paste -sd,);" \
            "gave up: $(grep -c 'reconnect gave up' "$log")" ;;
        mpv) echo "$(grep -c 'Enter buffering' "$home/mpv.log") waits for the cache," \
            "$(sed -n 's/.*End buffering (waited \([0-9.]*\) secs).*/\1/p' "$home/mpv.log" \
                | awk '{s += $1} END {printf "%.1f", s}') s in all;" \
            "errors: $(grep -E '\]\[(e|f)\]\[' "$home/mpv.log" | cut -d']' -f3- | sort | uniq -c \
                | sed 's/^ *//' | head -n 3 | tr '\n' ';' | sed 's/;$//')" ;;
        goodvibes) echo "$(grep -c 'Buffering complete' "$log") buffering completes;" \
            "$(grep -c 'Buffering < 100%, ignore and keep playing' "$log") times 'Buffering < 100%, ignore and keep playing'," \
            "the first $(seconds_between "$(grep -m1 'Playing stream' "$log" | awk '{print $2}')" \
                "$(grep -m1 'ignore and keep playing' "$log" | awk '{print $2}')") s after 'Playing stream';" \
            "warnings: $(grep -E '^(WARN|CRIT|ERR)' "$log" | cut -d' ' -f4- | sort | uniq -c \
                | sed 's/^ *//' | head -n 3 | tr '\n' ';' | sed 's/;$//')" ;;
    esac
}

trial() {
    local line="$1" name="$2" home="$OUT/$1-$2"
    fresh_home "$home"
    /usr/bin/python3 "$DELAY_FIGURES" record "$SINK" "$home/rec" &
    RECORDER=$!
    case "$line" in
        capped) bash "$ROOT/tests/rig/slow_line.sh" "$rate" -- bash -c 'play "$@"' play "$name" "$home" ;;
        lossy) bash "$ROOT/tests/rig/lossy_line.sh" "$rate" "$delay" "$jitter" "$loss" -- \
            bash -c 'play "$@"' play "$name" "$home" ;;
    esac >"$home/log" 2>&1 || true
    kill "$RECORDER"
    wait "$RECORDER" 2>/dev/null || true
    RECORDER=""
    echo "== $line, $name"
    echo "   heard:   $(/usr/bin/python3 "$FIGURES" "$home/rec.raw")"
    echo "   delay:   $(/usr/bin/python3 "$DELAY_FIGURES" span "$home/rec" "$(cat "$OUT/source.t0")")"
    sed -n 's/^lossy_line: \(ping .*\)/   \1/p' "$home/log"
    echo "   showed:  $(showed "$name" "$home")"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "slow line: /$MOUNT (time code, MP3 128 kbit/s) at $rate kbit/s, $seconds s per player," \
    "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(load)"
echo "lossy line: $delay +- $jitter ms each way, $loss % lost each way (vde wirefilter)"
echo "ours: engine $(git -C "$ROOT" rev-parse --short HEAD); $(player_version mpv); $(player_version goodvibes)"
for line in $lines; do
    for p in "${PLAYERS[@]}"; do trial "$line" "$p"; done
done
echo "load average at the end: $(load)"
