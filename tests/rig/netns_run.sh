#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command in a network namespace of its own, as root there, with the
# rig's Icecast and fixture server on their usual 127.0.0.1 ports (relayed
# through Unix sockets, unix_relay.py) and the sound server as before (its
# socket is a file). There the command may drop packets with nft, add
# interfaces and addresses, and change routes, and nothing outside sees it.
#
#   netns_run.sh COMMAND [ARG...]
#
# The ports come from the rig's env file ($KORIVA_RIG_ENV, else the rig's
# own); the command's exit status is the script's.
set -euo pipefail

# A namespace of one's own takes root (the test command's user may sudo).
if [[ $EUID -ne 0 ]]; then
    exec sudo -n --preserve-env "$0" "$@"
fi

RIG_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PYTHON=/usr/bin/python3
ENV_FILE="${KORIVA_RIG_ENV:-$RIG_DIR/.state/env}"
[[ -f "$ENV_FILE" ]] || { echo "netns_run.sh: the rig is not running (no $ENV_FILE)" >&2; exit 1; }
env_value() { sed -n "s/^$1=//p" "$ENV_FILE" | head -n1; }
ICECAST_PORT="$(env_value KORIVA_RIG_ICECAST_PORT)"
FIXTURE_PORT="$(env_value KORIVA_RIG_FIXTURE_PORT)"

WORK="$(mktemp -d /tmp/koriva-netns.XXXXXX)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

# Waits for a relay's "ready" line.
wait_ready() {
    local file="$1"
    for _ in $(seq 100); do
        grep -q ready "$file" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "netns_run.sh: a relay did not start" >&2
    exit 1
}

for port in "$ICECAST_PORT" "$FIXTURE_PORT"; do
    "$PYTHON" "$RIG_DIR/unix_relay.py" listen-unix "$WORK/$port.sock" "$port" >"$WORK/$port.host" 2>&1 &
    pids+=($!)
    wait_ready "$WORK/$port.host"
done

# Inside: loopback up, the namespace's ends of the relays, then the command.
# shellcheck disable=SC2016 # expanded by the inner shell
unshare --net -- bash -c '
    set -euo pipefail
    work="$1"; python="$2"; relay="$3"; ports="$4"; shift 4
    ip link set lo up
    for port in $ports; do
        "$python" "$relay" listen-tcp "$port" "$work/$port.sock" >"$work/$port.ns" 2>&1 &
        for _ in $(seq 100); do grep -q ready "$work/$port.ns" 2>/dev/null && break; sleep 0.05; done
        grep -q ready "$work/$port.ns" || { echo "netns_run.sh: a relay did not start inside" >&2; exit 1; }
    done
    status=0
    "$@" || status=$?
    kill $(jobs -p) 2>/dev/null || true
    exit $status
' netns "$WORK" "$PYTHON" "$RIG_DIR/unix_relay.py" "$ICECAST_PORT $FIXTURE_PORT" "$@"
