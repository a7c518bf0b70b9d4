#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian 12 package that building, testing and running the
# player needs. Installs only what is missing, so on a machine that has it
# all it needs no network. Run as root or as a user who may sudo.
set -euo pipefail

PACKAGES=(
    # building
    build-essential cmake g++ clang pkg-config git file dpkg-dev fakeroot
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libcurl4-openssl-dev libmpg123-dev libfaad-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
    libpulse-dev libgtest-dev
    # the style check: clang-format-14, clang-tidy-14 and run-clang-tidy-14
    # come with these (scripts/style-check.sh)
    clang-format clang-tidy
    # the test rig: a station, a sound server, a fixture web server
    icecast2 ffmpeg pulseaudio pulseaudio-utils python3 curl util-linux procps
    # the rig's other sound server (KORIVA_RIG_SOUND=pipewire)
    pipewire pipewire-pulse wireplumber
    # a line slower than the stream: tc and ip in a network namespace
    iproute2
    # a real window, driven and read from outside
    xvfb xauth xdotool imagemagick x11-utils python3-xlib dbus-x11 at-spi2-core python3-pyatspi
    fonts-dejavu-core
    # the desktop: MPRIS clients on a session bus, a Wayland compositor and
    # Qt's Wayland platform plugin
    dbus-daemon libglib2.0-bin playerctl weston qt6-wayland
    # a test network of the tests' own: packets dropped, addresses and routes changed
    nftables iproute2
    # desktop integration checks
    desktop-file-utils appstream
    # the Debian package: its build (debian/control's Build-Depends are
    # above), lintian, hardening-check from devscripts, and diffoscope's
    # small package for the report when two builds differ
    debhelper lintian devscripts diffoscope-minimal
)

missing=()
for p in "${PACKAGES[@]}"; do
    if [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]]; then
        missing+=("$p")
    fi
done

if [[ ${#missing[@]} == 0 ]]; then
    echo "setup: all ${#PACKAGES[@]} packages are installed"
    exit 0
fi

SUDO=()
if [[ "$(id -u)" != 0 ]]; then
    command -v sudo >/dev/null || { echo "setup: run this as root (or install sudo)" >&2; exit 1; }
    SUDO=(sudo)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
