#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The shared test rig: a PulseAudio daemon with a null sink, Icecast with
# two mounts fed by ffmpeg tone generators, and our fixture HTTP server.
#
#   rig.sh start              start whatever is not running yet, print the env
#   rig.sh stop               stop everything this rig started
#   rig.sh status             say what runs; exit 0 only when everything does
#   rig.sh title MOUNT TEXT   set the title of /mp3 or /aac through Icecast's admin
#   rig.sh spare-start|spare-stop
#                             start or stop the feed of /spare (MP3 128k, the
#                             /mp3 tones), a mount of its own for tests that
#                             end a station's encoder or drop its listeners
#   rig.sh sound-kill|sound-start
#                             kill the sound server hard, start it again
#                             (see sound_server.sh; KORIVA_RIG_SOUND=pipewire
#                             at start chooses PipeWire over PulseAudio)
#   rig.sh kick MOUNT         drop every listener of MOUNT but the fixture
#                             server's relays (Icecast's killclient)
#   rig.sh acquire|release [SINK]
#                             used by the CTest fixture: a run that found the
#                             rig already running leaves it running, and the
#                             last run that needed it stops it; SINK is a null
#                             sink of the run's own, made on acquire and
#                             removed when its last run releases it
#
# Everything lives under tests/rig/.state/ (git-ignored): pid files, logs,
# the generated Icecast config and the env file that tests read.
#
# Tones (sine, continuous): /mp3 440 Hz left at 0.5, 880 Hz right at 0.25;
# /aac 330 Hz left at 0.5, 660 Hz right at 0.25.
set -euo pipefail

RIG_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
STATE="$RIG_DIR/.state"
RUNTIME="$STATE/runtime"
if [[ "$RUNTIME" == *[[:space:]]* ]]; then
    # A sound server's address is a list split at blanks (PULSE_SERVER): in a
    # clone whose path has one, the runtime folder is in /tmp, linked from here.
    mkdir -p "$STATE"
    [[ -L "$RUNTIME" && -d "$RUNTIME/" ]] || { rm -rf "$RUNTIME"; ln -s "$(mktemp -d /tmp/koriva-runtime.XXXXXX)" "$RUNTIME"; }
    RUNTIME="$(readlink -f "$RUNTIME")"
fi
ENV_FILE="$STATE/env"
LEASES="$STATE/leases"
PYTHON=/usr/bin/python3

ICECAST_PORT="${KORIVA_RIG_ICECAST_PORT:-18000}"
FIXTURE_PORT="${KORIVA_RIG_FIXTURE_PORT:-18001}"
PULSE_SOCKET="$RUNTIME/pulse/native"
MP3_TITLE="Koriva Rig Tone MP3"
AAC_TITLE="Koriva Rig Tone AAC"

