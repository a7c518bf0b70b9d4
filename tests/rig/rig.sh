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
#   rig.sh programme-start|programme-stop
#                             start or stop ONE programme sent through both
#                             encoders by one ffmpeg: /one-mp3 (MP3 128k) and
#                             /one-aac (AAC 64k), for tests that switch
#                             between two streams carrying the same sound
#   rig.sh sound-kill|sound-start
#                             kill the sound server hard, start it again
#                             (see sound_server.sh; KORIVA_RIG_SOUND=pipewire
#                             at start chooses PipeWire over PulseAudio)
#   rig.sh kick MOUNT         drop every listener of MOUNT but the fixture
#                             server's relays (Icecast's killclient)
#   rig.sh twin-acquire SINK|twin-release [SINK]
#                             the PipeWire twin beside the rig's own sound
#                             server, as acquire and release (see below);
#                             KORIVA_RIG_SOUND_TWIN=pipewire points
#                             sound-kill and sound-start at it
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
# /aac 330 Hz left at 0.5, 660 Hz right at 0.25. The one programme: a tone
# at 0.5 on both channels whose pitch steps every 100 ms, step n (counted
# from the feed's start) at 300 * 2^(((5 n) mod 23) / 12) Hz, so that a
# piece heard twice or lost shows as a step out of turn or out of time.
set -euo pipefail

RIG_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
STATE="$RIG_DIR/.state"
# A sound server's runtime folder (its XDG_RUNTIME_DIR) inside the folder $1.
runtime_in() {
    local runtime="$1/runtime"
    if [[ "$runtime" == *[[:space:]]* ]]; then
        # A sound server's address is a list split at blanks (PULSE_SERVER): in a
        # clone whose path has one, the runtime folder is in /tmp, linked from here.
        mkdir -p "$1"
        [[ -L "$runtime" && -d "$runtime/" ]] || { rm -rf "$runtime"; ln -s "$(mktemp -d /tmp/koriva-runtime.XXXXXX)" "$runtime"; }
        runtime="$(readlink -f "$runtime")"
    fi
    echo "$runtime"
}
RUNTIME="$(runtime_in "$STATE")"
ENV_FILE="$STATE/env"
LEASES="$STATE/leases"
SERVICES_NAME=rig
# shellcheck source=services.sh
source "$RIG_DIR/services.sh"

ICECAST_PORT="${KORIVA_RIG_ICECAST_PORT:-18000}"
FIXTURE_PORT="${KORIVA_RIG_FIXTURE_PORT:-18001}"
PULSE_SOCKET="$RUNTIME/pulse/native"
MP3_TITLE="Koriva Rig Tone MP3"
AAC_TITLE="Koriva Rig Tone AAC"

# shellcheck source=sound_server.sh
source "$RIG_DIR/sound_server.sh"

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

write_rig_icecast_config() {
    write_icecast_config "Koriva test rig" rig@localhost 200 6 3 \
        "$(icecast_mount mp3 "Koriva Test MP3" "Koriva test rig, MP3 tones" Test 128
            icecast_mount aac "Koriva Test AAC" "Koriva test rig, AAC tones" Test 64)"
}

# A tone feed: name mount left-Hz right-Hz encoder-args...
start_tone_feed() {
    local name="$1" mount="$2" left="$3" right="$4"; shift 4
    start_feed "$name" "$mount" \
        -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*$left*t)|0.25*sin(2*PI*$right*t):sample_rate=44100:channel_layout=stereo" \
        "$@"
}

start_feeds() {
    local args=()
    mapfile -d '' args < <(source_args audio/mpeg "Koriva Test MP3" 128 "Koriva test rig")
    start_tone_feed feed-mp3 mp3 440 880 \
        -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 "${args[@]}" -f mp3
    mapfile -d '' args < <(source_args audio/aac "Koriva Test AAC" 64 "Koriva test rig")
    start_tone_feed feed-aac aac 330 660 \
        -c:a aac -b:a 64k -ar 44100 -ac 2 "${args[@]}" -f adts
}

