#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What listening costs with the sound server counted, and what a restart of
# the sound server does, ours side by side with mpv and Goodvibes, on the
# test rig's sound server (PulseAudio, or PipeWire with
# KORIVA_RIG_SOUND=pipewire when the rig is started here). Figures are
# printed, never checked.
#
#   bench/output/run.sh [BUILD_DIR] [SECONDS]    (default build, 60)
#
# Trials, each on /mp3 of the rig:
#  cost     the sound server alone; then, round by round
#           (KORIVA_BENCH_ROUNDS, default 3), each player idle and playing
#           for SECONDS each: CPU seconds per minute of the player and of
#           the server (pulseaudio, or pipewire + pipewire-pulse), the
#           server's wake-ups (context switches) per second, and the sink's
#           state at the end of the stretch; then the median of each over
#           the rounds. The players take turns within a round, so a load
#           that comes and goes on the machine falls on each alike. Ours
#           runs as the program does (desktop: the device options on, the
#           level read every 50 ms as the window's bars do) and with the
#           device options off (plain). Goodvibes plays in an Xvfb display
#           of its own, with a session bus.
#           KORIVA_BENCH_PLAYERS chooses the players (default
#           "koriva-desktop koriva-plain mpv goodvibes").
#  restart  the server killed 5 s into playback and started again 1 s
#           later: whether the player is heard again within 5 s, when (s
#           after the server's return) and the longest silence after that.
#
# KORIVA_BENCH_TRIALS chooses the trials (default "cost restart").
# Uses the rig's own ports ($KORIVA_RIG_ICECAST_PORT, $KORIVA_RIG_FIXTURE_PORT).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
SECONDS_EACH="${2:-60}"
ROUNDS="${KORIVA_BENCH_ROUNDS:-3}"
PLAYERS="${KORIVA_BENCH_PLAYERS:-koriva-desktop koriva-plain mpv goodvibes}"
TRIALS="${KORIVA_BENCH_TRIALS:-cost restart}"
wanted() { [[ " $2 " == *" $1 "* ]]; }
WORK="$BUILD/bench-output"
RIG="$ROOT/tests/rig/rig.sh"
STATE="$ROOT/tests/rig/.state"
HZ="$(getconf CLK_TCK)"
BENCH_NAME=output
mkdir -p "$WORK"
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"

bench_install_missing mpv:mpv goodvibes:goodvibes
bench_probes koriva_bench_output_listen

bash "$RIG" start >/dev/null
set -a
# shellcheck disable=SC1091
source "$STATE/env"
set +a
URL="http://127.0.0.1:$KORIVA_RIG_ICECAST_PORT/mp3"
[[ -n "${DISPLAY:-}" ]] || bench_display "$WORK/xvfb.log"
trap '[[ -n "$BENCH_XVFB_PID" ]] && kill "$BENCH_XVFB_PID" 2>/dev/null; true' EXIT

# shellcheck source=bench/output/cpu.sh
source "$ROOT/bench/output/cpu.sh"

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

per_second() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }
sink_state() { pactl list short sinks | awk '$2 == "null" {print $NF}'; }

ROW='%-24s %6s %7s %7s %9s  %s\n'
COST="$WORK/cost.txt"
: >"$COST"

# name seconds pid...: one stretch, measured from now; its figures go to
# $COST for the medians.
measure() {
    local name="$1" secs="$2"; shift 2
    local server t0 s0 w0 t1 s1 w1 row
    # shellcheck disable=SC2119  # no other names: PipeWire counted without its session manager
    mapfile -t server < <(server_pids)
    t0="$(ticks "$@")"; s0="$(ticks "${server[@]}")"; w0="$(switches "${server[@]}")"
    sleep "$secs"
    t1="$(ticks "$@")"; s1="$(ticks "${server[@]}")"; w1="$(switches "${server[@]}")"
    row="$(printf "$ROW" "$name" "$(per_minute $((t1 - t0)) "$secs")" "$(per_minute $((s1 - s0)) "$secs")" \
        "$(per_minute $((t1 - t0 + s1 - s0)) "$secs")" "$(per_second $((w1 - w0)) "$secs")" "$(sink_state)")"
    echo "$row"
    echo "$row" >>"$COST"
}

wait_line() {
    local file="$1" text="$2" i
    for i in $(seq 1 300); do grep -qx "$text" "$file" 2>/dev/null && return 0; sleep 0.05; done
    return 1
}