log() { printf 'rig: %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }
# shellcheck source=sound_server.sh
source "$RIG_DIR/sound_server.sh"

# A pid file only counts while its process is alive and still the program we
# started (pids get reused).
alive() {
    local name="$1" expect="$2" pid
    [[ -f "$STATE/$name.pid" ]] || return 1
    pid="$(cat "$STATE/$name.pid")"
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    [[ -r "/proc/$pid/cmdline" ]] || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$expect"
}

pid_of() { cat "$STATE/$1.pid"; }

# Whether a process this script has just started is still there. Its command
# line may still be this script's own for a moment (between fork and exec),
# so `alive` could take it for gone: this asks only that it exists and has
# not ended (an ended child of ours is a zombie until reaped).
still_starting() {
    local pid state
    pid="$(pid_of "$1")"
    [[ "$pid" =~ ^[0-9]+$ && -r "/proc/$pid/stat" ]] || return 1
    state="$(sed 's/^.*) //' "/proc/$pid/stat" | cut -d' ' -f1)"
    [[ -n "$state" && "$state" != Z ]]
}

kill_started() {
    local name="$1" expect="$2" pid i
    if alive "$name" "$expect"; then
        pid="$(pid_of "$name")"
        kill -TERM "$pid" 2>/dev/null || true
        for i in $(seq 1 50); do
            [[ -d "/proc/$pid" ]] || break
            # A zombie that is no child of ours still shows up; its cmdline is empty.
            [[ -s "/proc/$pid/cmdline" ]] || break
            sleep 0.1
        done
        if [[ -s "/proc/$pid/cmdline" ]]; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    rm -f "$STATE/$name.pid"
}

port_busy() {
    # Connecting succeeds only when something listens there.
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

random_password() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }

env_value() {
    [[ -f "$ENV_FILE" ]] || return 1
    sed -n "s/^$1=//p" "$ENV_FILE" | head -n1
}

write_env() {
    local tmp="$ENV_FILE.tmp"
    {
        echo "KORIVA_RIG_ICECAST_PORT=$ICECAST_PORT"
        echo "KORIVA_RIG_FIXTURE_PORT=$FIXTURE_PORT"
        echo "KORIVA_RIG_ADMIN_PASSWORD=$ADMIN_PASSWORD"
        echo "KORIVA_RIG_SOURCE_PASSWORD=$SOURCE_PASSWORD"
        echo "PULSE_SERVER=unix:$PULSE_SOCKET"
        echo "XDG_RUNTIME_DIR=$RUNTIME"
        echo "KORIVA_RIG_SINK=null"
        echo "KORIVA_RIG_SOUND=$(running_sound_server)"
        echo "KORIVA_RIG_MP3_TITLE='$MP3_TITLE'"
        echo "KORIVA_RIG_AAC_TITLE='$AAC_TITLE'"
    } >"$tmp"
    chmod 600 "$tmp"
    mv "$tmp" "$ENV_FILE"
}

write_icecast_config() {
    local logdir="$STATE/icecast-log" security=""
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
    cat >"$STATE/icecast.xml" <<EOF
<icecast>
    <location>Koriva test rig</location>
    <admin>rig@localhost</admin>
    <hostname>127.0.0.1</hostname>
    <limits>
        <clients>200</clients>
        <sources>4</sources>
        <queue-size>524288</queue-size>
        <client-timeout>30</client-timeout>
        <header-timeout>15</header-timeout>
        <source-timeout>10</source-timeout>
    </limits>
    <authentication>
        <source-password>$SOURCE_PASSWORD</source-password>
        <relay-password>$SOURCE_PASSWORD</relay-password>
        <admin-user>admin</admin-user>
        <admin-password>$ADMIN_PASSWORD</admin-password>
    </authentication>
    <listen-socket>
        <port>$ICECAST_PORT</port>
        <bind-address>127.0.0.1</bind-address>
    </listen-socket>
    <mount type="normal">
        <mount-name>/mp3</mount-name>
        <stream-name>Koriva Test MP3</stream-name>
        <stream-description>Koriva test rig, MP3 tones</stream-description>
        <genre>Test</genre>
        <bitrate>128</bitrate>
        <public>0</public>
    </mount>
    <mount type="normal">
        <mount-name>/aac</mount-name>
        <stream-name>Koriva Test AAC</stream-name>
        <stream-description>Koriva test rig, AAC tones</stream-description>
        <genre>Test</genre>
        <bitrate>64</bitrate>
        <public>0</public>
    </mount>
    <fileserve>1</fileserve>
    <paths>
        <basedir>/usr/share/icecast2</basedir>
        <logdir>$logdir</logdir>
        <webroot>/usr/share/icecast2/web</webroot>
        <adminroot>/usr/share/icecast2/admin</adminroot>
    </paths>
    <logging>
        <accesslog>access.log</accesslog>
        <errorlog>error.log</errorlog>
        <loglevel>3</loglevel>
    </logging>
    $security
</icecast>
EOF
    chmod 600 "$STATE/icecast.xml"
}

start_icecast() {
    if alive icecast "icecast2"; then return 1; fi
    if port_busy "$ICECAST_PORT"; then
        die "port $ICECAST_PORT is taken by a program that is not this rig (set KORIVA_RIG_ICECAST_PORT)"
    fi
    write_icecast_config
    setsid icecast2 -c "$STATE/icecast.xml" </dev/null >"$STATE/icecast.out" 2>&1 9>&- &
    echo $! >"$STATE/icecast.pid"
    local i
    for i in $(seq 1 100); do
        if curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$ICECAST_PORT/status-json.xsl"; then
            return 0
        fi
        still_starting icecast || break
        sleep 0.1
    done
    cat "$STATE/icecast.out" "$STATE/icecast-log/error.log" >&2 2>/dev/null || true
    die "Icecast did not start"
}

# name mount left-Hz right-Hz encoder-args...
start_feed() {
    local name="$1" mount="$2" left="$3" right="$4"; shift 4
    if alive "$name" "ffmpeg"; then return 0; fi
    setsid ffmpeg -nostdin -hide_banner -loglevel warning -re \
        -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*$left*t)|0.25*sin(2*PI*$right*t):sample_rate=44100:channel_layout=stereo" \
        "$@" \
        "http://source:$SOURCE_PASSWORD@127.0.0.1:$ICECAST_PORT/$mount" \
        </dev/null >"$STATE/$name.log" 2>&1 9>&- &
    echo $! >"$STATE/$name.pid"
}

