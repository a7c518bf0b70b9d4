#!/usr/bin/env bash
# Sets up the machine, builds the player against a station on this machine,
# starts that station and runs the player. Closing the window stops the
# station again (unless it was already running before).
#
# The station's real hosts can't be reached from here, so the player is
# built with its stream and web hosts on this machine: Icecast with the two
# mounts (AAC 64 kbit/s, MP3 128 kbit/s) and a small web server answering
# the station's playlist addresses and the update file.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    cat >&2 <<'MSG'
There is no display: the player is a desktop program and needs one.
Run this from a desktop session, or give it a virtual display, e.g.
    xvfb-run -a bash scripts/run-demo.sh
MSG
    exit 1
fi

bash scripts/setup-machine.sh

FIXTURE_PORT="${KORIVA_RIG_FIXTURE_PORT:-18001}"
STATION_HOST="127.0.0.1:$FIXTURE_PORT"

echo "==== building the player for the local station ($STATION_HOST)"
cmake -S "$ROOT" -B "$ROOT/build-demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORIVA_BUILD_TESTS=OFF \
    -DKORIVA_STREAM_HOST="$STATION_HOST" -DKORIVA_WEB_HOST="$STATION_HOST"
cmake --build "$ROOT/build-demo" -j2 --target koriva-fm-player

echo "==== starting the local station"
was_running=0
if bash tests/rig/rig.sh status >/dev/null 2>&1; then was_running=1; fi
bash tests/rig/rig.sh start >/dev/null
stop_station() {
    if [[ $was_running == 0 ]]; then
        bash "$ROOT/tests/rig/rig.sh" stop || true
    fi
}
trap stop_station EXIT

# Sound goes to the desktop's own sound server when there is one; a machine
# without one plays into the station's silent null sink instead.
if ! pactl info >/dev/null 2>&1; then
    # shellcheck disable=SC1091
    source tests/rig/.state/env
    export PULSE_SERVER XDG_RUNTIME_DIR
    echo "No sound server of your own answers: playing into the test rig's silent null sink."
fi
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-pulseaudio}"

echo "==== running the player (close its window to end)"
"$ROOT/build-demo/bin/koriva-fm-player"
