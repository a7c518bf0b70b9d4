# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# What the output benches count a process's CPU with: sourced by
# bench/output/run.sh and bench/output/busy.sh, after STATE (the rig's
# state folder) and HZ (the clock ticks a second) are set.

# The sound server's processes of the rig (PulseAudio's, or PipeWire's with
# pipewire-pulse), and those of the other names given (wireplumber).
server_pids() {
    local n
    for n in pulse pipewire pipewire-pulse "$@"; do
        [[ -f "$STATE/$n.pid" ]] && cat "$STATE/$n.pid"
    done
    return 0
}

# CPU ticks of the processes given (all their threads).
ticks() {
    local pid total=0 f
    for pid in "$@"; do
        [[ -r "/proc/$pid/stat" ]] || continue
        f="$(sed 's/^.*) //' "/proc/$pid/stat")"
        total=$((total + $(cut -d' ' -f12 <<<"$f") + $(cut -d' ' -f13 <<<"$f")))
    done
    echo "$total"
}

# Ticks over seconds, as seconds of CPU a minute.
per_minute() { awk -v t="$1" -v s="$2" -v hz="$HZ" 'BEGIN { printf "%.2f", t / hz * 60 / s }'; }