# ffmpeg's icecast:// output sends no bitrate, and Icecast announces icy-br
# only when the source sends one; so the feeds speak Icecast's source PUT
# over plain http:// with headers of our own.
source_args() {
    local type="$1" name="$2" kbps="$3"
    printf '%s\0' -content_type "$type" -method PUT -chunked_post 0 -send_expect_100 0 \
        -auth_type basic \
        -headers "$(printf 'Ice-Name: %s\r\nIce-Bitrate: %s\r\nIce-Public: 0\r\nIce-Description: Koriva test rig' "$name" "$kbps")"$'\r\n'
}

start_feeds() {
    local args=()
    mapfile -d '' args < <(source_args audio/mpeg "Koriva Test MP3" 128)
    start_feed feed-mp3 mp3 440 880 \
        -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 "${args[@]}" -f mp3
    mapfile -d '' args < <(source_args audio/aac "Koriva Test AAC" 64)
    start_feed feed-aac aac 330 660 \
        -c:a aac -b:a 64k -ar 44100 -ac 2 "${args[@]}" -f adts
}

# A mount counts as up when a listener really gets audio bytes from it.
mount_serving() {
    local bytes
    bytes="$(curl -s --max-time 2 "http://127.0.0.1:$ICECAST_PORT/$1" 2>/dev/null | head -c 4096 | wc -c)" || true
    [[ "${bytes:-0}" -ge 4096 ]]
}

wait_mounts() {
    local i m
    for m in mp3 aac; do
        for i in $(seq 1 150); do
            if mount_serving "$m"; then break; fi
            alive "feed-$m" "ffmpeg" || { cat "$STATE/feed-$m.log" >&2; die "the ffmpeg feed of /$m ended"; }
            sleep 0.2
        done
        mount_serving "$m" || die "mount /$m serves no audio"
    done
}

set_title() {
    local mount="${1#/}" text="$2" admin port
    admin="${ADMIN_PASSWORD:-$(env_value KORIVA_RIG_ADMIN_PASSWORD)}"
    port="$(env_value KORIVA_RIG_ICECAST_PORT || echo "$ICECAST_PORT")"
    [[ -n "$admin" ]] || die "the rig is not running (no env file)"
    curl -sf --max-time 5 -u "admin:$admin" --get \
        --data-urlencode "mount=/$mount" --data-urlencode "mode=updinfo" \
        --data-urlencode "song=$text" \
        "http://127.0.0.1:$port/admin/metadata" >/dev/null \
        || die "Icecast refused the title for /$mount"
}

SPARE_TITLE="Koriva Rig Tone Spare"

spare_start() {
    local args=() i
    [[ -f "$ENV_FILE" ]] || die "the rig is not running (no env file)"
    SOURCE_PASSWORD="$(env_value KORIVA_RIG_SOURCE_PASSWORD)"
    ICECAST_PORT="$(env_value KORIVA_RIG_ICECAST_PORT)"
    mapfile -d '' args < <(source_args audio/mpeg "Koriva Test Spare" 128)
    start_feed feed-spare spare 440 880 -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 "${args[@]}" -f mp3
    for i in $(seq 1 150); do
        if mount_serving spare; then
            set_title spare "$SPARE_TITLE"
            return 0
        fi
        alive feed-spare ffmpeg || still_starting feed-spare || break
        sleep 0.1
    done
    cat "$STATE/feed-spare.log" >&2 2>/dev/null || true
    die "mount /spare serves no audio"
}

