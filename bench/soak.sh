#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Hours without growth, in short: our program plays the bench station's /aac
# mount (AAC 64k, 330 Hz left / 660 Hz right) for MINUTES while the station
# gets a new title every second (Icecast's metadata admin, which our
# program's title tracking shows) and drops our connection once a minute
# (Icecast's killclient, 15 s into each minute). Every 30 s it prints:
#
#   elapsed      seconds since the first sound after PLAY was pressed
#   rss_kb       VmRSS of the program (/proc/PID/status)
#   pss_kb       proportional set size (/proc/PID/smaps_rollup): shared
#                library pages shared out among the processes mapping them
#   uss_kb       private clean + private dirty: pages only this process maps
#   threads      Threads (/proc/PID/status)
#   fds          open file descriptors (/proc/PID/fd)
#   reconnects   kicks after which Icecast listed our player again under a
#                new listener id (the server's count of our reconnects)
#   silence_ms   silent stretches over 20 ms on the program's own sink so far
#                (at the end: how much of it began within 10 s after a kick)
#   jumps        places where the tone did not continue so far (bench/
#                tone_watch.cpp)
#
# and at the end the growth of each figure from the first sample after
# 60 s to the last one, and the largest thread and descriptor counts seen. Figures are
# printed, never checked.
#
#   bash bench/soak.sh [MINUTES]            (default 30)
#
# Knobs (environment): KORIVA_BENCH_BUILD (default build-bench),
# KORIVA_BENCH_SKIP_BUILD=1 (use the build as it is). The program is the real
# koriva-fm-player under Xvfb, its AAC+ PLAY button pressed with xdotool; the
# bench station is described in bench/live_common.sh. /aac is used so that a
# bench/drop.sh running at the same time (on /mp3) touches nothing of it
# (but adds to the machine's load, and a soak starting while drop.sh has
# the /mp3 encoder stopped starts it again early).
set -euo pipefail
BENCH_NAME=soak
# shellcheck source=bench/live_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/live_common.sh"

MINUTES="${1:-30}"
[[ "$MINUTES" =~ ^[0-9]+$ && "$MINUTES" -ge 2 ]] || { log "usage: soak.sh [MINUTES >= 2]"; exit 2; }
TOTAL_S=$((MINUTES * 60))
SAMPLE_S=30
KICK_AT_S=15
trap 'live_cleanup; live_release "$SINK"' EXIT
live_begin soak

ADMIN=(-sf --max-time 5 -u "admin:$KORIVA_RIG_ADMIN_PASSWORD")
ICE="http://127.0.0.1:$KORIVA_RIG_ICECAST_PORT"

# Listener ids of /aac but the fixture server's relays, one a line.
listeners() {
    curl "${ADMIN[@]}" "$ICE/admin/listclients?mount=/aac" 2>/dev/null | tr -d '\n' \
        | sed 's/<listener>/\n<listener>/g' | grep '^<listener>' | grep -v 'koriva-fixture' \
        | sed -n 's/.*<ID>\([0-9]*\)<\/ID>.*/\1/p' || true
}

status_kb() { sed -n "s/^$2:[[:space:]]*\([0-9]*\).*/\1/p" "/proc/$1/status"; }

# "PSS USS" in kB.
pss_uss() {
    awk '/^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { u += $2 } END { print p + 0, u + 0 }' "/proc/$1/smaps_rollup"
}

events_figures() {
    awk -v from="$1" '
        $1 == "silence" && $3 > from { s = ($2 > from ? $2 : from); silent += $3 - s }
        $1 == "jump" && $2 > from { jumps++ }
        END { printf "%.0f %d\n", silent * 1000, jumps }' "$WORK/events"
}

# Microseconds since the epoch, without a process of its own.
now_us() { echo "${EPOCHREALTIME/./}"; }

sleep_until_us() {
    local left=$(($1 - $(now_us)))
    ((left <= 0)) || sleep "$((left / 1000000)).$(printf '%06d' $((left % 1000000)))"
}

"$TONE_WATCH" "$SINK.monitor" 330 660 >"$WORK/events" &
WATCH_PID=$!
for _ in $(seq 1 100); do grep -q '^ready' "$WORK/events" && break; sleep 0.05; done
start_player koriva "$SINK" aac "$WORK/home"
PID="$MEASURED_PID"
for _ in $(seq 1 300); do grep -q '^sound' "$WORK/events" && break; sleep 0.1; done
grep -q '^sound' "$WORK/events" || { log "no sound within 30 s of PLAY"; exit 1; }
SOUND_AT="$(awk '$1 == "sound" { print $2; exit }' "$WORK/events")"
START_US="$(now_us)"

