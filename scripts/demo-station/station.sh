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
PYTHON=/usr/bin/python3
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

log() { printf 'demo station: %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

# A pid file counts only while its process lives and is still the program
# we started (pids get reused).
alive() {
    local name="$1" expect="$2" pid
    [[ -f "$STATE/$name.pid" ]] || return 1
    pid="$(cat "$STATE/$name.pid")"
    [[ "$pid" =~ ^[0-9]+$ && -r "/proc/$pid/cmdline" ]] || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$expect"
}

kill_started() {
    local name="$1" expect="$2" pid i
    if alive "$name" "$expect"; then
        pid="$(cat "$STATE/$name.pid")"
        kill -TERM "$pid" 2>/dev/null || true
        for i in $(seq 1 50); do
            [[ -s "/proc/$pid/cmdline" ]] || break
            sleep 0.1
        done
        [[ ! -s "/proc/$pid/cmdline" ]] || kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$STATE/$name.pid"
}

port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The admin password stays with the running Icecast; a new Icecast gets a new one.
password() {
    local file="$STATE/$1.password"
    if [[ ! -s "$file" ]] || ! alive icecast icecast2; then
        (umask 077; od -An -N12 -tx1 /dev/urandom | tr -d ' \n' >"$file")
    fi
    cat "$file"
}

write_icecast_config() {
    local logdir="$STATE/icecast-log" security="" mount
    if [[ "$(id -u)" == 0 ]]; then
        # Icecast refuses to run as root; it drops to this user after binding,
        # who can't pass a 0700 folder above the clone (/root, any home that
        # Debian 12 makes): its log folder is in /tmp, linked from here.
        [[ -L "$logdir" && -d "$logdir/" ]] || { rm -rf "$logdir"; ln -s "$(mktemp -d /tmp/koriva-icecast-log.XXXXXX)" "$logdir"; }
        logdir="$(readlink -f "$logdir")"
        chown icecast2:icecast "$logdir"
        security="<security><chroot>0</chroot><changeowner><user>icecast2</user><group>icecast</group></changeowner></security>"
    fi
    mkdir -p "$logdir"
    {
        cat <<XML
<icecast>
    <location>On this machine</location>
    <admin>demo@localhost</admin>
    <hostname>127.0.0.1</hostname>
    <limits><clients>50</clients><sources>2</sources><queue-size>524288</queue-size>
        <client-timeout>30</client-timeout><header-timeout>15</header-timeout>
        <source-timeout>10</source-timeout></limits>
    <authentication>
        <source-password>$SOURCE_PASSWORD</source-password>
        <admin-user>admin</admin-user>
        <admin-password>$ADMIN_PASSWORD</admin-password>
    </authentication>
    <listen-socket><port>$ICECAST_PORT</port><bind-address>127.0.0.1</bind-address></listen-socket>
XML
        for mount in aac:64 mp3:128; do
            cat <<XML
    <mount type="normal">
        <mount-name>/${mount%%:*}</mount-name>
        <stream-name>KORIVA FM Demo</stream-name>
        <stream-description>KORIVA FM demo station on this machine</stream-description>
        <genre>Demo</genre>
        <bitrate>${mount#*:}</bitrate>
        <charset>UTF8</charset>
        <public>0</public>
    </mount>
XML
        done
        cat <<XML
    <fileserve>1</fileserve>
    <paths>
        <basedir>/usr/share/icecast2</basedir>
        <logdir>$logdir</logdir>
        <webroot>/usr/share/icecast2/web</webroot>
        <adminroot>/usr/share/icecast2/admin</adminroot>
    </paths>
    <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
    $security
</icecast>
XML
    } >"$STATE/icecast.xml"
    chmod 600 "$STATE/icecast.xml"
}

start_icecast() {
    if alive icecast icecast2; then return 0; fi
    port_busy "$ICECAST_PORT" && die "port $ICECAST_PORT is taken (set KORIVA_DEMO_ICECAST_PORT)"
    write_icecast_config
    setsid icecast2 -c "$STATE/icecast.xml" </dev/null >"$STATE/icecast.out" 2>&1 9>&- &
    echo $! >"$STATE/icecast.pid"
    local i
    for i in $(seq 1 100); do
        curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$ICECAST_PORT/status-json.xsl" && return 0
        alive icecast icecast2 || break
        sleep 0.1
    done
    cat "$STATE/icecast.out" "$STATE/icecast-log/error.log" >&2 2>/dev/null || true
    die "Icecast did not start"
}

# name mount kbps content-type encoder-args...
# ffmpeg speaks Icecast's source PUT over plain http:// so that it can send
# the bitrate and name headers that Icecast then announces to listeners.
start_feed() {
    local name="$1" mount="$2" kbps="$3" type="$4"; shift 4
    if alive "$name" ffmpeg; then return 0; fi
    setsid ffmpeg -nostdin -hide_banner -loglevel warning -re -stream_loop -1 -i "$PROGRAMME" \
        "$@" -content_type "$type" -method PUT -chunked_post 0 -send_expect_100 0 -auth_type basic \
        -headers "$(printf 'Ice-Name: KORIVA FM Demo\r\nIce-Bitrate: %s\r\nIce-Public: 0\r\nIce-Description: KORIVA FM demo station' "$kbps")"$'\r\n' \
        "http://source:$SOURCE_PASSWORD@127.0.0.1:$ICECAST_PORT/$mount" \
        </dev/null >"$STATE/$name.log" 2>&1 9>&- &
    echo $! >"$STATE/$name.pid"
}

mount_serving() {
    local bytes
    bytes="$(curl -s --max-time 2 "http://127.0.0.1:$ICECAST_PORT/$1" 2>/dev/null | head -c 4096 | wc -c)" || true
    [[ "${bytes:-0}" -ge 4096 ]]
}

wait_mounts() {
    local m i
    for m in aac mp3; do
        for i in $(seq 1 150); do
            mount_serving "$m" && break
            alive "feed-$m" ffmpeg || { cat "$STATE/feed-$m.log" >&2; die "the feed of /$m ended"; }
            sleep 0.2
        done
        mount_serving "$m" || die "mount /$m serves no audio"
    done
}

set_title() {
    local text="$1" m
    for m in aac mp3; do
        curl -sf --max-time 5 -u "admin:$ADMIN_PASSWORD" --get \
            --data-urlencode "mount=/$m" --data-urlencode mode=updinfo \
            --data-urlencode charset=UTF-8 --data-urlencode "song=$text" \
            "http://127.0.0.1:$ICECAST_PORT/admin/metadata" >/dev/null || true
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

start_web() {
    if alive web fixture_server.py; then return 0; fi
    port_busy "$WEB_PORT" && die "port $WEB_PORT is taken (set KORIVA_DEMO_WEB_PORT)"
    setsid "$PYTHON" "$ROOT/tests/rig/fixture_server.py" --port "$WEB_PORT" --icecast-port "$ICECAST_PORT" \
        </dev/null >"$STATE/web.log" 2>&1 9>&- &
    echo $! >"$STATE/web.pid"
    local i
    for i in $(seq 1 100); do
        port_busy "$WEB_PORT" && return 0
        alive web fixture_server.py || break
        sleep 0.1
    done
    cat "$STATE/web.log" >&2 || true
    die "the web server did not start"
}

start_sink() {
    if ! alive pulse pulseaudio; then
        mkdir -p "$RUNTIME"
        chmod 700 "$RUNTIME"
        rm -rf "$RUNTIME/pulse"
        XDG_RUNTIME_DIR="$RUNTIME" HOME="$STATE" setsid pulseaudio \
            --daemonize=no --exit-idle-time=-1 --disallow-exit -n --use-pid-file=no --disable-shm=yes \
            --load="module-native-protocol-unix auth-anonymous=1 socket=$PULSE_SOCKET" \
            --load="module-null-sink sink_name=demo rate=44100 channels=2" \
            --load=module-always-sink </dev/null >"$STATE/pulse.log" 2>&1 9>&- &
        echo $! >"$STATE/pulse.pid"
    fi
    local i
    for i in $(seq 1 100); do
        if PULSE_SERVER="unix:$PULSE_SOCKET" pactl info >/dev/null 2>&1; then
            PULSE_SERVER="unix:$PULSE_SOCKET" pactl set-default-sink demo >/dev/null 2>&1 || true
            echo "PULSE_SERVER=unix:$PULSE_SOCKET"
            return 0
        fi
        alive pulse pulseaudio || break
        sleep 0.1
    done
    cat "$STATE/pulse.log" >&2 || true
    die "PulseAudio did not start"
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
    start_icecast
    if [[ $fresh == 1 ]]; then
        # Feeds and title changer of an earlier Icecast know old passwords.
        kill_started feed-aac ffmpeg
        kill_started feed-mp3 ffmpeg
        kill_started titles "station.sh titles"
    fi
    start_feed feed-aac aac 64 audio/aac -c:a aac -b:a 64k -ar 44100 -ac 2 -f adts
    start_feed feed-mp3 mp3 128 audio/mpeg -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 -f mp3
    wait_mounts
    start_titles
    start_web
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
