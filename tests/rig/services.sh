# SPDX-License-Identifier: GPL-3.0-or-later
# The services a local station is made of, shared by the test rig
# (tests/rig/rig.sh), the demo station (scripts/demo-station/station.sh) and
# the benchmarks (through their copy of the rig): a PulseAudio daemon with a
# null sink, Icecast, ffmpeg feeds speaking Icecast's source protocol, and
# the fixture HTTP server. Sourced, not run.
#
# The caller sets, before calling anything here:
#   STATE          its state folder: pid files (NAME.pid), logs, configs
#   SERVICES_NAME  what log lines start with ("rig", "demo station")
# and, for Icecast and the feeds, ICECAST_PORT, ADMIN_PASSWORD and
# SOURCE_PASSWORD; for PulseAudio, RUNTIME (its XDG_RUNTIME_DIR) and
# PULSE_SOCKET.
#
# Every process is started with setsid, stdin from /dev/null, its output in
# $STATE/NAME.log (or .out) and the caller's lock (fd 9) closed, so a
# service never holds the lock of the command that started it.

PYTHON=/usr/bin/python3
SERVICES_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

log() { printf '%s: %s\n' "${SERVICES_NAME:-services}" "$*" >&2; }
die() { log "$*"; exit 1; }

# A pid file only counts while its process is alive and still the program we
# started (pids get reused).
alive() {
    local name="$1" expect="$2" pid
    [[ -f "$STATE/$name.pid" ]] || return 1
    pid="$(cat "$STATE/$name.pid")"
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    [[ -r "/proc/$pid/cmdline" ]] || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$expect"
}

pid_of() { cat "$STATE/$1.pid"; }

# Whether process PID has ended: gone, or a zombie. A zombie has closed its
# files, so it holds no lock or socket any more, though a parent that is not
# ours may be slow to reap it. Its command line empties sooner, as its
# memory goes, while it may still hold its files for a moment: a PipeWire
# started then finds the old one's lock and ends at once.
ended() {
    local state
    [[ -r "/proc/$1/stat" ]] || return 0
    state="$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)"
    [[ -z "$state" || "$state" == Z || "$state" == X ]]
}

# Whether a process just started is still there. Its command line may still
# be the starting script's own for a moment (between fork and exec), so
# `alive` could take it for gone: this asks only that it exists and has not
# ended.
still_starting() {
    local pid
    pid="$(pid_of "$1")"
    [[ "$pid" =~ ^[0-9]+$ ]] && ! ended "$pid"
}

kill_started() {
    local name="$1" expect="$2" pid i
    if alive "$name" "$expect"; then
        pid="$(pid_of "$name")"
        kill -TERM "$pid" 2>/dev/null || true
        for i in $(seq 1 50); do ended "$pid" && break; sleep 0.1; done
        if ! ended "$pid"; then
            kill -KILL "$pid" 2>/dev/null || true
            for i in $(seq 1 50); do ended "$pid" && break; sleep 0.1; done
        fi
    fi
    rm -f "$STATE/$name.pid"
}

port_busy() {
    # Connecting succeeds only when something listens there.
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

random_password() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }

# --- PulseAudio -------------------------------------------------------------

# A daemon of our own with the null sink SINK as its default; returns once
# it answers. --daemonize=no keeps the pid ours; the warning about running
# as root is expected.
start_pulse() {
    local sink="$1" i
    if ! alive pulse pulseaudio; then
        mkdir -p "$RUNTIME"
        chmod 700 "$RUNTIME"
        # A new daemon has none of the old one's sinks.
        rm -rf "$RUNTIME/pulse" "$STATE/sinks"
        XDG_RUNTIME_DIR="$RUNTIME" HOME="$STATE" setsid pulseaudio \
            --daemonize=no --exit-idle-time=-1 --disallow-exit -n --use-pid-file=no \
            --disable-shm=yes \
            --load="module-native-protocol-unix auth-anonymous=1 socket=$PULSE_SOCKET" \
            --load="module-null-sink sink_name=$sink rate=44100 channels=2" \
            --load=module-always-sink \
            </dev/null >"$STATE/pulse.log" 2>&1 9>&- &
        echo $! >"$STATE/pulse.pid"
    fi
    for i in $(seq 1 100); do
        if PULSE_SERVER="unix:$PULSE_SOCKET" pactl info >/dev/null 2>&1; then
            PULSE_SERVER="unix:$PULSE_SOCKET" pactl set-default-sink "$sink" >/dev/null 2>&1 || true
            return 0
        fi
        still_starting pulse || break
        sleep 0.1
    done
    cat "$STATE/pulse.log" >&2 || true
    die "PulseAudio did not start"
}

