#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command in a network namespace of its own whose only way to the
# rig's Icecast is a line capped at RATE kbit/s: the command connects to
# 127.0.0.1 on the rig's Icecast port as usual, and what Icecast sends
# reaches it through a tc htb class at that rate on the namespace's lo. The
# sound server's Unix socket works across the border, so the command plays
# and records as usual.
#
#   slow_line.sh RATE_KBIT -- COMMAND [ARGS...]
set -euo pipefail

# A namespace of one's own takes root (the test command's user may sudo).
if [[ $EUID -ne 0 ]]; then
    exec sudo -n --preserve-env "$0" "$@"
fi

rate=$1
shift
[ "${1:-}" = "--" ] && shift
here="$(cd "$(dirname "$0")" && pwd)"
# Only the port is taken from the rig's record: its sink and sound server
# settings are the caller's (a build's own sink under CTest).
port="$(sed -n "s/^KORIVA_RIG_ICECAST_PORT=['\"]*\([0-9]*\).*/\1/p" "$here/.state/env")"
python=/usr/bin/python3

sock="$(mktemp -u /tmp/koriva-slow-line-XXXXXX.sock)"
"$python" "$here/unix_relay.py" listen-unix "$sock" "$port" >/dev/null &
outer=$!
trap 'kill "$outer" 2>/dev/null || true; rm -f "$sock"' EXIT
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done

inner() {
    # Packets of a real line's size, and a queue of a real line's depth (2 s):
    # lo's 64 KB packets and its 1000-packet queue would hold a minute of
    # sound in front of every new connection.
    ip link set lo mtu 1500 gso_max_size 1500
    ip link set lo up
    tc qdisc add dev lo root handle 1: htb default 10
    tc class add dev lo parent 1: classid 1:10 htb rate 10gbit quantum 60000
    tc class add dev lo parent 1: classid 1:20 htb rate "${rate}kbit" ceil "${rate}kbit" quantum 1500
    tc qdisc add dev lo parent 1:20 handle 20: bfifo limit "$((rate * 1000 / 8 * 2))"
    tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip sport "$port" 0xffff flowid 1:20
    "$python" "$here/unix_relay.py" listen-tcp "$port" "$sock" >/dev/null &
    local relay=$!
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.05
    done
    local rc=0
    "$@" || rc=$?
    kill "$relay" 2>/dev/null || true
    return "$rc"
}
export -f inner
export rate port python here sock
exec_status=0
unshare -n bash -c 'inner "$@"' inner "$@" || exec_status=$?
exit "$exec_status"
