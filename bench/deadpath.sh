#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A dead path, as a listener hears it: our program, mpv and Goodvibes each
# play the bench station's /mp3 mount (bench/live_common.sh) on a null sink
# of their own, each in a network namespace of its own (tests/rig/
# netns_run.sh relays the station into it), and after 8 s of steady tone
# every packet of the player's connection is dropped with nft there (no
# close, no reset) while new connections go through, as after a switch of
# networks. Prints for each player, from its own sink:
#   new_conn_ms  from the drop to the player's next connection to the
#                station (ss, polled every 50 ms); "-" when none came
#                within the watch (20 s)
#   silence_ms   silent stretches over 20 ms summed, from the drop on
#   longest_ms   the longest of them
#   jumps        places where the tone does not continue (bench/tone_watch.cpp)
#   back         whether sound played after the longest silence
# Figures are printed, never checked.
#
#   bash bench/deadpath.sh
#
# Knobs (environment): KORIVA_BENCH_DEADPATH_RUNS (default 1),
# KORIVA_BENCH_PLAYERS (default "koriva mpv goodvibes"), KORIVA_BENCH_BUILD,
# KORIVA_BENCH_SKIP_BUILD=1 (as bench/drop.sh).
set -euo pipefail
BENCH_NAME=deadpath
# shellcheck source=bench/live_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/live_common.sh"

STEADY_S=8
WATCH_S=20
now() { echo "$EPOCHREALTIME"; }

# Local ports of established connections to the station's Icecast.
station_connections() {
    ss -tnH state established dst "127.0.0.1:$KORIVA_RIG_ICECAST_PORT" | awk '{ n = split($3, a, ":"); print a[n] }'
}

# Inside the namespace: one player, one dead path. Writes the events and
# "DROP_AT NEW_AT" (NEW_AT "-" when no new connection came).
inside() {
    local player="$1" events="$2" marks="$3" home="$4" heard="" old new_at="-" port
    "$TONE_WATCH" "$SINK.monitor" >"$events" &
    WATCH_PID=$!
    for _ in $(seq 1 100); do grep -q '^ready' "$events" && break; sleep 0.05; done
    start_player "$player" "$SINK" mp3 "$home" || true
    for _ in $(seq 1 300); do
        grep -q '^sound' "$events" && { heard=1; break; }
        sleep 0.1
    done
    if [[ -z "$heard" ]]; then
        log "$player: no sound within 30 s"
        echo "no_sound" >"$marks"
        live_cleanup
        return 0
    fi
    sleep "$STEADY_S"
    old="$(station_connections | head -n1)"
    [[ -n "$old" ]] || { log "$player: no connection to the station"; echo "no_sound" >"$marks"; live_cleanup; return 0; }
    nft add table inet koriva_bench
    nft add chain inet koriva_bench out '{ type filter hook output priority 0; }'
    nft add rule inet koriva_bench out tcp sport "$old" drop
    nft add rule inet koriva_bench out tcp dport "$old" drop
    local drop_at end
    drop_at="$(now)"
    end="$(awk -v t="$drop_at" -v s="$WATCH_S" 'BEGIN { printf "%.6f", t + s }')"
    while awk -v n="$(now)" -v e="$end" 'BEGIN { exit !(n < e) }'; do
        if [[ "$new_at" == - ]]; then
            for port in $(station_connections); do
                [[ "$port" == "$old" ]] || { new_at="$(now)"; break; }
            done
        fi
        sleep 0.05
    done
    kill -TERM "$WATCH_PID"; wait "$WATCH_PID" || true; WATCH_PID=""
    stop_tree "$PLAYER_PID"; PLAYER_PID=""
    echo "$drop_at $new_at" >"$marks"
}

if [[ "${1:-}" == --inside ]]; then
    shift
    SINK="$1"; shift
    inside "$@"
    exit 0
fi

# Figures of one watch from its events; prints key=value pairs.
figures() {
    awk -v drop="$1" -v new_at="$2" '
        $1 == "silence" && $3 > drop {
            s = ($2 > drop ? $2 : drop); silent += $3 - s
            if ($3 - s > longest) { longest = $3 - s; longest_end = $3 }
        }
        $1 == "jump" && $2 >= drop - 0.1 { jumps++ }
        $1 == "end" { end = $2 }
        END {
            came = (longest == 0 || longest_end < end - 0.001) ? "yes" : "no"
            conn = (new_at == "-" ? "-" : sprintf("%.0f", (new_at - drop) * 1000))
            printf "new_conn_ms=%s silence_ms=%.0f longest_ms=%.0f jumps=%d back=%s\n", \
                conn, silent * 1000, longest * 1000, jumps, came
        }' "$3"
}

cleanup() {
    live_cleanup
    live_release "$SINK"
}
trap cleanup EXIT
live_begin deadpath
RUNS="${KORIVA_BENCH_DEADPATH_RUNS:-1}"
PLAYERS="${KORIVA_BENCH_PLAYERS:-koriva mpv goodvibes}"
RESULTS="$WORK/results.txt"
: >"$RESULTS"
STARTED="$(date -u '+%Y-%m-%d %H:%M UTC')"
LOAD_BEFORE="$(uptime)"
for run in $(seq 1 "$RUNS"); do
    for player in $PLAYERS; do
        name="$WORK/$player-$run"
        KORIVA_RIG_ENV="$LIVE_RIG/.state/env" bash "$ROOT/tests/rig/netns_run.sh" \
            bash "$ROOT/bench/deadpath.sh" --inside "$SINK" "$player" "$name.events" "$name.marks" "$WORK/home-$player"
        read -r drop new_at <"$name.marks" || true
        if [[ "$drop" == no_sound ]]; then
            line="$player $run no_sound"
        else
            line="$player $run $(figures "$drop" "$new_at" "$name.events")"
        fi
        echo "$line" >>"$RESULTS"
        log "$line"
    done
done
LOAD_AFTER="$(uptime)"

echo "Dead path run of $STARTED: $(for v in "${!KORIVA_BENCH_@}"; do printf '%s=%q ' "$v" "${!v}"; done)bash bench/deadpath.sh"
echo "- machine: $(nproc) cores, $(uname -sr); load before: ${LOAD_BEFORE#*load average: }, after: ${LOAD_AFTER#*load average: }"
for player in $PLAYERS; do echo "- $(player_version "$player")"; done
echo
printf '%-10s %3s %11s %10s %10s %5s %4s\n' player run new_conn_ms silence_ms longest_ms jumps back
while read -r player run rest; do
    if [[ "$rest" == no_sound ]]; then printf '%-10s %3s no sound before the drop\n' "$player" "$run"; continue; fi
    v() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$rest"; }
    printf '%-10s %3s %11s %10s %10s %5s %4s\n' "$player" "$run" "$(v new_conn_ms)" "$(v silence_ms)" \
        "$(v longest_ms)" "$(v jumps)" "$(v back)"
done <"$RESULTS"
echo
echo "events of each watch: $WORK/*.events"