# --- Icecast ------------------------------------------------------------------

# Where Icecast writes its logs: a folder it can still write after dropping
# to its own user. As root that user can't pass a 0700 folder above the
# clone (/root, any home that Debian 12 makes), so the folder is in /tmp,
# linked from the state folder.
icecast_logdir() {
    local logdir="$STATE/icecast-log"
    if [[ "$(id -u)" == 0 ]]; then
        mkdir -p "$STATE"
        [[ -L "$logdir" && -d "$logdir/" ]] || { rm -rf "$logdir"; ln -s "$(mktemp -d /tmp/koriva-icecast-log.XXXXXX)" "$logdir"; }
        logdir="$(readlink -f "$logdir")"
    fi
    echo "$logdir"
}

# Writes $STATE/icecast.xml: LOCATION, CONTACT, the most CLIENTS and
# SOURCES, LOGLEVEL, then the <mount> elements as one text.
write_icecast_config() {
    local location="$1" contact="$2" clients="$3" sources="$4" loglevel="$5" mounts="$6"
    local logdir security=""
    logdir="$(icecast_logdir)"
    mkdir -p "$logdir"
    if [[ "$(id -u)" == 0 ]]; then
        # Icecast refuses to run as root; it drops to this user after binding.
        chown icecast2:icecast "$logdir"
        security="<security><chroot>0</chroot><changeowner><user>icecast2</user><group>icecast</group></changeowner></security>"
    fi
    cat >"$STATE/icecast.xml" <<XML
<icecast>
    <location>$location</location>
    <admin>$contact</admin>
    <hostname>127.0.0.1</hostname>
    <limits>
        <clients>$clients</clients>
        <sources>$sources</sources>
        <queue-size>524288</queue-size>
        <client-timeout>30</client-timeout>
        <header-timeout>15</header-timeout>
        <source-timeout>10</source-timeout>
    </limits>
    <authentication>
        <source-password>$SOURCE_PASSWORD</source-password>
        <relay-password>$SOURCE_PASSWORD</relay-password>
        <admin-user>admin</admin-user>
        <admin-password>$ADMIN_PASSWORD</admin-password>
    </authentication>
    <listen-socket>
        <port>$ICECAST_PORT</port>
        <bind-address>127.0.0.1</bind-address>
    </listen-socket>
$mounts
    <fileserve>1</fileserve>
    <paths>
        <basedir>/usr/share/icecast2</basedir>
        <logdir>$logdir</logdir>
        <webroot>/usr/share/icecast2/web</webroot>
        <adminroot>/usr/share/icecast2/admin</adminroot>
    </paths>
    <logging>
        <accesslog>access.log</accesslog>
        <errorlog>error.log</errorlog>
        <loglevel>$loglevel</loglevel>
    </logging>
    $security
</icecast>
XML
    chmod 600 "$STATE/icecast.xml"
}

# One <mount> element: MOUNT NAME DESCRIPTION GENRE KBPS [CHARSET].
icecast_mount() {
    local charset=""
    [[ -z "${6:-}" ]] || charset="
        <charset>$6</charset>"
    cat <<XML
    <mount type="normal">
        <mount-name>/$1</mount-name>
        <stream-name>$2</stream-name>
        <stream-description>$3</stream-description>
        <genre>$4</genre>
        <bitrate>$5</bitrate>$charset
        <public>0</public>
    </mount>
XML
}

# Starts Icecast and returns once it answers; returns 1 at once when ours
# already runs. PORT_SETTING names the variable that picks another port, for
# the message when the port is taken; WRITE_CONFIG is the command that
# writes $STATE/icecast.xml first.
start_icecast() {
    local port_setting="$1" write_config="$2" i
    if alive icecast icecast2; then return 1; fi
    if port_busy "$ICECAST_PORT"; then
        die "port $ICECAST_PORT is taken by a program that is not ours (set $port_setting)"
    fi
    "$write_config"
    # Icecast 2.4.4 now and then crashes as it starts (a segmentation fault
    # right after "server started", seen on a busy 2-core run): one that
    # ended while starting is started again, twice at most.
    local attempt
    for attempt in 1 2 3; do
        setsid icecast2 -c "$STATE/icecast.xml" </dev/null >"$STATE/icecast.out" 2>&1 9>&- &
        echo $! >"$STATE/icecast.pid"
        for i in $(seq 1 100); do
            if curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$ICECAST_PORT/status-json.xsl"; then
                return 0
            fi
            still_starting icecast || break
            sleep 0.1
        done
        still_starting icecast && break
        log "Icecast ended as it started (try $attempt)"
    done
    cat "$STATE/icecast.out" "$(icecast_logdir)/error.log" >&2 2>/dev/null || true
    die "Icecast did not start"
}

