#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Engine benchmark against the rig's local Icecast: for each mount, the time
# from the open call to the first audible sample on the null sink, and CPU
# seconds and peak memory over 30 s of playback. Figures are printed, never
# checked.
#
#   bench/engine/run.sh [BUILD_DIR] [SECONDS]     (default build-engine, 30)
#
# Builds bench/engine/engine_bench.cpp against BUILD_DIR/bin/libkoriva-audio.so
# and starts the rig if it is not running.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build-engine}"
SECONDS_PLAYED="${2:-30}"
BIN="$BUILD/bench/engine_bench"

[[ -f "$BUILD/bin/libkoriva-audio.so" ]] || { echo "no $BUILD/bin/libkoriva-audio.so: build the engine first" >&2; exit 1; }
mkdir -p "$BUILD/bench"
g++ -std=c++20 -O2 -Wall -Wextra -Werror "$ROOT/bench/engine/engine_bench.cpp" -I"$ROOT/engine/include" \
    -L"$BUILD/bin" -lkoriva-audio -Wl,-rpath,"$BUILD/bin" -o "$BIN"

bash "$ROOT/tests/rig/rig.sh" start >/dev/null
set -a
# shellcheck disable=SC1091
source "$ROOT/tests/rig/.state/env"
set +a

echo "engine bench: $(nproc) cores, $(uname -r), ${SECONDS_PLAYED} s of playback per mount"
for mount in mp3.m3u aac.m3u; do
    url="http://127.0.0.1:${KORIVA_RIG_ICECAST_PORT}/$mount"
    printf '%-8s ' "${mount%.m3u}"
    "$BIN" "$url" "$SECONDS_PLAYED"
done
