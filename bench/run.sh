#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Our player side by side with the players a listener would pick instead
# (goodvibes, mpv, mpg123 for MP3, ffplay), each against one local Icecast
# station started for the bench alone and playing to its own PulseAudio null
# sink. Prints per stream the median of several runs of: time from the
# launch to the mapped window (ours and Goodvibes'), time to the first
# audible sample on the sink, CPU seconds per minute of playback, peak
# resident memory with the proportional and private memory (PSS, USS) beside
# it, and silent stretches over 20 ms with the machine idle and with both
# cores loaded; and our figures as ratios to each peer's from the same run.
# Ours plays three ways (koriva: the click 1 s after the window showed;
# koriva-quick: the click as soon as it showed; koriva-hidden: the window
# unmapped after the click), and the engine alone (engine) beside them.
# Figures are printed, never checked.
#
#   bash bench/run.sh                       full run, writes docs/benchmarks.md
#   KORIVA_BENCH_QUICK=1 bash bench/run.sh  3 runs, 10 s + 5 s, no doc
#
# Knobs (environment): KORIVA_BENCH_RUNS, KORIVA_BENCH_IDLE_S (idle playback
# measured per run), KORIVA_BENCH_LOADED_S (loaded playback per run),
# KORIVA_BENCH_PLAYERS, KORIVA_BENCH_STREAMS (space-separated subsets),
# KORIVA_BENCH_BUILD (build folder, default build-bench),
# KORIVA_BENCH_ICECAST_PORT / KORIVA_BENCH_FIXTURE_PORT (default 18700/18701),
# KORIVA_BENCH_WRITE_DOC (1 writes docs/benchmarks.md; default 1 unless quick),
# KORIVA_BENCH_SKIP_BUILD=1 (use the build folder as it is).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KORIVA_BENCH_BUILD:-$ROOT/build-bench}"
ICECAST_PORT="${KORIVA_BENCH_ICECAST_PORT:-18700}"
FIXTURE_PORT="${KORIVA_BENCH_FIXTURE_PORT:-18701}"
if [[ "${KORIVA_BENCH_QUICK:-0}" == 1 ]]; then
    RUNS="${KORIVA_BENCH_RUNS:-3}"; IDLE_S="${KORIVA_BENCH_IDLE_S:-10}"; LOADED_S="${KORIVA_BENCH_LOADED_S:-5}"
    WRITE_DOC="${KORIVA_BENCH_WRITE_DOC:-0}"
else
    RUNS="${KORIVA_BENCH_RUNS:-5}"; IDLE_S="${KORIVA_BENCH_IDLE_S:-15}"; LOADED_S="${KORIVA_BENCH_LOADED_S:-12}"
    WRITE_DOC="${KORIVA_BENCH_WRITE_DOC:-1}"
fi
PLAYERS="${KORIVA_BENCH_PLAYERS:-koriva koriva-quick koriva-hidden engine goodvibes mpv mpg123 ffplay}"
STREAMS="${KORIVA_BENCH_STREAMS:-mp3 aac}"
WORK="$BUILD/bench"
RESULTS="$WORK/results.txt"
COMMAND_LINE="$(for v in "${!KORIVA_BENCH_@}"; do printf '%s=%q ' "$v" "${!v}"; done)bash bench/run.sh"

BENCH_NAME=bench
# shellcheck source=common.sh
source "$ROOT/bench/common.sh"

# --- what the bench needs -------------------------------------------------
install_missing() { bench_install_missing goodvibes:goodvibes mpv:mpv mpg123:mpg123 ffplay:ffmpeg stress-ng:stress-ng; }

build() {
    bench_build "$FIXTURE_PORT"
    mkdir -p "$WORK"
    # The bench's own programs land in $WORK ($BUILD/bench).
    bench_probes koriva_bench_sink_probe koriva_bench_engine
}

# --- the bench's own station ---------------------------------------------
# A copy of the shared rig keeps its state (pid files, PulseAudio, Icecast
# config) in the bench's folder, so the bench never touches the test rig and
# runs on ports of its own.
RIG="$WORK/rig"
start_rig() {
    bench_copy_rig "$RIG"
    KORIVA_RIG_ICECAST_PORT="$ICECAST_PORT" KORIVA_RIG_FIXTURE_PORT="$FIXTURE_PORT" \
        bash "$RIG/rig.sh" start >/dev/null
    set -a
    # shellcheck disable=SC1091
    source "$RIG/.state/env"
    set +a
    [[ "$KORIVA_RIG_FIXTURE_PORT" == "$FIXTURE_PORT" ]] || {
        log "the bench rig already runs on other ports; stop it: bash $RIG/rig.sh stop"; exit 1; }
}

start_display() { bench_display "$WORK/xvfb.log"; }

LOAD_PIDS=()
cleanup() {
    [[ -n "$BENCH_XVFB_PID" ]] && kill "$BENCH_XVFB_PID" 2>/dev/null || true
    [[ -x "$RIG/rig.sh" || -f "$RIG/rig.sh" ]] && bash "$RIG/rig.sh" stop >/dev/null 2>&1 || true
}
trap cleanup EXIT

