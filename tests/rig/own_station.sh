#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A station of a test's own, for faults the shared rig's Icecast must not
# suffer while other tests may still reach it: Icecast stopped and continued
# (kill -STOP/-CONT of the pid in DIR/icecast.pid), as a stalled server is.
# One mount, /clock: MP3 128 kbit/s, fed in real time by ffmpeg with a time
# code, the tone of second n of the feed at 300 Hz x 2^((n mod 60)/12) in
# both channels (tests/support/time_code.h reads it).
#
#   own_station.sh start DIR   starts it in DIR (made if missing) on a free
#                              port and prints that port once /clock serves
#                              the time code's seconds (after 6 s, so that a
#                              listener's burst holds no start-up silence)
#   own_station.sh stop DIR    continues and ends whatever it started in DIR
set -euo pipefail

cmd="${1:-}"
STATE="${2:-}"
[[ -n "$cmd" && -n "$STATE" ]] || { echo "usage: own_station.sh start|stop DIR" >&2; exit 2; }
SERVICES_NAME="own station"
# shellcheck source=services.sh
source "$(dirname "${BASH_SOURCE[0]}")/services.sh"

case "$cmd" in
start)
    mkdir -p "$STATE"
    ICECAST_PORT="$("$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    ADMIN_PASSWORD="$(random_password)"
    SOURCE_PASSWORD="$(random_password)"
    config() {
        write_icecast_config "test" "test@localhost" 20 2 2 \
            "$(icecast_mount clock "Koriva Clock" "time code" "Test" 128)"
    }
    start_icecast ICECAST_PORT config
    # Commas inside the expression are escaped from the filter graph.
    pitch="300*pow(2\,mod(floor(t)\,60)/12)"
    mapfile -d '' output < <(source_args audio/mpeg "Koriva Clock" 128 "time code")
    start_feed feed-clock clock -f lavfi \
        -i "aevalsrc=exprs=0.5*sin(2*PI*$pitch*t)|0.5*sin(2*PI*$pitch*t):sample_rate=44100:channel_layout=stereo" \
        -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 -f mp3 "${output[@]}"
    wait_mounts clock
    sleep 6
    echo "$ICECAST_PORT"
    ;;
stop)
    [[ -d "$STATE" ]] || exit 0
    if [[ -f "$STATE/icecast.pid" ]]; then kill -CONT "$(pid_of icecast)" 2>/dev/null || true; fi
    kill_started feed-clock ffmpeg
    kill_started icecast icecast2
    ;;
*)
    echo "usage: own_station.sh start|stop DIR" >&2
    exit 2
    ;;
esac
