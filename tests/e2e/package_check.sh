#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package of a build (cpack -G DEB) and checks what is in
# it: the files a desktop needs under /usr and what Debian asks of every
# package (copyright, changelog, manual page), the version and the
# dependencies found by dpkg-shlibdeps; lintian must find no error, and the
# program and its engine must pass hardening-check (both from
# scripts/setup-machine.sh: lintian, devscripts). Installing it would change
# the machine, so that stays a step by hand:
#   apt-get install ./koriva-fm-player_1.0.0.0_<arch>.deb
# Usage: package_check.sh BUILD_DIR OUT_DIR
set -euo pipefail
build="$1" out="$2"
for tool in cpack dpkg-deb lintian hardening-check; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup-machine.sh installs it)"; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 \
    || { cat "$out/cpack.log"; exit 1; }
shopt -s nullglob
debs=("$out"/koriva-fm-player_1.0.0.0_*.deb)
[[ ${#debs[@]} == 1 ]] || { echo "expected one koriva-fm-player_1.0.0.0_<arch>.deb in $out"; ls -l "$out"; exit 1; }
deb="${debs[0]}"
echo "package: $deb"

fail=0
contents="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
for f in ./usr/bin/koriva-fm-player ./usr/lib/koriva-fm-player/libkoriva-audio.so \
         ./usr/share/applications/koriva-fm-player.desktop \
         ./usr/share/metainfo/example.koriva_fm.player.metainfo.xml \
         ./usr/share/koriva-fm-player/station-logo.png \
         ./usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/koriva-fm-player.png \
         ./usr/share/doc/koriva-fm-player/{copyright,changelog.gz} ./usr/share/man/man1/koriva-fm-player.1.gz; do
    if grep -qx -- "$f" <<<"$contents"; then echo "ok: $f"; else echo "MISSING: $f"; fail=1; fi
done
# Only the program's own places, and the folders that lead to them.
if grep -v -x -E '\./(usr/((bin|lib|share)/)?)?|\./usr/share/(doc|man)/|\./usr/(bin|lib/koriva-fm-player|share/(koriva-fm-player|applications|metainfo|icons|doc/koriva-fm-player|man/man1))/.*' \
        <<<"$contents"; then
    echo "files outside the package's places (above)"; fail=1
fi

field() { dpkg-deb -f "$deb" "$1"; }
echo "Package: $(field Package)  Version: $(field Version)  Architecture: $(field Architecture)"
echo "Depends: $(field Depends)"
[[ "$(field Package)" == koriva-fm-player ]] || { echo "wrong package name"; fail=1; }
[[ "$(field Version)" == 1.0.0.0 ]] || { echo "wrong version"; fail=1; }
[[ -n "$(field Maintainer)" ]] || { echo "no maintainer"; fail=1; }
for dep in libqt6widgets6 libcurl4 libpulse0 libavcodec libc6; do
    if field Depends | grep -q "$dep"; then echo "ok: depends on $dep"; else echo "MISSING dependency: $dep"; fail=1; fi
done
if field Depends | grep -q koriva; then echo "depends on its own engine"; fail=1; fi
# Qt's Wayland platform plugin is loaded at run time, so no library names it.
if field Depends | grep -qw qt6-wayland; then echo "ok: depends on qt6-wayland"; else echo "MISSING dependency: qt6-wayland"; fail=1; fi

# Every tag lintian finds is shown; an error fails. (It warns when run as
# root, as the test command is.)
echo "lintian:"
lintian_rc=0
lintian --pedantic --fail-on error "$deb" >"$out/lintian.txt" 2>&1 || lintian_rc=$?
grep -v '^running with root privileges' "$out/lintian.txt" || true
[[ $lintian_rc == 0 ]] || { echo "lintian found errors (above)"; fail=1; }

# hardening-check reads the files as installed. Two of its checks can't
# pass here whatever the build does, and are left out where they can't:
# - control-flow protection (IBT/SHSTK): the linker marks a program only
#   when every object in it is marked, and Debian 12's C start files
#   (crt1.o, crti.o of libc6-dev) are not; the code itself is built with
#   -fcf-protection (cmake/KorivaHardening.cmake).
# - fortified functions: the program and the engine are built with
#   _FORTIFY_SOURCE (cmake/KorivaHardening.cmake adds it to every optimised
#   build that was not given it), but their fortifiable calls copy into
#   buffers whose size is known at run time alone, which the fortified
#   versions can't check, so none is there to be found (hardening-check then
#   says "only unprotected functions found").
tree="$out/tree"
dpkg-deb -x "$deb" "$tree"
echo "hardening-check:"
hardening-check --nocfprotection --nofortify "$tree/usr/bin/koriva-fm-player" || fail=1
hardening-check --nocfprotection --nofortify "$tree/usr/lib/koriva-fm-player/libkoriva-audio.so" || fail=1
exit $fail