kick_listeners() {
    local mount="${1#/}" admin port ids id
    admin="$(env_value KORIVA_RIG_ADMIN_PASSWORD)"
    port="$(env_value KORIVA_RIG_ICECAST_PORT)"
    [[ -n "$admin" ]] || die "the rig is not running (no env file)"
    local xml
    xml="$(curl -sf --max-time 5 -u "admin:$admin" "http://127.0.0.1:$port/admin/listclients?mount=/$mount")" \
        || die "Icecast refused the listener list of /$mount"
    # One <listener> element per listener, with <UserAgent> and <ID> inside.
    ids="$(tr -d '\n' <<<"$xml" | sed 's/<listener>/\n<listener>/g' | grep '^<listener>' \
        | grep -v 'koriva-fixture' | sed -n 's/.*<ID>\([0-9]*\)<\/ID>.*/\1/p' || true)"
    for id in $ids; do
        curl -sf --max-time 5 -u "admin:$admin" "http://127.0.0.1:$port/admin/killclient?mount=/$mount&id=$id" \
            >/dev/null || die "Icecast refused to drop listener $id of /$mount"
    done
    echo "${ids//$'\n'/ }"
}

start_fixture() {
    [[ -f "$RIG_DIR/fixture_server.py" ]] || return 0
    if alive fixture "fixture_server.py"; then return 0; fi
    if port_busy "$FIXTURE_PORT"; then
        die "port $FIXTURE_PORT is taken by a program that is not this rig (set KORIVA_RIG_FIXTURE_PORT)"
    fi
    setsid "$PYTHON" "$RIG_DIR/fixture_server.py" --port "$FIXTURE_PORT" --icecast-port "$ICECAST_PORT" \
        </dev/null >"$STATE/fixture.log" 2>&1 9>&- &
    echo $! >"$STATE/fixture.pid"
    local i
    for i in $(seq 1 100); do
        if port_busy "$FIXTURE_PORT"; then return 0; fi
        still_starting fixture || break
        sleep 0.1
    done
    cat "$STATE/fixture.log" >&2 || true
    die "the fixture server did not start"
}

everything_alive() {
    sound_server_alive && alive icecast icecast2 && alive feed-mp3 ffmpeg \
        && alive feed-aac ffmpeg \
        && { [[ ! -f "$RIG_DIR/fixture_server.py" ]] || alive fixture fixture_server.py; } \
        && [[ -f "$ENV_FILE" ]]
}

do_start() {
    mkdir -p "$STATE"
    chmod 711 "$STATE"
    # Ports of a running rig win over the caller's environment.
    if alive icecast icecast2 && [[ -f "$ENV_FILE" ]]; then
        ICECAST_PORT="$(env_value KORIVA_RIG_ICECAST_PORT)"
        FIXTURE_PORT="$(env_value KORIVA_RIG_FIXTURE_PORT)"
        ADMIN_PASSWORD="$(env_value KORIVA_RIG_ADMIN_PASSWORD)"
        SOURCE_PASSWORD="$(env_value KORIVA_RIG_SOURCE_PASSWORD)"
    else
        kill_started icecast icecast2
        ADMIN_PASSWORD="$(random_password)"
        SOURCE_PASSWORD="$(random_password)"
    fi
    start_sound_server
    if start_icecast; then
        # A new Icecast has new passwords: feeds of an old one must go.
        kill_started feed-mp3 ffmpeg
        kill_started feed-aac ffmpeg
    fi
    write_env
    local fresh_mp3=1 fresh_aac=1
    alive feed-mp3 ffmpeg && fresh_mp3=0
    alive feed-aac ffmpeg && fresh_aac=0
    start_feeds
    wait_mounts
    # A source that (re)connects starts with no title.
    [[ $fresh_mp3 == 0 ]] || set_title mp3 "$MP3_TITLE"
    [[ $fresh_aac == 0 ]] || set_title aac "$AAC_TITLE"
    start_fixture
    cat "$ENV_FILE"
}

do_stop() {
    kill_started fixture fixture_server.py
    kill_started feed-spare ffmpeg
    kill_started feed-mp3 ffmpeg
    kill_started feed-aac ffmpeg
    kill_started icecast icecast2
    stop_sound_server
    rm -f "$ENV_FILE" "$STATE/keep"
    rm -rf "$LEASES" "$RUNTIME/pulse" "$STATE/sinks"
}