# A peer started in a session of its own with a fresh home; prints the pid
# to measure (Goodvibes' own, not its session bus's) and leaves the
# session's leader in PEER_LEADER.
PEER_LEADER=""
start_peer() {
    local name="$1"; shift
    local home="$WORK/home-$name" gpid=""
    rm -rf "$home"; mkdir -p "$home"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" setsid "$@" </dev/null >"$WORK/$name.log" 2>&1 &
    PEER_LEADER=$!
    if [[ "$1" == dbus-run-session ]]; then
        for _ in $(seq 1 200); do
            gpid="$(pgrep -s "$PEER_LEADER" -x goodvibes | head -n1 || true)"
            [[ -n "$gpid" ]] && break
            sleep 0.02
        done
    fi
    PEER_PID="${gpid:-$PEER_LEADER}"
}

MPV=(mpv --no-config --no-terminal --no-video --ao=pulse --really-quiet)
GOODVIBES=(dbus-run-session -- goodvibes)

cost_trial() {
    echo "sound server: $(pactl info | sed -n 's/^Server Name: //p'); $SECONDS_EACH s per stretch, $ROUNDS rounds"
    printf "$ROW" "" player server total "wake-ups" sink
    printf "$ROW" "" s/min s/min s/min "/s (srv)" ""
    sleep 6  # the sink suspends after 1 s idle: what came before is over
    measure "server alone" "$SECONDS_EACH"

    for round in $(seq 1 "$ROUNDS"); do
        echo "round $round"
        for mode in desktop plain; do
            wanted "koriva-$mode" "$PLAYERS" || continue
            out="$WORK/listen-$mode.out"
            # Idle and playing each outlast their stretch, whatever a busy
            # machine does to the measuring in between.
            "$BUILD/bench/output_listen" "$URL" "$((SECONDS_EACH + 6))" "$((SECONDS_EACH + 10))" \
                "$([[ $mode == desktop ]] && echo 1 || echo 0)" >"$out" 2>&1 &
            pid=$!
            wait_line "$out" idle
            sleep 2
            measure "koriva-$mode idle" "$SECONDS_EACH" "$pid"
            wait_line "$out" playing
            sleep 2
            measure "koriva-$mode playing" "$SECONDS_EACH" "$pid"
            wait "$pid" || true
        done
        for peer in mpv goodvibes; do
            wanted "$peer" "$PLAYERS" || continue
            if [[ $peer == mpv ]]; then start_peer mpv "${MPV[@]}" --idle=yes; else start_peer goodvibes "${GOODVIBES[@]}"; fi
            sleep 3
            measure "$peer idle" "$SECONDS_EACH" "$PEER_PID"
            stop_tree "$PEER_LEADER"
            if [[ $peer == mpv ]]; then start_peer mpv "${MPV[@]}" "$URL"; else start_peer goodvibes "${GOODVIBES[@]}" "$URL"; fi
            sleep 3
            measure "$peer playing" "$SECONDS_EACH" "$PEER_PID"
            stop_tree "$PEER_LEADER"
        done
    done

    echo "median of $ROUNDS rounds"
    awk '$1 != "server" {
            name = $1 " " $2; names[name] = 1
            n = ++count[name]; p[name, n] = $3; s[name, n] = $4; t[name, n] = $5; w[name, n] = $6
            if (!(name in order)) order[name] = ++kinds
        }
        function median(a, name, n,    i, j, v, tmp) {
            for (i = 1; i <= n; i++) v[i] = a[name, i]
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { tmp = v[i]; v[i] = v[j]; v[j] = tmp }
            return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        END {
            for (k = 1; k <= kinds; k++) for (name in order) if (order[name] == k) {
                n = count[name]
                printf "%-24s %6.2f %7.2f %7.2f %9.0f\n", name, median(p, name, n), median(s, name, n), median(t, name, n), median(w, name, n)
                total[name] = median(t, name, n)
            }
            if (("mpv playing" in total) && total["mpv playing"] > 0)
                printf "koriva-desktop playing / mpv playing, player + server: %.2f\n", total["koriva-desktop playing"] / total["mpv playing"]
            if (("goodvibes playing" in total) && total["goodvibes playing"] > 0)
                printf "koriva-desktop playing / goodvibes playing, player + server: %.2f\n", total["koriva-desktop playing"] / total["goodvibes playing"]
        }' "$COST"
}

restart_trial() {
    local name="$1"; shift
    local heard
    start_peer "restart-$name" "$@"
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
    stop_tree "$PEER_LEADER"
}
wanted cost "$TRIALS" && cost_trial
wanted restart "$TRIALS" || exit 0
wanted koriva-desktop "$PLAYERS" && restart_trial koriva-desktop "$BUILD/bench/output_listen" "$URL" 0 30 1
wanted koriva-plain "$PLAYERS" && restart_trial koriva-plain "$BUILD/bench/output_listen" "$URL" 0 30 0
wanted mpv "$PLAYERS" && restart_trial mpv "${MPV[@]}" "$URL"
wanted goodvibes "$PLAYERS" && restart_trial goodvibes "${GOODVIBES[@]}" "$URL"
true