# Commas inside the expression are escaped from the filter graph.
PROGRAMME_STEP="300*pow(2\,mod(5*floor(10*t)\,23)/12)"

programme_start() {
    local mp3=() aac=() i
    [[ -f "$ENV_FILE" ]] || die "the rig is not running (no env file)"
    SOURCE_PASSWORD="$(env_value KORIVA_RIG_SOURCE_PASSWORD)"
    ICECAST_PORT="$(env_value KORIVA_RIG_ICECAST_PORT)"
    if ! alive feed-programme ffmpeg; then
        mapfile -d '' mp3 < <(source_args audio/mpeg "Koriva Test One MP3" 128 "Koriva test rig")
        mapfile -d '' aac < <(source_args audio/aac "Koriva Test One AAC" 64 "Koriva test rig")
        setsid ffmpeg -nostdin -hide_banner -loglevel warning -re -f lavfi \
            -i "aevalsrc=exprs=0.5*sin(2*PI*$PROGRAMME_STEP*t)|0.5*sin(2*PI*$PROGRAMME_STEP*t):sample_rate=44100:channel_layout=stereo" \
            -map 0 -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 "${mp3[@]}" -f mp3 \
            "http://source:$SOURCE_PASSWORD@127.0.0.1:$ICECAST_PORT/one-mp3" \
            -map 0 -c:a aac -b:a 64k -ar 44100 -ac 2 "${aac[@]}" -f adts \
            "http://source:$SOURCE_PASSWORD@127.0.0.1:$ICECAST_PORT/one-aac" \
            </dev/null >"$STATE/feed-programme.log" 2>&1 9>&- &
        echo $! >"$STATE/feed-programme.pid"
    fi
    for i in $(seq 1 150); do
        if mount_serving one-mp3 && mount_serving one-aac; then return 0; fi
        alive feed-programme ffmpeg || still_starting feed-programme || break
        sleep 0.1
    done
    cat "$STATE/feed-programme.log" >&2 2>/dev/null || true
    die "the one programme's mounts serve no audio"
}

set_title() {
    local mount="${1#/}" text="$2" admin port
    admin="${ADMIN_PASSWORD:-$(env_value KORIVA_RIG_ADMIN_PASSWORD)}"
    port="$(env_value KORIVA_RIG_ICECAST_PORT || echo "$ICECAST_PORT")"
    [[ -n "$admin" ]] || die "the rig is not running (no env file)"
    ADMIN_PASSWORD="$admin" ICECAST_PORT="$port" icecast_set_title "$mount" "$text" \
        || die "Icecast refused the title for /$mount"
}

SPARE_TITLE="Koriva Rig Tone Spare"

spare_start() {
    local args=() i
    [[ -f "$ENV_FILE" ]] || die "the rig is not running (no env file)"
    SOURCE_PASSWORD="$(env_value KORIVA_RIG_SOURCE_PASSWORD)"
    ICECAST_PORT="$(env_value KORIVA_RIG_ICECAST_PORT)"
    mapfile -d '' args < <(source_args audio/mpeg "Koriva Test Spare" 128 "Koriva test rig")
    start_tone_feed feed-spare spare 440 880 -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 "${args[@]}" -f mp3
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
    start_fixture_server fixture "$FIXTURE_PORT" KORIVA_RIG_FIXTURE_PORT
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
    if start_icecast KORIVA_RIG_ICECAST_PORT write_rig_icecast_config; then
        # A new Icecast has new passwords: feeds of an old one must go.
        kill_started feed-mp3 ffmpeg
        kill_started feed-aac ffmpeg
    fi
    write_env
    local fresh_mp3=1 fresh_aac=1
    alive feed-mp3 ffmpeg && fresh_mp3=0
    alive feed-aac ffmpeg && fresh_aac=0
    start_feeds
    wait_mounts mp3 aac
    # A source that (re)connects starts with no title.
    [[ $fresh_mp3 == 0 ]] || set_title mp3 "$MP3_TITLE"
    [[ $fresh_aac == 0 ]] || set_title aac "$AAC_TITLE"
    start_fixture
    cat "$ENV_FILE"
}

