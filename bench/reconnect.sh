#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A thousand reconnects of the engine alone: bench/reconnect_probe.cpp
# (linked to build-bench's libkoriva-audio.so) opens STREAMS streams of the
# bench station's /spare mount (MP3 128k, the /mp3 tones) with the player's
# options (reconnecting on) and open flags, and plays them on a null sink of
# its own, while this script drops them with Icecast's killclient until the
# engine has reported RECONNECTS reconnects (audio flowing again). It prints
# the probe's samples: this process's VmRSS, malloc's heap in use and held,
# threads and descriptors before
# BASS_Init, after it, once the streams play, 60 s later, every EVERY
# reconnects, at the end, after freeing the streams and after BASS_Free;
# then the growth from the 60 s sample to the end. Figures are printed,
# never checked.
#
# The pattern of drops: a listener is dropped once Icecast has had it
# connected for KICK_AFTER_S (32) seconds. The engine starts its waits
# between tries over only after 30 s of clean play, so each drop is one
# that follows clean play: its first try goes out at once and gets the
# mount (which stays up), as a dropped connection of a steady station would.
# Dropping a stream sooner would make its waits grow to 30 s, and the bench
# would measure the waits rather than the reconnects. With 32 streams that
# is about one reconnect a second, 1000 in about 17 minutes.
#
#   bash bench/reconnect.sh
#
# Knobs (environment): KORIVA_BENCH_RECONNECT_STREAMS (default 32),
# KORIVA_BENCH_RECONNECTS (default 1000), KORIVA_BENCH_BUILD (default
# build-bench), KORIVA_BENCH_SKIP_BUILD=1 (use the build as it is).
# The station is bench/live_common.sh's; /spare is a mount nobody else there
# plays, so bench/drop.sh (/mp3) and bench/soak.sh (/aac) may run beside it.
set -euo pipefail
BENCH_NAME=reconnect
# shellcheck source=bench/live_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/live_common.sh"

STREAMS="${KORIVA_BENCH_RECONNECT_STREAMS:-32}"
TARGET="${KORIVA_BENCH_RECONNECTS:-1000}"
EVERY=100
KICK_AFTER_S=32
MAX_S=2400

SINK=""
PROBE_PID=""
cleanup() {
    [[ -z "$PROBE_PID" ]] || kill "$PROBE_PID" 2>/dev/null || true
    [[ -z "$SINK" ]] || live_rig spare-stop >/dev/null 2>&1 || true
    live_release "$SINK"
}
trap cleanup EXIT

live_install_missing
live_build
PROBE="$BUILD/bench/reconnect_probe"
cmake --build "$BUILD" -j2 --target koriva_bench_reconnect_probe >/dev/null
WORK="$LIVE/reconnect-$$"
mkdir -p "$WORK"
SINK="bench_reconnect_$$"
live_acquire "$SINK"
live_rig spare-start >/dev/null

ADMIN=(-sf --max-time 5 -u "admin:$KORIVA_RIG_ADMIN_PASSWORD")
ICE="http://127.0.0.1:$KORIVA_RIG_ICECAST_PORT"

# "ID SECONDS" of each engine listener of /spare, one a line.
listeners() {
    curl "${ADMIN[@]}" "$ICE/admin/listclients?mount=/spare" 2>/dev/null | tr -d '\n' \
        | sed 's/<listener/\n<listener/g' | grep '^<listener' | grep 'KorivaAudio' \
        | sed -n 's/.*<Connected>\([0-9]*\)<\/Connected>.*<ID>\([0-9]*\)<\/ID>.*/\2 \1/p' || true
}

STARTED="$(date -u '+%Y-%m-%d %H:%M UTC')"
LOAD_BEFORE="$(uptime)"
PULSE_SINK="$SINK" "$PROBE" "$ICE/spare" "$STREAMS" "$TARGET" "$EVERY" "$MAX_S" >"$WORK/probe.txt" 2>"$WORK/probe.log" &
PROBE_PID=$!
KICKS="$WORK/kicks.txt"
: >"$KICKS"
while kill -0 "$PROBE_PID" 2>/dev/null; do
    sleep 1
    while read -r id connected; do
        [[ -n "$id" && "$connected" -ge "$KICK_AFTER_S" ]] || continue
        if curl "${ADMIN[@]}" "$ICE/admin/killclient?mount=/spare&id=$id" >/dev/null; then
            echo "$EPOCHREALTIME $id" >>"$KICKS"
        fi
    done < <(listeners)
done
wait "$PROBE_PID" || log "the probe failed: $(tail -n 3 "$WORK/probe.log")"
PROBE_PID=""
LOAD_AFTER="$(uptime)"

echo "Reconnect run of $STARTED: $(for v in "${!KORIVA_BENCH_@}"; do printf '%s=%q ' "$v" "${!v}"; done)bash bench/reconnect.sh"
echo "- machine: $(nproc) cores, $(uname -sr); load before: ${LOAD_BEFORE#*load average: }, after: ${LOAD_AFTER#*load average: }"
echo "- libkoriva-audio.so of $(cat "$BUILD/bench-build-version" 2>/dev/null || echo 'an unknown commit'), $(basename "$BUILD") RelWithDebInfo"
echo "- $STREAMS streams of /spare, each dropped after ${KICK_AFTER_S} s connected; kicks sent: $(wc -l <"$KICKS")"
echo
awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); printf "%s%s", (i > 1 ? " " : ""), (NR == 1 ? kv[1] : kv[2]) } print "" }' \
    "$WORK/probe.txt" | head -n1 >"$WORK/table.txt"
awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); printf "%s%s", (i > 1 ? " " : ""), kv[2] } print "" }' \
    "$WORK/probe.txt" >>"$WORK/table.txt"
column -t "$WORK/table.txt"
echo
awk '
    { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } p = v["phase"]
      for (k in v) at[p, k] = v[k]
      if (p == "minute" || p == "every" || p == "done") {
          if (v["threads"] > maxthreads) maxthreads = v["threads"]; if (v["fds"] > maxfds) maxfds = v["fds"] } }
    END {
        printf "growth from the 60 s sample to the end (%s s, %s reconnects): rss %+d kB, heap in use %+d kB, heap held %+d kB, threads %+d, fds %+d\n",
            at["done", "elapsed_s"], at["done", "reconnects"], at["done", "rss_kb"] - at["minute", "rss_kb"],
            at["done", "heap_used_kb"] - at["minute", "heap_used_kb"], at["done", "heap_held_kb"] - at["minute", "heap_held_kb"],
            at["done", "threads"] - at["minute", "threads"], at["done", "fds"] - at["minute", "fds"]
        printf "while playing: threads %s at 60 s, up to %d; fds %s at 60 s, up to %d\n",
            at["minute", "threads"], maxthreads, at["minute", "fds"], maxfds
        printf "after freeing the streams: threads %s, fds %s (after BASS_Init: %s, %s); after BASS_Free: threads %s, fds %s (before BASS_Init: %s, %s)\n",
            at["freed", "threads"], at["freed", "fds"], at["after_init", "threads"], at["after_init", "fds"],
            at["after_free", "threads"], at["after_free", "fds"], at["before_init", "threads"], at["before_init", "fds"]
    }' "$WORK/probe.txt"
echo "probe output: $WORK/probe.txt; kicks: $KICKS"