if command -v stress-ng >/dev/null 2>&1; then
    LOAD_COMMAND="exec stress-ng --cpu 2 --quiet 2>/dev/null"; LOAD_NAME="stress-ng --cpu 2"
else
    LOAD_COMMAND="yes >/dev/null & exec yes >/dev/null"; LOAD_NAME="two yes >/dev/null"
fi

# --- one measured run ----------------------------------------------------
PROBE_OUT="$WORK/probe.out"
PID_FILE="$WORK/player.pid"
PROBE_PID=""
start_probe() {
    local loaded="$1"
    rm -f "$PID_FILE"
    : >"$PROBE_OUT"
    "$WORK/sink_probe" null.monitor "$PID_FILE" "$IDLE_S" "$loaded" 30 "$LOAD_COMMAND" >"$PROBE_OUT" &
    PROBE_PID=$!
    for _ in $(seq 1 200); do
        grep -q '^ready' "$PROBE_OUT" && return 0
        sleep 0.02
    done
    log "the sink probe did not start"; exit 1
}

# Not in a $(...): only this shell can wait for the probe.
wait_probe() {
    wait "$PROBE_PID" || true
    PROBE_RESULT="$(tail -n1 "$PROBE_OUT")"
}

ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { if (b < 0) print -1; else printf "%.1f", (b - a) * 1000 }'; }
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

# stream player run key=value...
record() { echo "$*" >>"$RESULTS"; log "$*"; }

peer_command() {
    local player="$1" url="$2"
    case "$player" in
        mpv) echo "mpv --no-video --no-config --ao=pulse --really-quiet $url" ;;
        mpg123) echo "mpg123 -q -o pulse $url" ;;
        ffplay) echo "ffplay -nodisp -autoexit -loglevel quiet $url" ;;
        goodvibes) echo "dbus-run-session -- goodvibes $url" ;;
    esac
}

# Waits for a mapped window matching the xdotool search arguments; writes
# the moment it showed (epoch seconds) to FILE, or nothing after 30 s.
window_watch() {
    local file="$1"; shift
    rm -f "$file"
    for _ in $(seq 1 3000); do
        if [[ -n "$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n1 || true)" ]]; then
            echo "$EPOCHREALTIME" >"$file"
            return 0
        fi
        sleep 0.01
    done
}

run_peer() {
    local stream="$1" player="$2" run="$3" url="http://127.0.0.1:$ICECAST_PORT/$1" t0 pid res first gpid
    local home="$WORK/home-$player" watch="" window=""
    rm -rf "$home"; mkdir -p "$home"
    start_probe "$LOADED_S"
    t0="$EPOCHREALTIME"
    if [[ "$player" == goodvibes ]]; then
        # Its main window, as ours is timed: from the launch until it is mapped.
        window_watch "$WORK/goodvibes.window" --class '^goodvibes$' &
        watch=$!
    fi
    # shellcheck disable=SC2046
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" setsid $(peer_command "$player" "$url") \
        </dev/null >"$WORK/$player.log" 2>&1 &
    pid=$!
    if [[ "$player" == goodvibes ]]; then
        # The measured process is goodvibes itself, not its session bus.
        for _ in $(seq 1 200); do
            gpid="$(pgrep -s "$pid" -x goodvibes | head -n1 || true)"
            [[ -n "$gpid" ]] && break
            sleep 0.02
        done
        echo "${gpid:-$pid}" >"$PID_FILE"
    else
        echo "$pid" >"$PID_FILE"
    fi
    wait_probe
    res="$PROBE_RESULT"
    stop_tree "$pid"
    if [[ -n "$watch" ]]; then
        kill "$watch" 2>/dev/null || true
        wait "$watch" 2>/dev/null || true
        window="window_ms=$(ms_between "$t0" "$(cat "$WORK/goodvibes.window" 2>/dev/null || echo -1)") "
    fi
    first="$(field first "$res")"
    record "$stream $player $run ${window}first_ms=$(ms_between "$t0" "$first") $res"
}

# Button6 "PLAY with AAC+ 64 Kbit/s" and Button2 "PLAY with MP3 128 Kbit/s":
# group box at 8,8 of the client area, buttons at 10,24 and 10,55 in it, 180
# wide and 25 high; the X window also holds the 18-pixel menu bar above the
# client area, so the middle of each button lies 18 pixels lower.
button_at() { case "$1" in aac) echo "108 62" ;; mp3) echo "108 93" ;; esac; }

