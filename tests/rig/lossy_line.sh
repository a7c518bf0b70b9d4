#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command in a network namespace of its own whose only way to the
# rig's Icecast is a line that is slow, late, uneven and lossy: RATE kbit/s
# towards the command (tc htb), DELAY_MS +- JITTER_MS each way and LOSS_PCT
# of the packets lost each way (vde's wirefilter; this kernel has no
# netem). The command reaches Icecast at $KORIVA_LINE_ICECAST
# (http://ADDRESS:PORT, an address of the far namespace); the sound server's
# and the display's sockets are files and work across the border as usual.
#
#   lossy_line.sh RATE_KBIT DELAY_MS JITTER_MS LOSS_PCT -- COMMAND [ARGS...]
#
# Three namespaces, all made and removed here:
#
#   play: the command, on a veth .............. bridge A -- tap A
#   line: vde_switch (hub) on tap A, wirefilter between it and tap B
#   far:  a relay to the rig's Icecast, on a veth  bridge B -- tap B
#
# The relay reaches the rig through a Unix socket (unix_relay.py), so the
# rig's own network is never touched. Before the command, and for as long
# as it runs, ping measures the round trip through the line; both summaries
# are printed (stderr), so that what the line really was is on record. The
# command's exit status is the script's.
set -euo pipefail

# Namespaces and devices take root (the test command's user may sudo).
if [[ $EUID -ne 0 ]]; then
    exec sudo -n --preserve-env "$0" "$@"
fi

