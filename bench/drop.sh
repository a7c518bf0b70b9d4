#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A dropped connection, as a listener hears it: our program, mpv and
# Goodvibes each play the bench station's /mp3 mount (MP3 128k, a steady
# 440 Hz left / 880 Hz right tone) on a null sink of their own, and the
# same two drops happen to each:
#
#   kick     Icecast's killclient on the player's connection (the mount
#            stays up; a listener that connects again gets Icecast's burst
#            of the recent past)
#   encoder  the mount's encoder gone for 3 s: a second encoder (bench/
#            gated_source.py) already runs, its output held back; the rig's
#            ffmpeg feed is ended, and 3 s later the second one opens its
#            source connection (the mount ends, Icecast answers 404 until
#            the new source is in)
#   encoder_slow  the rig's feed ended, 3 s waited, then started again with
#            rig.sh start (ffmpeg's ending and start-up and Icecast taking
#            the new source add to the 3 s)
#
# For each player and drop it prints, from the player's own sink:
#   outage_ms   from the drop to the mount's return (kick: 0, the mount stays;
#               encoder, encoder_slow: the first moment Icecast answers 200
#               for it again, polled every 20 ms)
#   played_on_ms  from the drop to the start of the longest silence after it
#               (what the player's buffer carried it through); "-" when no
#               silence of 250 ms or more followed
#   silence_ms  silent stretches over 20 ms summed, from the drop on
#   longest_ms  the longest of them
#   jumps       places where the tone does not continue (a piece lost or
#               heard twice, a click), by the continuing-sine test; places
#               within 20 ms of a silence belong to that silence
#   back        whether sound played again after the longest silence from
#               the drop on (no: that silence lasted to the end of the watch)
#   to_sound_ms from the mount's return to the end of that silence; 0 when
#               it ended before the return or was shorter than 250 ms (a
#               dropout of a loaded machine, not a drop's)
#   over_ms     silence_ms less what the outage leaves uncovered by that
#               buffer (outage_ms - played_on_ms, not below 0): the silence
#               that is the reconnect's own (for a player that came back)
#   silence_before_ms, jumps_before: the same over the steady play before
#               the drop (what the machine's load alone does to the player)
# Figures are printed, never checked (bench/tone_watch.cpp does the
# listening).
#
#   bash bench/drop.sh                      one run of every player and drop
#   bash bench/drop.sh --report DIR         the table again from a run's folder
#
# Knobs (environment): KORIVA_BENCH_DROP_RUNS (default 1),
# KORIVA_BENCH_PLAYERS (default "koriva mpv goodvibes"),
# KORIVA_BENCH_DROP_CASES (default "kick encoder encoder_slow"),
# KORIVA_BENCH_DROP_OUTAGE_S (default 3: the encoders' time off), KORIVA_BENCH_BUILD
# (default build-bench), KORIVA_BENCH_SKIP_BUILD=1 (use the build as it is).
#
# Each player and drop is a fresh process: it plays 8 s of steady tone
# first, so its buffer is full, then the drop happens, then it is watched for
# 20 s after the mount is back. "Our program" is the real koriva-fm-player
# under Xvfb, its MP3 PLAY button pressed with xdotool; it gets its station
# playlist from the bench station's fixture server, so a reconnect may read
# it again as it would at the real station. The bench station (Icecast on
# 18710, fixture on 18711) is a copy of the test rig of the benchmarks' own:
# see bench/live_common.sh. Both encoder drops end that copy's /mp3 feed;
# encoder_slow starts it again with its rig.sh start, as rig.sh spare-stop /
# spare-start do for the shared rig's /spare, and after the encoder drop
# the rig's own feed is put back the same way (the second encoder ended),
# before the next player starts.
set -euo pipefail
BENCH_NAME=drop
# shellcheck source=bench/live_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/live_common.sh"

RUNS="${KORIVA_BENCH_DROP_RUNS:-1}"
PLAYERS="${KORIVA_BENCH_PLAYERS:-koriva mpv goodvibes}"
CASES="${KORIVA_BENCH_DROP_CASES:-kick encoder encoder_slow}"
STEADY_S=8
OUTAGE_S="${KORIVA_BENCH_DROP_OUTAGE_S:-3}"
WATCH_S=20