# koriva: the click comes 1 s after the window showed; koriva-quick: as soon
# as it showed (the probe is then already recording when the program starts);
# koriva-hidden: as koriva, with the window unmapped right after the click.
run_ours() {
    local stream="$1" player="$2" run="$3" t0 tw tc pid wid res first loaded="$LOADED_S"
    [[ "$player" != koriva ]] && loaded=0
    [[ "$player" == koriva-quick ]] && start_probe "$loaded"
    t0="$EPOCHREALTIME"
    setsid "$BUILD/bin/koriva-fm-player" </dev/null >"$WORK/koriva.log" 2>&1 &
    pid=$!
    wid=""
    for _ in $(seq 1 1000); do
        wid="$(xdotool search --onlyvisible --name '^KORIVA FM PLAYER$' 2>/dev/null | head -n1 || true)"
        [[ -n "$wid" ]] && break
        sleep 0.01
    done
    tw="$EPOCHREALTIME"
    [[ -n "$wid" ]] || { log "no window"; stop_tree "$pid"; return 0; }
    if [[ "$player" != koriva-quick ]]; then
        sleep 1
        start_probe "$loaded"
    fi
    echo "$pid" >"$PID_FILE"
    # shellcheck disable=SC2046
    xdotool mousemove --window "$wid" $(button_at "$stream") click 1
    tc="$EPOCHREALTIME"
    if [[ "$player" == koriva-hidden ]]; then
        xdotool windowunmap "$wid"
    fi
    wait_probe
    res="$PROBE_RESULT"
    stop_tree "$pid"
    first="$(field first "$res")"
    record "$stream $player $run window_ms=$(ms_between "$t0" "$tw") first_ms=$(ms_between "$tc" "$first") $res"
}

# The engine alone (bench/engine/engine_bench.cpp), as the player drives it:
# open the mount's playlist, buffer, play, read the level every 50 ms; CPU of
# the whole process over the idle stretch.
run_engine() {
    local stream="$1" run="$2" out
    out="$("$WORK/engine_bench" "http://127.0.0.1:$ICECAST_PORT/$stream.m3u" "$IDLE_S" 2>/dev/null || true)"
    record "$stream engine $run first_ms=$(field first_sound_after_play_ms "$out") $(awk -v c="$(field cpu_s "$out")" \
        -v s="$(field play_s "$out")" 'BEGIN { if (s > 0 && c != "") printf "cpu_per_min=%.3f", c * 60 / s; else print "cpu_per_min=-1" }') peak_mb=$(field peak_rss_mb "$out")"
}

# --- main ----------------------------------------------------------------
install_missing
build
start_rig
start_display
: >"$RESULTS"
UPTIME_BEFORE="$(uptime)"
STARTED="$(date -u '+%Y-%m-%d %H:%M UTC')"
log "runs=$RUNS idle=${IDLE_S}s loaded=${LOADED_S}s players: $PLAYERS; streams: $STREAMS; $UPTIME_BEFORE"
# Runs outside, players inside: whatever else the shared machine does drifts
# over all players alike, and each run gives every player one figure.
for run in $(seq 1 "$RUNS"); do
    for stream in $STREAMS; do
        for player in $PLAYERS; do
            [[ "$player" == mpg123 && "$stream" != mp3 ]] && continue
            case "$player" in
                koriva | koriva-quick | koriva-hidden) run_ours "$stream" "$player" "$run" ;;
                engine) run_engine "$stream" "$run" ;;
                *) run_peer "$stream" "$player" "$run" ;;
            esac
        done
    done
done
UPTIME_AFTER="$(uptime)"

versions() {
    echo "- koriva-fm-player: $(git -C "$ROOT" rev-parse --short HEAD) ($(git -C "$ROOT" log -1 --format=%cd --date=short)), build $(basename "$BUILD") RelWithDebInfo"
    echo "- goodvibes: $(dpkg-query -W -f='${Version}' goodvibes 2>/dev/null)"
    echo "- mpv: $(mpv --version 2>/dev/null | head -n1)"
    echo "- mpg123: $(dpkg-query -W -f='${Version}' mpg123 2>/dev/null)"
    echo "- ffplay: $(ffplay -version 2>/dev/null | head -n1)"
    echo "- icecast2: $(dpkg-query -W -f='${Version}' icecast2 2>/dev/null), pulseaudio: $(dpkg-query -W -f='${Version}' pulseaudio 2>/dev/null), stress-ng: $(dpkg-query -W -f='${Version}' stress-ng 2>/dev/null)"
}
{
    echo "Run of $STARTED: $COMMAND_LINE"
    echo
    echo "- machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n1), $(awk '/MemTotal/ { printf "%.1f GiB RAM", $2 / 1048576 }' /proc/meminfo), $(uname -sr)"
    echo "- settings: $RUNS runs; per run ${IDLE_S} s of idle playback (CPU, idle gaps) then ${LOADED_S} s with \`$LOAD_NAME\` running (loaded gaps)"
    echo "- load before: $UPTIME_BEFORE"
    echo "- load after: $UPTIME_AFTER"
    versions
    echo
    /usr/bin/python3 "$ROOT/bench/report.py" "$RESULTS"
} >"$WORK/report.md"
cat "$WORK/report.md"
if [[ "$WRITE_DOC" == 1 ]]; then
    /usr/bin/python3 "$ROOT/bench/report.py" --into "$ROOT/docs/benchmarks.md" "$WORK/report.md"
    log "wrote the figures into docs/benchmarks.md"
fi
