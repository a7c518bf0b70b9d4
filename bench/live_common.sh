# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by bench/drop.sh, bench/soak.sh, bench/reconnect.sh, and for its
# time code and helpers by bench/live_delay.sh and bench/slow_line.sh (sourced,
# not run): the station they play, our program under Xvfb, and the peers.
#
# The station is a copy of the test rig (tests/rig/rig.sh and its fixture
# server) kept in $BUILD/bench-live/rig, with Icecast on 18710 and the
# fixture server on 18711, so that ending an encoder, dropping listeners
# and changing titles there never reach the shared test rig. Each script
# holds it through the rig's own lease (rig.sh acquire/release), so drop.sh
# and soak.sh may run at the same time: the last one to end stops it.
# drop.sh plays /mp3 of this station, soak.sh /aac, reconnect.sh /spare.
#
# Our program is build-bench's koriva-fm-player, built with
# KORIVA_STREAM_HOST and KORIVA_WEB_HOST = 127.0.0.1:18711: its station
# playlists come from this station's fixture server (MP3 128 -> /mp3,
# AAC+ 64 -> /aac), as the station's own would, and so does the update check.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KORIVA_BENCH_BUILD:-$ROOT/build-bench}"
LIVE_ICECAST_PORT=18710
LIVE_FIXTURE_PORT=18711
LIVE="$BUILD/bench-live"
LIVE_RIG="$LIVE/rig"
TONE_WATCH="$BUILD/bench/tone_watch"
# shellcheck source=common.sh
source "$ROOT/bench/common.sh"

live_install_missing() { bench_install_missing goodvibes:goodvibes mpv:mpv ffmpeg:ffmpeg curl:curl; }

live_build() {
    mkdir -p "$LIVE"
    bench_build "$LIVE_FIXTURE_PORT"
    bench_probes koriva_bench_tone_watch
}

live_install_rig() { bench_copy_rig "$LIVE_RIG"; }

live_rig() { bash "$LIVE_RIG/rig.sh" "$@"; }

# Acquire the station with a null sink of this run's own (SINK), then read
# its environment (PULSE_SERVER, ports, passwords).
live_acquire() {
    live_install_rig
    KORIVA_RIG_ICECAST_PORT="$LIVE_ICECAST_PORT" KORIVA_RIG_FIXTURE_PORT="$LIVE_FIXTURE_PORT" \
        live_rig acquire "$1" >/dev/null
    set -a
    # shellcheck disable=SC1091
    source "$LIVE_RIG/.state/env"
    set +a
    unset PULSE_SINK KORIVA_RIG_SINK
    [[ "$KORIVA_RIG_FIXTURE_PORT" == "$LIVE_FIXTURE_PORT" ]] || {
        log "the bench station runs on other ports; stop it: bash $LIVE_RIG/rig.sh stop"; exit 1; }
}

live_release() { [[ -z "$1" ]] || live_rig release "$1" >/dev/null 2>&1 || true; }

# More null sinks for this run (the rig made the first); removed by live_cleanup.
LIVE_MODULES=()
live_sink() {
    local module
    module="$(pactl load-module module-null-sink "sink_name=$1" rate=44100 channels=2 \
        "sink_properties=device.description=$1")"
    LIVE_MODULES+=("$module")
}

live_display() { bench_display "$LIVE/xvfb-$$.log"; }

# What every run of a benchmark starts with: what it needs installed and
# built, a folder (WORK) and a sink (SINK) of its own, the station and a
# display. The caller's EXIT trap, set before, calls live_cleanup, then
# live_release "$SINK".
SINK=""
live_begin() {
    WORK="$LIVE/$1-$$"
    SINK="bench_$1_$$"
    live_install_missing
    live_build
    mkdir -p "$WORK"
    live_acquire "$SINK"
    live_display
}

# Stops the run's watch and player (WATCH_PID, PLAYER_PID) and what
# live_begin started but the station.
WATCH_PID=""
PLAYER_PID=""
live_cleanup() {
    local m
    [[ -n "$PLAYER_PID" ]] && stop_tree "$PLAYER_PID"
    [[ -n "$WATCH_PID" ]] && kill "$WATCH_PID" 2>/dev/null || true
    for m in "${LIVE_MODULES[@]}"; do pactl unload-module "$m" 2>/dev/null || true; done
    [[ -n "$BENCH_XVFB_PID" ]] && kill "$BENCH_XVFB_PID" 2>/dev/null || true
}

