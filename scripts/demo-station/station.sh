#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The demo station: what `scripts/run-demo.sh` plays. Runs beside the test
# rig without touching it: ports of its own (Icecast 18100, web 18101 unless
# KORIVA_DEMO_ICECAST_PORT / KORIVA_DEMO_WEB_PORT say otherwise) and a state
# folder of its own (scripts/demo-station/.state, git-ignored).
#
#   station.sh start     start whatever is not running yet
#   station.sh stop      stop everything it started
#   station.sh status    exit 0 only when everything runs and both mounts serve
#   station.sh sink      start a PulseAudio daemon of its own with a silent
#                        null sink (for machines with no sound server) and
#                        print PULSE_SERVER=... for it
#
# Icecast carries /aac (AAC-LC ADTS 64 kbit/s) and /mp3 (MP3 128 kbit/s),
# both fed by ffmpeg from a generated music programme (make-programme.sh)
# that loops; a title changer sets the next line of titles.txt on both
# mounts every 20 s through Icecast's admin call. The web server is the test
# rig's fixture server on the web port: it answers the station table's
# playlist paths (pointing at this Icecast) and /download/update.txt
# ("Version 1.0", so no update is offered).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
STATE="$HERE/.state"
ICECAST_PORT="${KORIVA_DEMO_ICECAST_PORT:-18100}"
WEB_PORT="${KORIVA_DEMO_WEB_PORT:-18101}"
TITLE_PERIOD="${KORIVA_DEMO_TITLE_PERIOD:-20}"
PROGRAMME="$STATE/programme.wav"
RUNTIME="$STATE/runtime"
if [[ "$RUNTIME" == *[[:space:]]* ]]; then
    # A sound server's address is a list split at blanks (PULSE_SERVER): in a
    # clone whose path has one, the runtime folder is in /tmp, linked from here.
    mkdir -p "$STATE"
    [[ -L "$RUNTIME" && -d "$RUNTIME/" ]] || { rm -rf "$RUNTIME"; ln -s "$(mktemp -d /tmp/koriva-runtime.XXXXXX)" "$RUNTIME"; }
    RUNTIME="$(readlink -f "$RUNTIME")"
fi
PULSE_SOCKET="$RUNTIME/pulse/native"
SERVICES_NAME="demo station"
# shellcheck source=../../tests/rig/services.sh
source "$ROOT/tests/rig/services.sh"

# The admin password stays with the running Icecast; a new Icecast gets a new one.
password() {
    local file="$STATE/$1.password"
    if [[ ! -s "$file" ]] || ! alive icecast icecast2; then
        (umask 077; random_password >"$file")
    fi
    cat "$file"
}

write_demo_icecast_config() {
    local mount mounts=""
    for mount in aac:64 mp3:128; do
        mounts+="$(icecast_mount "${mount%%:*}" "KORIVA FM Demo" "KORIVA FM demo station on this machine" Demo \
            "${mount#*:}" UTF8)"$'\n'
    done
    write_icecast_config "On this machine" demo@localhost 50 2 2 "$mounts"
}

# name mount kbps content-type encoder-args...: the programme, looped.
start_programme_feed() {
    local name="$1" mount="$2" kbps="$3" type="$4" args=(); shift 4
    mapfile -d '' args < <(source_args "$type" "KORIVA FM Demo" "$kbps" "KORIVA FM demo station")
    start_feed "$name" "$mount" -stream_loop -1 -i "$PROGRAMME" "$@" "${args[@]}"
}

set_title() {
    local m
    for m in aac mp3; do
        icecast_set_title "$m" "$1" UTF-8 || true
    done
}

# The title changer: a loop of this script itself, so it needs nothing else.
title_loop() {
    local titles=()
    mapfile -t titles < <(grep -v '^#' "$HERE/titles.txt" | grep -v '^[[:space:]]*$')
    [[ ${#titles[@]} -gt 0 ]] || titles=("KORIVA FM Demo")
    local i=0
    while true; do
        set_title "${titles[i]}"
        i=$(( (i + 1) % ${#titles[@]} ))
        sleep "$TITLE_PERIOD"
    done
}

start_titles() {
    if alive titles "station.sh titles"; then return 0; fi
    setsid bash "$HERE/station.sh" titles </dev/null >"$STATE/titles.log" 2>&1 9>&- &
    echo $! >"$STATE/titles.pid"
}

start_sink() {
    start_pulse demo
    echo "PULSE_SERVER=unix:$PULSE_SOCKET"
}

do_start() {
    mkdir -p "$STATE"
    if [[ ! -s "$PROGRAMME" || "$HERE/make-programme.sh" -nt "$PROGRAMME" ]]; then
        log "generating the programme (once, about 20 s)"
        bash "$HERE/make-programme.sh" "$PROGRAMME.tmp.wav"
        mv "$PROGRAMME.tmp.wav" "$PROGRAMME"
    fi
    local fresh=1
    alive icecast icecast2 && fresh=0
    ADMIN_PASSWORD="$(password admin)"
    SOURCE_PASSWORD="$(password source)"
    start_icecast KORIVA_DEMO_ICECAST_PORT write_demo_icecast_config || true
    if [[ $fresh == 1 ]]; then
        # Feeds and title changer of an earlier Icecast know old passwords.
        kill_started feed-aac ffmpeg
        kill_started feed-mp3 ffmpeg
        kill_started titles "station.sh titles"
    fi
    start_programme_feed feed-aac aac 64 audio/aac -c:a aac -b:a 64k -ar 44100 -ac 2 -f adts
    start_programme_feed feed-mp3 mp3 128 audio/mpeg -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 -f mp3
    wait_mounts aac mp3
    start_titles
    start_fixture_server web "$WEB_PORT" KORIVA_DEMO_WEB_PORT
    log "on the air: http://127.0.0.1:$ICECAST_PORT/aac and /mp3, web http://127.0.0.1:$WEB_PORT/"
}

do_stop() {
    kill_started titles "station.sh titles"
    kill_started web fixture_server.py
    kill_started feed-aac ffmpeg
    kill_started feed-mp3 ffmpeg
    kill_started icecast icecast2
    kill_started pulse pulseaudio
    rm -rf "$RUNTIME/pulse"
}

do_status() {
    local ok=0 n
    for n in icecast:icecast2 feed-aac:ffmpeg feed-mp3:ffmpeg "titles:station.sh titles" web:fixture_server.py; do
        if alive "${n%%:*}" "${n#*:}"; then echo "${n%%:*}: running"; else echo "${n%%:*}: not running"; ok=1; fi
    done
    if [[ $ok == 0 ]]; then
        for n in aac mp3; do
            if mount_serving "$n"; then echo "/$n: serving"; else echo "/$n: silent"; ok=1; fi
        done
    fi
    return $ok
}

with_lock() {
    mkdir -p "$STATE"
    exec 9>"$STATE/lock"
    flock -w 120 9 || die "another station command holds the lock"
    "$@"
}

case "${1:-}" in
    start) with_lock do_start ;;
    stop) with_lock do_stop ;;
    status) do_status ;;
    sink) with_lock start_sink ;;
    titles)
        ADMIN_PASSWORD="$(cat "$STATE/admin.password")"
        exec 9>&-
        title_loop ;;
    *) die "usage: station.sh start|stop|status|sink" ;;
esac