do_stop() {
    kill_started fixture fixture_server.py
    kill_started feed-spare ffmpeg
    kill_started feed-programme ffmpeg
    kill_started feed-mp3 ffmpeg
    kill_started feed-aac ffmpeg
    kill_started icecast icecast2
    stop_sound_server
    as_twin twin_stop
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
    as_twin twin_status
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
    make_sink "$sink" || die "cannot make the sink $sink"
}

drop_sink() {
    local sink="$1" f
    [[ -n "$sink" && -f "$STATE/sinks/$sink" ]] || return 0
    for f in "$LEASES"/*; do
        [[ -e "$f" ]] || continue
        [[ "$(cat "$f")" != "$sink" ]] || return 0
    done
    remove_sink "$sink"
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

# --- The PipeWire twin ------------------------------------------------------
# Tests that must hold under both sound servers run once more against a
# second sound server beside the rig's own (KorivaRig.cmake's PIPEWIRE): the
# same Icecast, feeds and fixture server, and PipeWire with pipewire-pulse
# and WirePlumber in $STATE/pipewire, with leases and sinks of its own. Those
# tests carry KORIVA_RIG_SOUND_TWIN=pipewire, so that their sound-kill and
# sound-start act on it. Whatever runs on the rig's own server goes on.
TWIN_STATE="$STATE/pipewire"

# Runs "$@" with the sound server's functions pointed at the twin.
as_twin() {
    (
        STATE="$TWIN_STATE"
        mkdir -p "$STATE"
        RUNTIME="$(runtime_in "$STATE")"
        PULSE_SOCKET="$RUNTIME/pulse/native"
        LEASES="$STATE/leases"
        SOUND_SERVER=pipewire
        "$@"
    )
}

# The sound server a test's sound-kill and sound-start are meant for.
on_tests_server() {
    if [[ "${KORIVA_RIG_SOUND_TWIN:-}" == pipewire ]]; then as_twin "$@"; else "$@"; fi
}

twin_acquire() {
    local sink="$1"
    prune_leases
    start_sound_server
    ensure_sink "$sink"
    echo "$sink" >"$LEASES/$PPID"
    echo "PULSE_SERVER=unix:$PULSE_SOCKET (PipeWire; this run's own sink $sink)"
}

twin_stop() {
    stop_sound_server
    rm -rf "$LEASES" "$RUNTIME/pulse" "$STATE/sinks"
}

twin_release() {
    prune_leases
    rm -f "$LEASES/$PPID"
    if [[ -z "$(ls -A "$LEASES")" ]]; then
        twin_stop
        log "PipeWire twin stopped"
    else
        drop_sink "$1"
    fi
}

twin_status() {
    if sound_server_alive; then echo "PipeWire twin: running (PULSE_SERVER=unix:$PULSE_SOCKET)"; fi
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
    programme-start) programme_start ;;
    programme-stop) kill_started feed-programme ffmpeg ;;
    kick)
        [[ $# == 2 ]] || die "usage: rig.sh kick MOUNT"
        kick_listeners "$2" ;;
    acquire) with_lock do_acquire "${2:-null}" ;;
    release) with_lock do_release "${2:-}" ;;
    sound-kill) with_lock on_tests_server sound_kill ;;
    sound-start) with_lock on_tests_server sound_start ;;
    twin-acquire) with_lock as_twin twin_acquire "${2:?usage: rig.sh twin-acquire SINK}" ;;
    twin-release) with_lock as_twin twin_release "${2:-}" ;;
    *) die "usage: rig.sh start|stop|status|title MOUNT TEXT|spare-start|spare-stop|kick MOUNT|sound-kill|sound-start|twin-acquire SINK|twin-release SINK" ;;
esac