[[ $# -ge 5 ]] || { sed -n '3,12p' "$0" >&2; exit 2; }
rate=$1 delay=$2 jitter=$3 loss=$4
shift 4
[[ "${1:-}" == "--" ]] && shift
here="$(cd "$(dirname "$0")" && pwd)"
port="$(sed -n "s/^KORIVA_RIG_ICECAST_PORT=['\"]*\([0-9]*\).*/\1/p" "$here/.state/env")"
python=/usr/bin/python3
say() { printf 'lossy_line: %s\n' "$*" >&2; }

for tool in vde_switch wirefilter ping; do
    command -v "$tool" >/dev/null || { say "$tool is missing (vde-switch, vde-wirefilter, iputils-ping)"; exit 1; }
done

# Names of this run's own, so two runs (or other work) never meet.
tag="s5sl$$"
ns_play="$tag-play" ns_line="$tag-line" ns_far="$tag-far"
far_ip=10.231.0.1 play_ip=10.231.0.2
work="$(mktemp -d /tmp/koriva-lossy-line.XXXXXX)"
host_relay=""
cleanup() {
    local ns pid
    # Whatever still runs in the namespaces (the switch daemonised itself,
    # wirefilter was set loose with setsid), then the namespaces, which take
    # their devices with them.
    for ns in "$ns_play" "$ns_far" "$ns_line"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    done
    sleep 0.2
    for ns in "$ns_play" "$ns_far" "$ns_line"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
        ip netns del "$ns" 2>/dev/null || true
    done
    if [[ -n "$host_relay" ]]; then kill "$host_relay" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

ip netns add "$ns_play"
ip netns add "$ns_line"
ip netns add "$ns_far"
for ns in "$ns_play" "$ns_line" "$ns_far"; do ip -n "$ns" link set lo up; done

# The line's namespace: two taps, a bridge on each, a veth from each bridge
# to one end.
ip -n "$ns_line" tuntap add s5slA mode tap
ip -n "$ns_line" tuntap add s5slB mode tap
ip -n "$ns_line" link add s5slbrA type bridge
ip -n "$ns_line" link add s5slbrB type bridge
ip -n "$ns_line" link add s5slpA type veth peer name s5slp netns "$ns_play"
ip -n "$ns_line" link add s5slfB type veth peer name s5slf netns "$ns_far"
ip -n "$ns_line" link set s5slA master s5slbrA
ip -n "$ns_line" link set s5slpA master s5slbrA
ip -n "$ns_line" link set s5slB master s5slbrB
ip -n "$ns_line" link set s5slfB master s5slbrB
for dev in s5slA s5slB s5slbrA s5slbrB s5slpA s5slfB; do ip -n "$ns_line" link set "$dev" up; done

ip -n "$ns_play" addr add "$play_ip/24" dev s5slp
ip -n "$ns_play" link set s5slp up
ip -n "$ns_far" addr add "$far_ip/24" dev s5slf
# Packets of a real line's size (no 64 KB segments through the cap), and
# a queue of a real line's depth (2 s), as in slow_line.sh; everything the
# far end sends goes through the cap, so a ping under load waits behind
# the stream as it would on a real slow line.
ip -n "$ns_far" link set s5slf gso_max_size 1500 gro_max_size 1500 2>/dev/null \
    || ip -n "$ns_far" link set s5slf gso_max_size 1500
ip -n "$ns_far" link set s5slf up
tc -n "$ns_far" qdisc add dev s5slf root handle 1: htb default 20
tc -n "$ns_far" class add dev s5slf parent 1: classid 1:20 htb rate "${rate}kbit" ceil "${rate}kbit" quantum 1500
tc -n "$ns_far" qdisc add dev s5slf parent 1:20 handle 20: bfifo limit "$((rate * 1000 / 8 * 2))"

# The switch and the filter: each with no terminal and its own log; the
# filter's console reads standard input and ends at its end, so it is fed
# a pipe that stays open.
ip netns exec "$ns_line" vde_switch --daemon --hub --tap s5slA --sock "$work/switch" \
    </dev/null >"$work/switch.log" 2>&1
for _ in $(seq 100); do [[ -e "$work/switch/ctl" ]] && break; sleep 0.05; done
ip netns exec "$ns_line" setsid -f sh -c \
    "sleep infinity | exec wirefilter -v '$work/switch:tap://s5slB' -d '$delay+$jitter' -l '$loss'" \
    </dev/null >"$work/wirefilter.log" 2>&1

# The far end: the rig's Icecast on the far address, through a Unix socket.
"$python" "$here/unix_relay.py" listen-unix "$work/icecast.sock" "$port" >"$work/host-relay.log" 2>&1 &
host_relay=$!
for _ in $(seq 100); do grep -q ready "$work/host-relay.log" 2>/dev/null && break; sleep 0.05; done
# unix_relay.py's namespace side listens on 127.0.0.1 only: this one is
# the same relay, listening on the far address.
# shellcheck disable=SC2016 # Python, not shell
ip netns exec "$ns_far" "$python" -c '
import socket, sys
sys.path.insert(0, sys.argv[1])
import unix_relay
server = socket.create_server((sys.argv[2], int(sys.argv[3])), reuse_port=True)
def connect(path=sys.argv[4]):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s
print("ready", flush=True)
while True:
    client, _ = server.accept()
    unix_relay.relay(client, connect)
' "$here" "$far_ip" "$port" "$work/icecast.sock" >"$work/far-relay.log" 2>&1 &
for _ in $(seq 100); do grep -q ready "$work/far-relay.log" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$work/far-relay.log" || { say "the far relay did not start"; cat "$work/far-relay.log" >&2; exit 1; }

# The line up: the first ping through it answers (ARP and all).
up=""
for _ in $(seq 40); do
    if ip netns exec "$ns_play" ping -n -q -c 1 -W 1 "$far_ip" >/dev/null 2>&1; then up=1; break; fi
done
[[ -n "$up" ]] || { say "no answer through the line"; cat "$work/switch.log" "$work/wirefilter.log" >&2; exit 1; }

summary() { grep -E 'packet loss|rtt' "$1" | tr '\n' ' ' | sed 's/ *$//'; }
ip netns exec "$ns_play" ping -n -q -c 50 -i 0.2 "$far_ip" >"$work/ping-idle.log" 2>&1 || true
say "line ${rate} kbit/s, ${delay}+-${jitter} ms each way, ${loss} % lost each way"
say "ping idle: $(summary "$work/ping-idle.log")"

ip netns exec "$ns_play" ping -n -q -i 1 "$far_ip" >"$work/ping-load.log" 2>&1 &
pinger=$!
# In the background and waited for, so that a signal to this script ends
# it (and the trap everything in the namespaces) at once, not when the
# command is done.
KORIVA_LINE_ICECAST="http://$far_ip:$port" ip netns exec "$ns_play" "$@" <&0 &
command_pid=$!
rc=0
wait "$command_pid" || rc=$?
# ping prints its summary on SIGINT once its handler is in place; a
# command that ended at once may beat that (a background job starts with
# SIGINT ignored), so ask again, and in the end take no summary.
for _ in 1 2 3; do
    kill -INT "$pinger" 2>/dev/null || break
    for _ in $(seq 20); do kill -0 "$pinger" 2>/dev/null || break 2; sleep 0.05; done
done
kill -KILL "$pinger" 2>/dev/null || true
wait "$pinger" 2>/dev/null || true
say "ping while the command ran: $(summary "$work/ping-load.log")"
exit "$rc"
