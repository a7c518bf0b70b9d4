# SPDX-License-Identifier: GPL-3.0-or-later
# What every benchmark script needs, sourced (not run) by bench/run.sh and
# bench/live_common.sh: its packages, the program built against a station of
# the bench's own, a copy of the test rig that keeps its state apart from
# the tests', a display, and stopping a player with all it started.
#
# The caller sets ROOT (the repository) and BUILD (the build folder) first,
# and BENCH_NAME for its log lines.

log() { printf '%s: %s\n' "${BENCH_NAME:-bench}" "$*" >&2; }

# bench_install_missing COMMAND:PACKAGE...: installs the packages of the
# commands that are missing, with what every benchmark needs besides.
bench_install_missing() {
    local need=() pair
    for pair in "$@" Xvfb:xvfb xdotool:xdotool parec:pulseaudio-utils pulseaudio:pulseaudio \
        icecast2:icecast2 dbus-run-session:dbus cmake:cmake g++:g++; do
        command -v "${pair%%:*}" >/dev/null 2>&1 || need+=("${pair#*:}")
    done
    [[ ${#need[@]} == 0 ]] && return 0
    log "installing ${need[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
}

# bench_build FIXTURE_PORT: the program in $BUILD, its station playlists
# and update check served by the bench station's fixture server on that
# port (unless KORIVA_BENCH_SKIP_BUILD=1, which takes $BUILD as it is), and
# a record of what it was built from in $BUILD/bench-build-version.
bench_build() {
    local port="$1" cores
    cores="$(nproc)"
    [[ $cores -gt 2 ]] || cores=2
    if [[ "${KORIVA_BENCH_SKIP_BUILD:-0}" != 1 ]]; then
        log "building $BUILD"
        cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORIVA_BUILD_TESTS=OFF \
            -DKORIVA_STREAM_HOST="127.0.0.1:$port" -DKORIVA_WEB_HOST="127.0.0.1:$port" >/dev/null
        cmake --build "$BUILD" -j"$cores" --target koriva-fm-player >/dev/null
        echo "$(git -C "$ROOT" rev-parse --short HEAD)$(git -C "$ROOT" diff --quiet HEAD -- engine playback app update resources \
            || echo ' with uncommitted changes'), built $(date -u '+%Y-%m-%d %H:%M UTC')" >"$BUILD/bench-build-version"
    fi
    grep -q "^KORIVA_STREAM_HOST:STRING=127.0.0.1:$port\$" "$BUILD/CMakeCache.txt" || {
        log "$BUILD was not built with KORIVA_STREAM_HOST=127.0.0.1:$port"; exit 1; }
}

# bench_probes TARGET...: the bench's own programs (bench/CMakeLists.txt),
# built into $BUILD/bench.
bench_probes() {
    cmake --build "$BUILD" -j2 --target "$@" >/dev/null
}

# bench_copy_rig DIR: the test rig's scripts copied into DIR, where the copy
# keeps its own state (pid files, sound server, Icecast config), so the
# bench never touches the tests' rig. A running copy of rig.sh must not be
# rewritten under its feet: new files are moved into place.
bench_copy_rig() {
    local dir="$1" f
    mkdir -p "$dir"
    for f in rig.sh services.sh sound_server.sh fixture_server.py; do
        if ! cmp -s "$ROOT/tests/rig/$f" "$dir/$f"; then
            cp "$ROOT/tests/rig/$f" "$dir/$f.new"
            mv "$dir/$f.new" "$dir/$f"
        fi
    done
}

# bench_display LOG: an Xvfb display of its own, the first free one from
# :70; sets DISPLAY and BENCH_XVFB_PID.
BENCH_XVFB_PID=""
bench_display() {
    local n
    for n in $(seq 70 99); do
        [[ -e "/tmp/.X11-unix/X$n" || -e "/tmp/.X$n-lock" ]] || break
    done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$1" 2>&1 &
    BENCH_XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 1 200); do
        xdotool getmouselocation >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    log "Xvfb did not start"; exit 1
}

# The process group of a player, and whatever it started (goodvibes' bus).
stop_tree() {
    local pid="$1" i
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 60); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
