#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Engine benchmark against the rig's local Icecast: for each mount, the time
# from the open call to the first audible sample on the null sink, and CPU
# seconds and peak memory over 30 s of playback. Figures are printed, never
# checked.
#
#   bench/engine/run.sh [BUILD_DIR] [SECONDS]     (default build-engine, 30)
#
# Builds bench/engine/engine_bench.cpp (the target koriva_bench_engine) in
# BUILD_DIR, a configured build of this tree, and starts the rig if it is
# not running.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build-engine}"
SECONDS_PLAYED="${2:-30}"
BIN="$BUILD/bench/engine_bench"

[[ -f "$BUILD/CMakeCache.txt" ]] || { echo "no $BUILD/CMakeCache.txt: configure a build there first" >&2; exit 1; }
cmake --build "$BUILD" -j2 --target koriva_bench_engine >/dev/null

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