# The mount is back once Icecast answers a listener's request with 200 (it
# sends the head at once, then audio as the new encoder gives it).
mount_up() {
    [[ "$(curl -s -o /dev/null --max-time 0.3 -w '%{http_code}' \
        "http://127.0.0.1:$KORIVA_RIG_ICECAST_PORT/mp3" 2>/dev/null || true)" == 200 ]]
}

now() { echo "$EPOCHREALTIME"; }

# Sets DROP_AT and BACK_AT (epoch seconds).
drop_kick() {
    DROP_AT="$(now)"
    live_rig kick mp3 >/dev/null
    BACK_AT="$DROP_AT"
}

# The gated second encoder of the "encoder" drop, started before the player
# so that it is running long before the drop: GATE_PID, and GATE_FD, the
# line on which it is told when to go on the air.
GATE_PID=""
GATE_FD=""
prepare_encoder() {
    local fifo="$WORK/gate.fifo" out="$1"
    rm -f "$fifo"
    mkfifo "$fifo"
    python3 "$ROOT/bench/gated_source.py" "$KORIVA_RIG_ICECAST_PORT" mp3 <"$fifo" >"$out" 2>"$out.log" &
    GATE_PID=$!
    exec {GATE_FD}>"$fifo"
    GATE_OUT="$out"
}

# Waits until Icecast has let go of the mount (a poll soon after the drop
# may still find the old source there).
wait_mount_down() {
    for _ in $(seq 1 500); do
        mount_up || return 0
        sleep 0.02
    done
    log "the mount did not end"; return 1
}

# Sets BACK_AT from polls every 20 ms: the moment Icecast's 200 reached the
# poll that found the mount again (the poll's start and curl's time to its
# first byte), so a poll already under way as the mount returns does not
# put the return before its time.
wait_mount_back() {
    local asked answer
    BACK_AT=""
    for _ in $(seq 1 800); do
        asked="$(now)"
        answer="$(curl -s -o /dev/null --max-time 0.3 -w '%{http_code} %{time_starttransfer}' \
            "http://127.0.0.1:$KORIVA_RIG_ICECAST_PORT/mp3" 2>/dev/null || true)"
        if [[ "$answer" == "200 "* ]]; then
            BACK_AT="$(awk -v a="$asked" -v t="${answer#200 }" 'BEGIN { printf "%.6f", a + t }')"
            return 0
        fi
        sleep 0.02
    done
    log "the mount did not come back"; exit 1
}

drop_encoder() {
    local pid
    for _ in $(seq 1 100); do grep -q '^ready' "$GATE_OUT" && break; sleep 0.05; done
    grep -q '^ready' "$GATE_OUT" || { log "the second encoder is not ready: $(cat "$GATE_OUT.log")"; exit 1; }
    pid="$(cat "$LIVE_RIG/.state/feed-mp3.pid")"
    DROP_AT="$(now)"
    kill -TERM "$pid"
    # The second encoder opens its connection OUTAGE_S after the drop itself.
    awk -v t="$DROP_AT" -v s="$OUTAGE_S" 'BEGIN { printf "%.6f\n", t + s }' >&"$GATE_FD"
    wait_mount_down
    wait_mount_back
    # A new source starts with no title; the rig gives its feeds theirs.
    live_rig title mp3 "$KORIVA_RIG_MP3_TITLE" >/dev/null 2>&1 || true
}

# The rig's own feed is put back in place of the second encoder.
restore_encoder() {
    kill -TERM "$GATE_PID" 2>/dev/null || true
    wait "$GATE_PID" 2>/dev/null || true
    GATE_PID=""
    exec {GATE_FD}>&-
    GATE_FD=""
    wait_mount_down
    live_rig start >/dev/null 2>&1
}

drop_encoder_slow() {
    local pid
    pid="$(cat "$LIVE_RIG/.state/feed-mp3.pid")"
    DROP_AT="$(now)"
    kill -TERM "$pid"
    sleep "$OUTAGE_S"
    # The rig starts what is missing (the feed) and waits for the mount.
    live_rig start >/dev/null 2>&1 &
    local starter=$!
    wait_mount_back
    wait "$starter" || true
}

# Figures of one watch from its events; prints key=value pairs.
figures() {
    awk -v drop="$1" -v back="$2" '
        $1 == "sound" && !sound { sound = $2 }
        $1 == "silence" && $3 > drop {
            s = ($2 > drop ? $2 : drop); silent += $3 - s
            if ($3 - s > longest) { longest = $3 - s; longest_start = s; longest_end = $3 }
        }
        $1 == "silence" && sound && $2 >= sound && $3 <= drop { before += $3 - $2 }
        $1 == "jump" { if ($2 >= drop - 0.1) jumps++; else if (sound && $2 > sound + 0.5) jumps_before++ }
        $1 == "end" { end = $2 }
        END {
            # A silence still going on when the watch ended ends at its end.
            came = (longest == 0 || longest_end < end - 0.001) ? "yes" : "no"
            if (came == "no") to = "-"
            else if (longest >= 0.25 && longest_end > back) to = sprintf("%.0f", (longest_end - back) * 1000)
            else to = 0
            outage = back - drop
            if (longest >= 0.25) { on = longest_start - drop; played = sprintf("%.0f", on * 1000) }
            else { on = outage; played = "-" }
            uncovered = (outage - on > 0 ? outage - on : 0)
            over = (came == "yes" ? sprintf("%.0f", (silent - uncovered) * 1000) : "-")
            printf "drop_at=%.3f outage_ms=%.0f played_on_ms=%s silence_ms=%.0f over_ms=%s longest_ms=%.0f jumps=%d back=%s to_sound_ms=%s ", \
                drop, outage * 1000, played, silent * 1000, over, longest * 1000, jumps, came, to
            printf "silence_before_ms=%.0f jumps_before=%d\n", before * 1000, jumps_before
        }' "$3"
}

# One player, one drop, from a fresh process; appends to RESULTS.
one() {
    local player="$1" case="$2" run="$3" events="$WORK/$1-$2-$3.events" heard=""
    "$TONE_WATCH" "$SINK.monitor" >"$events" &
    WATCH_PID=$!
    for _ in $(seq 1 100); do grep -q '^ready' "$events" && break; sleep 0.05; done
    if declare -F "prepare_$case" >/dev/null; then "prepare_$case" "${events%.events}.gate"; fi
    start_player "$player" "$SINK" mp3 "$WORK/home-$player" || true
    for _ in $(seq 1 300); do
        grep -q '^sound' "$events" && { heard=1; break; }
        sleep 0.1
    done
    if [[ -z "$heard" ]]; then
        log "$player: no sound within 30 s"
        stop_tree "$PLAYER_PID"; PLAYER_PID=""
        kill -TERM "$WATCH_PID"; wait "$WATCH_PID" || true; WATCH_PID=""
        echo "$player $case $run no_sound" >>"$RESULTS"
        if declare -F "restore_$case" >/dev/null; then "restore_$case"; fi
        return 0
    fi
    sleep "$STEADY_S"
    "drop_$case"
    sleep "$WATCH_S"
    # The watch ends first: the player's own ending is no drop.
    kill -TERM "$WATCH_PID"; wait "$WATCH_PID" || true; WATCH_PID=""
    stop_tree "$PLAYER_PID"; PLAYER_PID=""
    if declare -F "restore_$case" >/dev/null; then "restore_$case"; fi
    echo "$DROP_AT $BACK_AT" >"${events%.events}.marks"
    local line
    line="$player $case $run $(figures "$DROP_AT" "$BACK_AT" "$events")"
    echo "$line" >>"$RESULTS"
    log "$line"
}

COLUMNS=(outage_ms played_on_ms silence_ms over_ms longest_ms jumps back to_sound_ms silence_before_ms jumps_before)
row() {
    local i=0 v
    printf '%-10s %-12s %3s' "$1" "$2" "$3"; shift 3
    for v in "$@"; do printf ' %*s' "${#COLUMNS[i]}" "$v"; i=$((i + 1)); done
    echo
}

table() {
    local player case run rest c values
    row player drop run "${COLUMNS[@]}"
    while read -r player case run rest; do
        if [[ "$rest" == no_sound ]]; then
            row "$player" "$case" "$run" "no sound before the drop"
            continue
        fi
        values=()
        for c in "${COLUMNS[@]}"; do values+=("$(sed -n "s/.*\\b$c=\\([^ ]*\\).*/\\1/p" <<<"$rest")"); done
        row "$player" "$case" "$run" "${values[@]}"
    done <"$1"
}

# The figures of an earlier run worked out again from its events and marks.
if [[ "${1:-}" == --report ]]; then
    for marks in "$2"/*.marks; do
        name="$(basename "$marks" .marks)"
        read -r drop back <"$marks"
        echo "${name//-/ } $(figures "$drop" "$back" "${marks%.marks}.events")"
    done | sort -k3,3n -k2,2r -s >"$2/report.txt"
    table "$2/report.txt"
    exit 0
fi

cleanup() {
    live_cleanup
    [[ -z "$GATE_PID" ]] || { kill -TERM "$GATE_PID" 2>/dev/null; wait "$GATE_PID" 2>/dev/null; sleep 0.5; } || true
    # An encoder left stopped by an interrupted run is started again.
    [[ -z "${DROP_AT:-}" ]] || live_rig start >/dev/null 2>&1 || true
    live_release "$SINK"
}
trap cleanup EXIT
live_begin drop
RESULTS="$WORK/results.txt"
: >"$RESULTS"

STARTED="$(date -u '+%Y-%m-%d %H:%M UTC')"
LOAD_BEFORE="$(uptime)"
for run in $(seq 1 "$RUNS"); do
    for case in $CASES; do
        for player in $PLAYERS; do
            one "$player" "$case" "$run"
        done
    done
done
LOAD_AFTER="$(uptime)"

echo "Drop run of $STARTED: $(for v in "${!KORIVA_BENCH_@}"; do printf '%s=%q ' "$v" "${!v}"; done)bash bench/drop.sh"
echo "- machine: $(nproc) cores, $(uname -sr); load before: ${LOAD_BEFORE#*load average: }, after: ${LOAD_AFTER#*load average: }"
for player in $PLAYERS; do echo "- $(player_version "$player")"; done
echo
table "$RESULTS"
echo
echo "events of each watch: $WORK/*.events"