# A mount counts as up when a listener really gets audio bytes from it.
mount_serving() {
    local bytes
    bytes="$(curl -s --max-time 2 "http://127.0.0.1:$ICECAST_PORT/$1" 2>/dev/null | head -c 4096 | wc -c)" || true
    [[ "${bytes:-0}" -ge 4096 ]]
}

# Waits until each MOUNT serves audio; its feed is feed-MOUNT.
wait_mounts() {
    local m i
    for m in "$@"; do
        for i in $(seq 1 150); do
            if mount_serving "$m"; then break; fi
            alive "feed-$m" ffmpeg || { cat "$STATE/feed-$m.log" >&2; die "the ffmpeg feed of /$m ended"; }
            sleep 0.2
        done
        mount_serving "$m" || die "mount /$m serves no audio"
    done
}

# Sets the title of MOUNT through Icecast's admin: MOUNT TEXT [CHARSET].
# Returns non-zero when Icecast refuses it.
icecast_set_title() {
    local mount="${1#/}" text="$2" charset=()
    [[ -z "${3:-}" ]] || charset=(--data-urlencode "charset=$3")
    curl -sf --max-time 5 -u "admin:$ADMIN_PASSWORD" --get \
        --data-urlencode "mount=/$mount" --data-urlencode "mode=updinfo" "${charset[@]}" \
        --data-urlencode "song=$text" \
        "http://127.0.0.1:$ICECAST_PORT/admin/metadata" >/dev/null
}

# --- ffmpeg feeds -------------------------------------------------------------

# ffmpeg's icecast:// output sends no bitrate, and Icecast announces icy-br
# only when the source sends one; so the feeds speak Icecast's source PUT
# over plain http:// with headers of our own. Prints the output arguments,
# NUL-separated: TYPE NAME KBPS DESCRIPTION.
source_args() {
    local type="$1" name="$2" kbps="$3" description="$4"
    printf '%s\0' -content_type "$type" -method PUT -chunked_post 0 -send_expect_100 0 \
        -auth_type basic \
        -headers "$(printf 'Ice-Name: %s\r\nIce-Bitrate: %s\r\nIce-Public: 0\r\nIce-Description: %s' \
            "$name" "$kbps" "$description")"$'\r\n'
}

# Starts the feed NAME of MOUNT, in real time, unless it runs: ffmpeg with
# ARGS (input, encoder and output options), sending to our Icecast.
start_feed() {
    local name="$1" mount="$2"; shift 2
    if alive "$name" ffmpeg; then return 0; fi
    setsid ffmpeg -nostdin -hide_banner -loglevel warning -re "$@" \
        "http://source:$SOURCE_PASSWORD@127.0.0.1:$ICECAST_PORT/$mount" \
        </dev/null >"$STATE/$name.log" 2>&1 9>&- &
    echo $! >"$STATE/$name.pid"
}

# --- the fixture server -------------------------------------------------------

# Starts the fixture HTTP server as NAME on PORT, its playlists pointing at
# our Icecast, and returns once it listens. PORT_SETTING as for Icecast.
start_fixture_server() {
    local name="$1" port="$2" port_setting="$3" i
    if alive "$name" fixture_server.py; then return 0; fi
    if port_busy "$port"; then
        die "port $port is taken by a program that is not ours (set $port_setting)"
    fi
    setsid "$PYTHON" "$SERVICES_DIR/fixture_server.py" --port "$port" --icecast-port "$ICECAST_PORT" \
        </dev/null >"$STATE/$name.log" 2>&1 9>&- &
    echo $! >"$STATE/$name.pid"
    for i in $(seq 1 100); do
        if port_busy "$port"; then return 0; fi
        still_starting "$name" || break
        sleep 0.1
    done
    cat "$STATE/$name.log" >&2 || true
    die "the fixture server did not start"
}