do_status() {
    local ok=0 n e
    if sound_server_alive; then echo "sound server: $(running_sound_server) running"; else echo "sound server: not running"; ok=1; fi
    for n in icecast:icecast2 feed-mp3:ffmpeg feed-aac:ffmpeg fixture:fixture_server.py; do
        e="${n#*:}"; n="${n%%:*}"
        if [[ $n == fixture && ! -f "$RIG_DIR/fixture_server.py" ]]; then continue; fi
        if alive "$n" "$e"; then
            echo "$n: running (pid $(pid_of "$n"))"
        else
            echo "$n: not running"; ok=1
        fi
    done
    if [[ $ok == 0 ]]; then
        ICECAST_PORT="$(env_value KORIVA_RIG_ICECAST_PORT)"
        for n in mp3 aac; do
            if mount_serving "$n"; then echo "/$n: serving"; else echo "/$n: silent"; ok=1; fi
        done
    fi
    return $ok
}

# Leases: one file per CTest run (named after the ctest pid) that needs the rig.
prune_leases() {
    local f
    mkdir -p "$LEASES"
    for f in "$LEASES"/*; do
        [[ -e "$f" ]] || continue
        [[ -d "/proc/$(basename "$f")" ]] || rm -f "$f"
    done
    # Sinks of runs that ended without releasing them.
    if sound_server_alive; then
        for f in "$STATE/sinks"/*; do
            [[ -e "$f" ]] && drop_sink "$(basename "$f")"
        done
    fi
    return 0
}

pulse() { PULSE_SERVER="unix:$PULSE_SOCKET" "$@"; }

ensure_sink() {
    local sink="$1" module
    [[ "$sink" =~ ^[A-Za-z0-9_]+$ ]] || die "bad sink name '$sink'"
    [[ "$sink" != null ]] || return 0
    mkdir -p "$STATE/sinks"
    if pulse pactl list short sinks | awk '{print $2}' | grep -qx "$sink"; then return 0; fi
    module="$(pulse pactl load-module module-null-sink "sink_name=$sink" rate=44100 channels=2 \
        "sink_properties=device.description=$sink")" || die "cannot make the sink $sink"
    echo "$module" >"$STATE/sinks/$sink"
}

drop_sink() {
    local sink="$1" f
    [[ -n "$sink" && -f "$STATE/sinks/$sink" ]] || return 0
    for f in "$LEASES"/*; do
        [[ -e "$f" ]] || continue
        [[ "$(cat "$f")" != "$sink" ]] || return 0
    done
    pulse pactl unload-module "$(cat "$STATE/sinks/$sink")" 2>/dev/null || true
    rm -f "$STATE/sinks/$sink"
}

do_acquire() {
    local sink="${1:-null}"
    mkdir -p "$STATE"
    prune_leases
    if [[ -z "$(ls -A "$LEASES")" ]]; then
        # Nobody holds it: a rig that already runs was started by hand and stays.
        if everything_alive; then touch "$STATE/keep"; else rm -f "$STATE/keep"; fi
    fi
    do_start
    ensure_sink "$sink"
    echo "$sink" >"$LEASES/$PPID"
    echo "KORIVA_RIG_SINK=$sink (this run's own sink)"
}

do_release() {
    local sink="${1:-}"
    prune_leases
    rm -f "$LEASES/$PPID"
    if [[ -z "$(ls -A "$LEASES")" && ! -f "$STATE/keep" ]]; then
        do_stop
        log "stopped"
    else
        drop_sink "$sink"
        log "left running"
    fi
}

with_lock() {
    mkdir -p "$STATE"
    exec 9>"$STATE/lock"
    flock -w 180 9 || die "another rig command holds the lock"
    "$@"
}

case "${1:-}" in
    start) with_lock do_start ;;
    stop) with_lock do_stop ;;
    status) do_status ;;
    title)
        [[ $# == 3 ]] || die "usage: rig.sh title MOUNT TEXT"
        set_title "$2" "$3" ;;
    spare-start) spare_start ;;
    spare-stop) kill_started feed-spare ffmpeg ;;
    kick)
        [[ $# == 2 ]] || die "usage: rig.sh kick MOUNT"
        kick_listeners "$2" ;;
    acquire) with_lock do_acquire "${2:-null}" ;;
    release) with_lock do_release "${2:-}" ;;
    sound-kill) with_lock sound_kill ;;
    sound-start) with_lock sound_start ;;
    *) die "usage: rig.sh start|stop|status|title MOUNT TEXT|spare-start|spare-stop|kick MOUNT" ;;
esac