echo "Soak of $(date -u '+%Y-%m-%d %H:%M UTC'): bash bench/soak.sh $MINUTES"
echo "- machine: $(nproc) cores, $(uname -sr); load: $(uptime | sed 's/.*load average: //')"
echo "- $(player_version koriva); pid $PID"
echo
printf '%8s %9s %9s %9s %8s %5s %11s %11s %6s\n' elapsed rss_kb pss_kb uss_kb threads fds reconnects silence_ms jumps
SAMPLES="$WORK/samples.txt"
KICKS="$WORK/kicks.txt"
: >"$SAMPLES"
: >"$KICKS"
reconnects=0
kicked=""
kicked_at=""
titles=0
# One title a second while the machine keeps up; kicks and samples go by
# the clock, so a busy machine sends fewer titles but plays as long.
next_kick=$KICK_AT_S
next_sample=$SAMPLE_S
for ((i = 1; ; i++)); do
    sleep_until_us $((START_US + i * 1000000))
    t=$((($(now_us) - START_US) / 1000000))
    ((t <= TOTAL_S)) || break
    ((i >= t)) || i=$t # seconds missed on a busy machine are not made up
    kill -0 "$PID" 2>/dev/null || { log "the program ended at ${t} s"; break; }
    titles=$((titles + 1))
    curl "${ADMIN[@]}" --get --data-urlencode "mount=/aac" --data-urlencode "mode=updinfo" \
        --data-urlencode "song=Soak title $titles" "$ICE/admin/metadata" >/dev/null \
        || log "Icecast refused title $titles"
    if ((t >= next_kick)); then
        next_kick=$((next_kick + 60))
        echo "$EPOCHREALTIME" >>"$KICKS"
        kicked="$(live_rig kick aac 2>/dev/null || true)"
        kicked_at=$t
        [[ -n "$kicked" ]] || log "nothing to kick at ${t} s: our player was not listening"
    fi
    # A reconnect counts once Icecast lists a listener that was not kicked.
    if [[ -n "$kicked" ]]; then
        now_ids="$(listeners)"
        if [[ -n "$now_ids" ]] && ! grep -qxF -f <(tr ' ' '\n' <<<"$kicked" | grep .) <<<"$now_ids"; then
            reconnects=$((reconnects + 1))
            kicked=""
        elif ((t - kicked_at > 40)); then
            log "no reconnect within 40 s of the kick at ${kicked_at} s"
            kicked=""
        fi
    fi
    if ((t >= next_sample)); then
        next_sample=$((next_sample + SAMPLE_S))
        read -r pss uss < <(pss_uss "$PID")
        read -r silence jumps < <(events_figures "$SOUND_AT")
        line="$t $(status_kb "$PID" VmRSS) $pss $uss $(status_kb "$PID" Threads) $(find "/proc/$PID/fd" -mindepth 1 -maxdepth 1 | wc -l) $reconnects $silence $jumps"
        echo "$line" >>"$SAMPLES"
        # shellcheck disable=SC2086
        printf '%8s %9s %9s %9s %8s %5s %11s %11s %6s\n' $line
    fi
done

echo
awk -v titles="$titles" '
    { n++; for (i = 1; i <= NF; i++) v[n, i] = $i
      if ($5 > maxthreads) maxthreads = $5; if ($6 > maxfds) maxfds = $6 }
    !base && $1 >= 60 { base = n }
    END {
        if (!base || n <= base) { print "too short for growth after the first minute"; exit }
        printf "growth from %d s to %d s: rss %+d kB, pss %+d kB, uss %+d kB, threads %+d, fds %+d\n",
            v[base, 1], v[n, 1], v[n, 2] - v[base, 2], v[n, 3] - v[base, 3], v[n, 4] - v[base, 4],
            v[n, 5] - v[base, 5], v[n, 6] - v[base, 6]
        printf "at 60 s: %d threads, %d fds; largest seen: %d threads, %d fds\n", v[base, 5], v[base, 6], maxthreads, maxfds
        printf "titles sent: %d; reconnects: %d; silence heard: %d ms; jumps heard: %d\n", titles, v[n, 7], v[n, 8], v[n, 9]
    }' "$SAMPLES"
# Silence that a reconnect may explain (starting within 10 s after a kick)
# apart from the rest (the machine's load: the player not refilled in time).
awk -v from="$SOUND_AT" '
    FILENAME == ARGV[1] { kicks[++k] = $1; next }
    $1 == "silence" && $3 > from {
        s = ($2 > from ? $2 : from); near = 0
        for (i = 1; i <= k; i++) if (s >= kicks[i] && s < kicks[i] + 10) near = 1
        if (near) after += $3 - s; else other += $3 - s
    }
    END { printf "silence within 10 s after a kick: %.0f ms; elsewhere: %.0f ms\n", after * 1000, other * 1000 }' \
    "$KICKS" "$WORK/events"