# live_clock_feed MOUNT DIR: a time code on the test rig's Icecast, mount
# MOUNT, MP3 128 kbit/s, whose tone's pitch names the second it was made
# (bench/live_delay_figures.py reads it): second n of the feed sounds at
# 300 Hz x 2^((n mod 60)/12). Writes the feed's start (epoch) to
# DIR/source.t0 and its log to DIR/feed.log, and sets FEED_PID, which the
# caller ends. Needs the rig's env (ports, source password) read.
FEED_PID=""
live_clock_feed() {
    local mount="$1" dir="$2" url="http://127.0.0.1:$KORIVA_RIG_ICECAST_PORT/$1"
    # Commas inside the expression are escaped from the filter graph.
    local pitch="300*pow(2\,mod(floor(t)\,60)/12)"
    bash -c 'date +%s.%N >"$1"; shift; exec "$@"' _ "$dir/source.t0" \
        ffmpeg -nostdin -hide_banner -loglevel warning -re -f lavfi \
        -i "aevalsrc=exprs=0.5*sin(2*PI*$pitch*t)|0.5*sin(2*PI*$pitch*t):sample_rate=44100:channel_layout=stereo" \
        -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 -content_type audio/mpeg -f mp3 \
        "icecast://source:$KORIVA_RIG_SOURCE_PASSWORD@127.0.0.1:$KORIVA_RIG_ICECAST_PORT/$mount" \
        </dev/null >"$dir/feed.log" 2>&1 &
    FEED_PID=$!
    for _ in $(seq 1 100); do
        curl -s --max-time 1 -o /dev/null -r 0-0 "$url" 2>/dev/null && break
        sleep 0.1
    done
    # A fresh start hears the server's burst of the recent past: let the
    # feed run long enough that the burst is of the time code, not of its
    # start.
    sleep 6
}

# A fresh, empty home for a player, so no earlier settings count.
fresh_home() {
    rm -rf "$1"
    mkdir -p "$1/.config" "$1/.local/share" "$1/.cache"
}

# Starts PLAYER (koriva, mpv, goodvibes) on SINK, playing MOUNT ("mp3" or
# "aac"), with HOME as its home; sets PLAYER_PID (the process group leader)
# and MEASURED_PID (the player process itself).
#
# Ours: the window found by its title, then the PLAY button pressed with
# xdotool. Button6 "PLAY with AAC+ 64 Kbit/s" and Button2 "PLAY with MP3 128
# Kbit/s": group box at 8,8 of the client area, buttons at 10,24 and 10,55
# in it, 180 wide and 25 high; the X window also holds the 18-pixel menu bar,
# so the middle of each button lies 18 pixels lower.
start_player() {
    local player="$1" sink="$2" mount="$3" home="$4" url wid gpid
    url="http://127.0.0.1:$KORIVA_RIG_ICECAST_PORT/$mount"
    fresh_home "$home"
    local env=(env -u DBUS_SESSION_BUS_ADDRESS PULSE_SINK="$sink" HOME="$home"
        XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache")
    case "$player" in
        koriva) setsid "${env[@]}" "$BUILD/bin/koriva-fm-player" </dev/null >"$home/log" 2>&1 & ;;
        mpv) setsid "${env[@]}" mpv --no-video --no-config --ao=pulse --really-quiet "$url" </dev/null >"$home/log" 2>&1 & ;;
        goodvibes) setsid "${env[@]}" dbus-run-session -- goodvibes "$url" </dev/null >"$home/log" 2>&1 & ;;
        *) log "unknown player $player"; exit 1 ;;
    esac
    PLAYER_PID=$!
    MEASURED_PID=$PLAYER_PID
    case "$player" in
        koriva)
            wid=""
            for _ in $(seq 1 1000); do
                wid="$(xdotool search --onlyvisible --name '^KORIVA FM PLAYER$' 2>/dev/null | head -n1 || true)"
                [[ -n "$wid" ]] && break
                sleep 0.02
            done
            [[ -n "$wid" ]] || { log "our window did not show"; return 1; }
            sleep 1
            case "$mount" in
                aac) xdotool mousemove --window "$wid" 108 62 click 1 ;;
                *) xdotool mousemove --window "$wid" 108 93 click 1 ;;
            esac
            ;;
        goodvibes)
            for _ in $(seq 1 300); do
                gpid="$(pgrep -s "$PLAYER_PID" -x goodvibes | head -n1 || true)"
                [[ -n "$gpid" ]] && break
                sleep 0.02
            done
            MEASURED_PID="${gpid:-$PLAYER_PID}"
            ;;
    esac
}

player_version() {
    case "$1" in
        koriva) echo "koriva-fm-player $(cat "$BUILD/bench-build-version" 2>/dev/null || echo 'of an unknown commit'), $(basename "$BUILD") RelWithDebInfo" ;;
        mpv) mpv --version 2>/dev/null | head -n1 | cut -d' ' -f1-2 ;;
        goodvibes) echo "goodvibes $(dpkg-query -W -f='${Version}' goodvibes 2>/dev/null)" ;;
    esac
}
