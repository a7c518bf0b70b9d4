#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A busy machine: each player plays a rig stream while `stress-ng --cpu`
# runs twice as many workers as there are cores, and the rig's null sink is
# listened to for what a listener would hear go wrong (bench/tone_watch.cpp:
# silences over 20 ms, places where the tone does not continue). Figures
# are printed, never checked.
#
#   bench/output/busy.sh [BUILD_DIR] [SECONDS]    (default build, 600)
#
#   KORIVA_BENCH_CORES    the core sets, blank-separated (default "all 6,7"):
#                         "all" leaves every process where the kernel puts
#                         it; a list such as 6,7 pins the load, the player,
#                         the listener and the sound server's threads to it
#                         (the server's own pinning is put back after)
#   KORIVA_BENCH_STREAMS  default "mp3 aac"
#   KORIVA_BENCH_PLAYERS  default "koriva koriva-no-rt mpv goodvibes":
#                         koriva is the engine as the program runs it
#                         (bench/output/output_listen.cpp, device options
#                         on); koriva-no-rt the same without the right to
#                         a realtime thread (CAP_SYS_NICE dropped), as a
#                         desktop user without rtkit has it
#
# Per run: the longest and the number of silences over 20 ms after the
# first sound, the phase jumps and the largest, the CPU of the player and of
# the sound server (s/min) under the load. Uses the rig's own ports.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
SECONDS_EACH="${2:-600}"
CORE_SETS="${KORIVA_BENCH_CORES:-all 6,7}"
STREAMS="${KORIVA_BENCH_STREAMS:-mp3 aac}"
PLAYERS="${KORIVA_BENCH_PLAYERS:-koriva koriva-no-rt mpv goodvibes}"
WORK="$BUILD/bench-busy"
RIG="$ROOT/tests/rig/rig.sh"
STATE="$ROOT/tests/rig/.state"
HZ="$(getconf CLK_TCK)"
BENCH_NAME=busy
mkdir -p "$WORK"
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"

bench_install_missing mpv:mpv goodvibes:goodvibes stress-ng:stress-ng
bench_probes koriva_bench_output_listen koriva_bench_tone_watch

bash "$RIG" start >/dev/null
set -a
# shellcheck disable=SC1091
source "$STATE/env"
set +a
[[ -n "${DISPLAY:-}" ]] || bench_display "$WORK/xvfb.log"
LOAD_PID=""
cleanup() {
    [[ -n "$LOAD_PID" ]] && stop_tree "$LOAD_PID"
    [[ -n "$BENCH_XVFB_PID" ]] && kill "$BENCH_XVFB_PID" 2>/dev/null
    true
}
trap cleanup EXIT

# shellcheck source=bench/output/cpu.sh
source "$ROOT/bench/output/cpu.sh"

tones() { case "$1" in mp3) echo "440 880" ;; aac) echo "330 660" ;; esac; }

command_of() {
    local player="$1" url="$2"
    case "$player" in
        koriva) echo "$BUILD/bench/output_listen $url 0 $((SECONDS_EACH + 30)) 1" ;;
        koriva-no-rt) echo "setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice $BUILD/bench/output_listen $url 0 $((SECONDS_EACH + 30)) 1" ;;
        mpv) echo "mpv --no-config --no-terminal --no-video --ao=pulse --really-quiet $url" ;;
        goodvibes) echo "dbus-run-session -- goodvibes $url" ;;
    esac
}

# cores stream player: one run.
run_one() {
    local cores="$1" stream="$2" player="$3" url="http://127.0.0.1:$KORIVA_RIG_ICECAST_PORT/$2"
    local pin=() watch_out="$WORK/watch-$player-$stream-${cores//,/_}.txt" home="$WORK/home-$player"
    local watch pid measured t0 s0 t1 s1 server
    [[ "$cores" != all ]] && pin=(taskset -c "$cores")
    mapfile -t server < <(server_pids wireplumber)
    rm -rf "$home"; mkdir -p "$home"
    # shellcheck disable=SC2046
    "${pin[@]}" "$BUILD/bench/tone_watch" null.monitor $(tones "$stream") >"$watch_out" 2>/dev/null &
    watch=$!
    for _ in $(seq 1 200); do grep -q '^ready' "$watch_out" && break; sleep 0.02; done
    # shellcheck disable=SC2046
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" setsid "${pin[@]}" $(command_of "$player" "$url") \
        </dev/null >"$WORK/$player.log" 2>&1 &
    pid=$!
    measured="$pid"
    if [[ $player == goodvibes ]]; then
        for _ in $(seq 1 200); do
            measured="$(pgrep -s "$pid" -x goodvibes | head -n1 || true)"
            [[ -n "$measured" ]] && break
            sleep 0.02
        done
    fi
    for _ in $(seq 1 1500); do grep -q '^sound' "$watch_out" && break; sleep 0.02; done
    t0="$(ticks "$measured")"; s0="$(ticks "${server[@]}")"
    sleep "$SECONDS_EACH"
    t1="$(ticks "$measured")"; s1="$(ticks "${server[@]}")"
    # The listener first, so the player's end is not counted as a silence.
    kill -TERM "$watch" 2>/dev/null || true
    wait "$watch" 2>/dev/null || true
    stop_tree "$pid"
    awk -v name="$player" -v stream="$stream" -v cores="$cores" -v secs="$SECONDS_EACH" \
        -v cpu="$(per_minute $((t1 - t0)) "$SECONDS_EACH")" -v srv="$(per_minute $((s1 - s0)) "$SECONDS_EACH")" '
        $1 == "sound" { heard = 1 }
        $1 == "silence" && heard { n++; ms = ($3 - $2) * 1000; if (ms > longest) longest = ms }
        $1 == "jump" { j++; if ($4 > dev) dev = $4 }
        END {
            printf "%-6s %-4s %-13s %5ss  heard %-3s  silences>20ms %3d (longest %6.1f ms)  jumps %3d (largest %.3f)  cpu player %5s server %5s s/min\n",
                cores, stream, name, secs, heard ? "yes" : "no", n, longest, j, dev, cpu, srv
        }' "$watch_out"
}

for cores in $CORE_SETS; do
    if [[ "$cores" == all ]]; then
        n="$(nproc)"
        load=(stress-ng --cpu "$((2 * n))" --quiet)
    else
        n="$(tr ',' '\n' <<<"$cores" | wc -l)"
        load=(taskset -c "$cores" stress-ng --cpu "$((2 * n))" --quiet)
        # The sound server on the same cores, every thread of it.
        saved=()
        for pid in $(server_pids wireplumber); do
            saved+=("$pid:$(taskset -p "$pid" | sed 's/.*: //')")
            taskset -a -p -c "$cores" "$pid" >/dev/null
        done
    fi
    setsid "${load[@]}" </dev/null >/dev/null 2>&1 &
    LOAD_PID=$!
    sleep 2
    for stream in $STREAMS; do
        for player in $PLAYERS; do
            run_one "$cores" "$stream" "$player"
        done
    done
    stop_tree "$LOAD_PID"
    LOAD_PID=""
    if [[ "$cores" != all ]]; then
        for entry in "${saved[@]}"; do
            taskset -a -p "${entry#*:}" "${entry%%:*}" >/dev/null 2>&1 || true
        done
    fi
done
