#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up the machine, builds the player against a demo station on this
# machine, starts that station and runs the player. Closing the window stops
# the station again (unless it was already running before).
#
# The station's real hosts can't be reached from here, so the player is
# built (in build-demo/) with its stream and web hosts on this machine: the
# demo station of scripts/demo-station/ (Icecast with /aac and /mp3 playing
# generated music, titles changing every 20 s, a small web server for the
# playlists and the update file). It has ports and a state folder of its
# own, so it never disturbs the test rig.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"

no_display() {
    cat >&2 <<MSG
There is no display${1:+ ($1)}: the player is a desktop program and needs one.
Run this from a desktop session, or give it a virtual display:
    xvfb-run -a bash scripts/run-demo.sh
MSG
    exit 1
}
[[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]] || no_display
if [[ -z "${WAYLAND_DISPLAY:-}" ]] && command -v xdpyinfo >/dev/null; then
    xdpyinfo >/dev/null 2>&1 || no_display "DISPLAY=$DISPLAY does not answer"
fi

bash scripts/setup-machine.sh

WEB_PORT="${KORIVA_DEMO_WEB_PORT:-18101}"
STATION_HOST="127.0.0.1:$WEB_PORT"
BUILD="$ROOT/build-demo"

echo "==== building the player for the demo station ($STATION_HOST)"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORIVA_BUILD_TESTS=OFF \
    -DKORIVA_STREAM_HOST="$STATION_HOST" -DKORIVA_WEB_HOST="$STATION_HOST" >/dev/null
cmake --build "$BUILD" -j"$(( $(nproc) > 2 ? $(nproc) : 2 ))" --target koriva-fm-player

echo "==== starting the demo station"
STATION=(bash "$ROOT/scripts/demo-station/station.sh")
was_running=0
if "${STATION[@]}" status >/dev/null 2>&1; then was_running=1; fi
stop_station() {
    if [[ $was_running == 0 ]]; then
        echo "==== stopping the demo station"
        "${STATION[@]}" stop || true
    fi
}
trap stop_station EXIT
trap 'exit 130' INT TERM
"${STATION[@]}" start

# Sound goes to the desktop's own sound server when there is one; a machine
# without one plays into the demo station's silent null sink instead.
if ! pactl info >/dev/null 2>&1; then
    pulse_env="$("${STATION[@]}" sink)"
    export "${pulse_env?}"
    export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(readlink -f "$ROOT/scripts/demo-station/.state/runtime")}"
    echo "No sound server answers: playing into the demo station's silent null sink (${PULSE_SERVER#unix:})."
fi

echo "==== running the player (press a PLAY button; close its window to end)"
"$BUILD/bin/koriva-fm-player"
