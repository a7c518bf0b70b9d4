#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs a build into a fresh prefix the way a packager does
# (cmake --install --prefix) and checks that everything a desktop needs is
# in its place. Usage: install_check.sh BUILD_DIR PREFIX
set -euo pipefail
build="$1" prefix="$2"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
need() {
    if [[ -e "$prefix/$1" ]]; then echo "ok: $1"; else echo "MISSING: $1"; fail=1; fi
}
need bin/koriva-fm-player
need lib/koriva-fm-player/libkoriva-audio.so
need share/applications/koriva-fm-player.desktop
need share/metainfo/example.koriva_fm.player.metainfo.xml
need share/koriva-fm-player/station-logo.png
for size in 16 24 32 48 64 128 256; do
    icon="share/icons/hicolor/${size}x${size}/apps/koriva-fm-player.png"
    need "$icon"
    if [[ -e "$prefix/$icon" ]] && ! file -b "$prefix/$icon" | grep -q "PNG image data, $size x $size,"; then
        echo "WRONG SIZE: $icon is $(file -b "$prefix/$icon")"; fail=1
    fi
done
# The installed program finds its engine through its own run path, with no
# help from the environment.
if env -u LD_LIBRARY_PATH ldd "$prefix/bin/koriva-fm-player" | grep -E 'libkoriva-audio|not found' \
        | grep -v "=> $prefix/bin/../lib/koriva-fm-player/libkoriva-audio.so" ; then
    echo "the installed program does not find its engine beside itself"; fail=1
fi
exit $fail
