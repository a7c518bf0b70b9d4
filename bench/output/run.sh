#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What listening costs with the sound server counted, and what a restart of
# the sound server does, ours side by side with mpv (and Goodvibes where a
# display is offered), on the test rig's sound server (PulseAudio, or
# PipeWire with KORIVA_RIG_SOUND=pipewire when the rig is started here).
# Figures are printed, never checked.
#
#   bench/output/run.sh [BUILD_DIR] [SECONDS]    (default build, 60)
#
# Trials, each on /mp3 of the rig:
#  cost     the sound server alone; then each player idle and playing for
#           SECONDS each: CPU seconds per minute of the player and of the
#           server (pulseaudio, or pipewire + pipewire-pulse), the server's
#           wake-ups (context switches) per second, and the sink's state
#           at the end of the idle stretch. Ours runs as the program does
#           (desktop) and with the device options off (plain).
#  restart  the server killed 5 s into playback and started again 1 s
#           later: whether the player is heard again within 5 s, when (s
#           after the server's return) and the longest silence after that.
#
# Uses the rig's own ports ($KORIVA_RIG_ICECAST_PORT, $KORIVA_RIG_FIXTURE_PORT).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
SECONDS_EACH="${2:-60}"
WORK="$BUILD/bench-output"
RIG="$ROOT/tests/rig/rig.sh"
STATE="$ROOT/tests/rig/.state"
HZ="$(getconf CLK_TCK)"
mkdir -p "$WORK"

command -v mpv >/dev/null || { apt-get install -y -qq -o DPkg::Lock::Timeout=600 mpv >/dev/null; }
cmake --build "$BUILD" --target koriva_bench_output_listen >/dev/null

bash "$RIG" start >/dev/null
set -a
# shellcheck disable=SC1091
source "$STATE/env"
set +a
URL="http://127.0.0.1:$KORIVA_RIG_ICECAST_PORT/mp3"

server_pids() {
    local n
    for n in pulse pipewire pipewire-pulse; do
        [[ -f "$STATE/$n.pid" ]] && cat "$STATE/$n.pid"
    done
    return 0
}

# CPU ticks of the processes given (all their threads).
ticks() {
    local pid total=0 f
    for pid in "$@"; do
        [[ -r "/proc/$pid/stat" ]] || continue
        f="$(sed 's/^.*) //' "/proc/$pid/stat")"
        total=$((total + $(cut -d' ' -f12 <<<"$f") + $(cut -d' ' -f13 <<<"$f")))
    done
    echo "$total"
}

# Context switches of every thread of the processes given.
switches() {
    local pid total=0 t v
    for pid in "$@"; do
        for t in /proc/"$pid"/task/*/status; do
            [[ -r "$t" ]] || continue
            v="$(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$t")"
            total=$((total + v))
        done
    done
    echo "$total"
}

per_minute() { awk -v t="$1" -v s="$2" -v hz="$HZ" 'BEGIN { printf "%.2f", t / hz * 60 / s }'; }
per_second() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }
sink_state() { pactl list short sinks | awk '$2 == "null" {print $NF}'; }

# name seconds pid...: one stretch, measured from now.
measure() {
    local name="$1" secs="$2"; shift 2
    local server t0 s0 w0 t1 s1 w1
    mapfile -t server < <(server_pids)
    t0="$(ticks "$@")"; s0="$(ticks "${server[@]}")"; w0="$(switches "${server[@]}")"
    sleep "$secs"
    t1="$(ticks "$@")"; s1="$(ticks "${server[@]}")"; w1="$(switches "${server[@]}")"
    printf '%-22s player %6s  server %6s  total %6s s/min  server wake-ups %5s/s  sink %s\n' "$name" \
        "$(per_minute $((t1 - t0)) "$secs")" "$(per_minute $((s1 - s0)) "$secs")" \
        "$(per_minute $((t1 - t0 + s1 - s0)) "$secs")" "$(per_second $((w1 - w0)) "$secs")" "$(sink_state)"
}

wait_line() {
    local file="$1" text="$2" i
    for i in $(seq 1 300); do grep -qx "$text" "$file" 2>/dev/null && return 0; sleep 0.05; done
    return 1
}

echo "sound server: $(pactl info | sed -n 's/^Server Name: //p'); $SECONDS_EACH s per stretch"
sleep 6  # the sink suspends after 1 s idle: what came before is over
measure "server alone" "$SECONDS_EACH"

for mode in desktop plain; do
    out="$WORK/listen-$mode.out"
    "$BUILD/bench/output_listen" "$URL" "$((SECONDS_EACH + 3))" "$((SECONDS_EACH + 3))" "$([[ $mode == desktop ]] && echo 1 || echo 0)" \
        >"$out" 2>&1 &
    pid=$!
    wait_line "$out" idle
    sleep 2
    measure "koriva-$mode idle" "$SECONDS_EACH" "$pid"
    wait_line "$out" playing
    sleep 2
    measure "koriva-$mode playing" "$SECONDS_EACH" "$pid"
    wait "$pid" || true
done

mpv --idle=yes --no-terminal --no-video --really-quiet >/dev/null 2>&1 &
pid=$!
sleep 2
measure "mpv idle" "$SECONDS_EACH" "$pid"
kill "$pid"; wait "$pid" 2>/dev/null || true
mpv --no-terminal --no-video --really-quiet "$URL" >/dev/null 2>&1 &
pid=$!
sleep 3
measure "mpv playing" "$SECONDS_EACH" "$pid"
kill "$pid"; wait "$pid" 2>/dev/null || true

restart_trial() {
    local name="$1"; shift
    "$@" >"$WORK/restart-$name.out" 2>&1 &
    local pid=$! heard
    sleep 5
    bash "$RIG" sound-kill
    sleep 1
    bash "$RIG" sound-start
    timeout 5 parec --device=null.monitor --raw --format=float32le --rate=44100 --channels=2 \
        --latency-msec=10 >"$WORK/restart-$name.raw" 2>/dev/null || true
    heard="$(python3 "$ROOT/bench/output/first_sound.py" "$WORK/restart-$name.raw")"
    if [[ "$heard" == none ]]; then
        printf '%-22s not heard again within 5 s of the server'"'"'s return\n' "$name"
    else
        printf '%-22s heard again %s s after the server'"'"'s return (recording started then); longest silence after %s ms\n' \
            "$name" "${heard% *}" "${heard#* }"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
restart_trial koriva-desktop "$BUILD/bench/output_listen" "$URL" 0 30 1
restart_trial koriva-plain "$BUILD/bench/output_listen" "$URL" 0 30 0
restart_trial mpv mpv --no-terminal --no-video --really-quiet "$URL"
