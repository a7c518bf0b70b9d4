# SPDX-License-Identifier: GPL-3.0-or-later
# The rig's sound server, sourced by rig.sh: PulseAudio (the default) or
# PipeWire with pipewire-pulse and WirePlumber (KORIVA_RIG_SOUND=pipewire),
# both headless, both with the null sink `null` whose monitor the tests
# record, both reached over the same PulseAudio socket ($PULSE_SOCKET).
#
#   sound_server_alive     whether the chosen server runs
#   start_sound_server     start it unless it runs (rig.sh start)
#   stop_sound_server      stop it (rig.sh stop)
#   sound_kill             kill it hard, as a crash or a desktop restart does
#                          (rig.sh sound-kill); the socket's folder stays
#   sound_start            start it again with the same command line and the
#                          sinks the runs hold (rig.sh sound-start); returns
#                          once clients can connect and the sinks exist
#
# Uses rig.sh's STATE, RUNTIME, PULSE_SOCKET, LEASES and its helpers.

SOUND_SERVER="${KORIVA_RIG_SOUND:-pulse}"
[[ "$SOUND_SERVER" == pulse || "$SOUND_SERVER" == pipewire ]] \
    || die "KORIVA_RIG_SOUND must be pulse or pipewire, not '$SOUND_SERVER'"

# The sound server the rig last started (a running rig keeps its own), else
# the one it would start.
running_sound_server() {
    if [[ -f "$STATE/sound-server" ]]; then cat "$STATE/sound-server"; else echo "$SOUND_SERVER"; fi
}

sound_server_alive() {
    case "$(running_sound_server)" in
        pulse) alive pulse pulseaudio ;;
        pipewire) alive pipewire "pipewire" && alive pipewire-pulse "pipewire-pulse" && alive wireplumber wireplumber ;;
    esac
}

pulse_ready() { PULSE_SERVER="unix:$PULSE_SOCKET" pactl info >/dev/null 2>&1; }

# Sinks the leases hold besides `null`, as module-null-sink arguments.
leased_sinks() {
    local f sink
    for f in "$LEASES"/*; do
        [[ -e "$f" ]] || continue
        sink="$(cat "$f")"
        [[ "$sink" =~ ^[A-Za-z0-9_]+$ && "$sink" != null ]] && echo "$sink"
    done | sort -u
}

start_pulseaudio() {
    local sinks=() sink
    # On a restart the runs' sinks come up with the server, before its
    # socket: a client that connects at once finds the sink it plays into.
    for sink in "$@"; do
        sinks+=(--load="module-null-sink sink_name=$sink rate=44100 channels=2 sink_properties=device.description=$sink")
    done
    # --daemonize=no keeps the pid ours; the warning about running as root is expected.
    XDG_RUNTIME_DIR="$RUNTIME" HOME="$STATE" setsid pulseaudio \
        --daemonize=no --exit-idle-time=-1 --disallow-exit -n --use-pid-file=no \
        --disable-shm=yes \
        --load="module-null-sink sink_name=null rate=44100 channels=2" \
        "${sinks[@]}" \
        --load=module-always-sink \
        --load="module-suspend-on-idle timeout=1" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$PULSE_SOCKET" \
        </dev/null >>"$STATE/pulse.log" 2>&1 9>&- &
    echo $! >"$STATE/pulse.pid"
}

# PipeWire's own tools (pw-cli), on the rig's PipeWire.
pw() { XDG_RUNTIME_DIR="$RUNTIME" "$@"; }

# Makes the null sink $1 (44.1 kHz stereo, described by its name) and
# records in $STATE/sinks/$1 how to remove it: PulseAudio's module number;
# under PipeWire it is a node made with pw-cli, which works before
# pipewire-pulse is up, and which WirePlumber suspends after 1 s idle, as
# the rig's PulseAudio does (its own default is 5 s).
make_sink() {
    local sink="$1" module
    case "$(running_sound_server)" in
        pulse)
            module="$(pulse pactl load-module module-null-sink "sink_name=$sink" rate=44100 channels=2 \
                "sink_properties=device.description=$sink")" || return 1
            [[ "$sink" == null ]] || echo "$module" >"$STATE/sinks/$sink" ;;
        pipewire)
            # Quoted: a bare null would be JSON's null.
            pw pw-cli create-node adapter "{ factory.name=support.null-audio-sink node.name=\"$sink\"
                node.description=\"$sink\" media.class=Audio/Sink object.linger=true audio.rate=44100
                audio.channels=2 audio.position=[ FL FR ] session.suspend-timeout-seconds=1 }" >/dev/null || return 1
            [[ "$sink" == null ]] || echo node >"$STATE/sinks/$sink" ;;
    esac
}

remove_sink() {
    local sink="$1" made id
    made="$(cat "$STATE/sinks/$sink" 2>/dev/null || true)"
    if [[ "$made" == node ]]; then
        # pipewire-pulse numbers a sink by its node's id.
        id="$(pulse pactl list short sinks 2>/dev/null | awk -v want="$sink" '$2 == want {print $1; exit}')"
        [[ -z "$id" ]] || pw pw-cli destroy "$id" >/dev/null 2>&1 || true
    elif [[ -n "$made" ]]; then
        pulse pactl unload-module "$made" 2>/dev/null || true
    fi
    rm -f "$STATE/sinks/$sink"
}

start_pipewire() {
    local i sink
    mkdir -p "$STATE/pipewire-state" "$STATE/pipewire-config/pipewire/pipewire.conf.d"
    # The graph's cycle no shorter than a desktop's usual 1024 frames: the
    # recorder's 10 ms would otherwise take it down to 256 (5 ms), which a
    # virtual machine now and then misses, losing a piece of whatever plays.
    # The player itself asks for no short cycle.
    cat >"$STATE/pipewire-config/pipewire/pipewire.conf.d/rig.conf" <<'CONF'
context.properties = {
    default.clock.min-quantum = 1024
}
CONF
    # WirePlumber wants a session bus; one of the rig's own.
    if ! alive dbus dbus-daemon; then
        setsid dbus-daemon --session --nofork --print-address=3 --address="unix:path=$RUNTIME/bus" \
            3>"$STATE/dbus.address" </dev/null >"$STATE/dbus.log" 2>&1 9>&- &
        echo $! >"$STATE/dbus.pid"
        for i in $(seq 1 50); do [[ -S "$RUNTIME/bus" ]] && break; sleep 0.1; done
    fi
    local env=(env XDG_RUNTIME_DIR="$RUNTIME" HOME="$STATE" XDG_STATE_HOME="$STATE/pipewire-state"
        XDG_CONFIG_HOME="$STATE/pipewire-config" DBUS_SESSION_BUS_ADDRESS="unix:path=$RUNTIME/bus"
        PULSE_RUNTIME_PATH="$RUNTIME/pulse")
    "${env[@]}" setsid pipewire </dev/null >>"$STATE/pipewire.log" 2>&1 9>&- &
    echo $! >"$STATE/pipewire.pid"
    for i in $(seq 1 100); do [[ -S "$RUNTIME/pipewire-0" ]] && break; sleep 0.05; done
    # The sinks before the PulseAudio side's socket: a client that connects
    # as soon as it appears (the engine does, after a restart) finds the sink
    # it plays into.
    for sink in null "$@"; do
        # The socket may be there a moment before PipeWire takes clients on
        # it (a busy machine): a refused pw-cli is tried again.
        for i in $(seq 1 20); do
            make_sink "$sink" 2>/dev/null && continue 2
            sleep 0.1
        done
        die "cannot make the sink $sink on PipeWire"
    done
    "${env[@]}" setsid wireplumber </dev/null >>"$STATE/wireplumber.log" 2>&1 9>&- &
    echo $! >"$STATE/wireplumber.pid"
    # The PulseAudio side once WirePlumber has the sinks in hand (it has
    # chosen the default among them): a client that came in before that, as
    # the engine does the moment the socket appears, sometimes held up
    # WirePlumber's linking of every stream for its 20 s.
    for i in $(seq 1 100); do
        timeout 2 "${env[@]}" pw-metadata -n default 0 default.audio.sink 2>/dev/null | grep -q "value:" && break
        sleep 0.05
    done
    "${env[@]}" setsid pipewire-pulse </dev/null >>"$STATE/pipewire-pulse.log" 2>&1 9>&- &
    echo $! >"$STATE/pipewire-pulse.pid"
}

# Waits for clients to get in and for the sinks the server was started with.
await_sound_server() {
    local i sink
    for i in $(seq 1 150); do
        pulse_ready && break
        sleep 0.05
    done
    pulse_ready || { cat "$STATE/pulse.log" "$STATE"/pipewire*.log "$STATE/wireplumber.log" >&2 2>/dev/null || true
        die "the sound server ($(running_sound_server)) did not start"; }
    for sink in "$@"; do
        for i in $(seq 1 100); do
            pulse pactl list short sinks | awk '{print $2}' | grep -qx "$sink" && break
            sleep 0.05
        done
        # PulseAudio made each run's sink from its command line: its module's
        # number is what removes it again.
        [[ "$(running_sound_server)" != pulse ]] || pulse pactl list short modules \
            | awk -v want="sink_name=$sink" '$2 == "module-null-sink" && index($0, want " ") {print $1; exit}' \
            >"$STATE/sinks/$sink"
    done
    pulse pactl set-default-sink null >/dev/null 2>&1 || true
    # A default source of its own: without one both servers take the default
    # sink's monitor, and move every recording of a monitor along with it
    # when a test changes the default sink.
    pulse pactl set-default-source null.monitor >/dev/null 2>&1 || true
}

start_sound_server() {
    if sound_server_alive; then return 0; fi
    # Whatever a start that failed halfway left running goes first: a second
    # PipeWire would find the first's lock and end at once.
    stop_sound_server
    remove_server_sockets
    mkdir -p "$RUNTIME"
    chmod 700 "$RUNTIME"
    # A new server has none of the old one's sinks.
    rm -rf "$RUNTIME/pulse" "$STATE/sinks"
    mkdir -p "$STATE/sinks"
    echo "$SOUND_SERVER" >"$STATE/sound-server"
    case "$SOUND_SERVER" in
        pulse) start_pulseaudio ;;
        pipewire) start_pipewire ;;
    esac
    await_sound_server
}

stop_sound_server() {
    kill_started pipewire-pulse pipewire-pulse
    kill_started wireplumber wireplumber
    kill_started pipewire pipewire
    kill_started dbus dbus-daemon
    kill_started pulse pulseaudio
    rm -f "$STATE/sound-server"
}

sound_kill() {
    local name pid i
    for name in pulse pipewire-pulse wireplumber pipewire; do
        [[ -f "$STATE/$name.pid" ]] || continue
        pid="$(pid_of "$name")"
        kill -KILL "$pid" 2>/dev/null || true
        for i in $(seq 1 500); do ended "$pid" && break; sleep 0.01; done
        rm -f "$STATE/$name.pid"
    done
    remove_server_sockets
}

# A killed server leaves its socket files: removed, a client is refused
# rather than left waiting, and a restart's wait for PipeWire's own socket
# waits for the new one.
remove_server_sockets() { rm -f "$PULSE_SOCKET" "$RUNTIME/pipewire-0"; }

sound_start() {
    local sinks=()
    mapfile -t sinks < <(leased_sinks)
    # The module numbers of the old server's sinks mean nothing now.
    rm -rf "$STATE/sinks"
    mkdir -p "$STATE/sinks"
    case "$(running_sound_server)" in
        pulse) start_pulseaudio "${sinks[@]}" ;;
        pipewire) start_pipewire "${sinks[@]}" ;;
    esac
    await_sound_server "${sinks[@]}"
}
