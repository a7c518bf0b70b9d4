#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from debian/ as a distribution does
# (dpkg-buildpackage -us -uc -b) twice, from two copies of this tree in two
# different folders, one after the other, and checks it:
# - the files a desktop needs, in the places dh puts them (the engine and its
#   FFmpeg module in a private folder under the multiarch library folder),
#   and nothing elsewhere; the manual page names what is installed;
# - the dependencies dpkg-shlibdeps found, without a warning from it, and no
#   ldconfig call in the maintainer scripts (the engine is private);
# - lintian --pedantic -I on the .changes finds nothing;
# - hardening-check passes on every ELF file in the package;
# - the installed program finds its engine through its own run path and
#   answers --version without a display;
# - both builds made the same bytes (cmp); where they differ, diffoscope's
#   report is left beside them.
# SOURCE_DATE_EPOCH is the last commit's time unless the caller sets it.
# The copies are what git sees in the working tree: committed and changed
# files, and new ones that are not ignored. Installing the package would
# change the machine, so that stays a step by hand:
#   apt-get install ./koriva-fm-player_<version>_<arch>.deb
# Usage: package_check.sh OUT_DIR   (KORIVA_JOBS: compile jobs)
set -euo pipefail
source_tree="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$1"
jobs="${KORIVA_JOBS:-$(nproc)}"
for tool in git dpkg-buildpackage dpkg-architecture dpkg-deb lintian hardening-check cmp file; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup-machine.sh installs it)"; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
# Not under the clone: dpkg-buildflags maps the build folder out of the
# binaries only when its path has no blank or other unusual character.
work="$(mktemp -d "${TMPDIR:-/tmp}/koriva-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
    SOURCE_DATE_EPOCH="$(git -C "$source_tree" log -1 --format=%ct)"
fi
export SOURCE_DATE_EPOCH
echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"

# One snapshot for both builds, so that both build the same tree whatever
# changes meanwhile; its files get the time of the copy, as in a fresh clone.
snapshot="$work/snapshot.tar"
(cd "$source_tree" && git ls-files -z -c -o --exclude-standard \
    | while IFS= read -r -d '' f; do if [[ -e "$f" || -L "$f" ]]; then printf '%s\0' "$f"; fi; done \
    | tar --null -T - -cf "$snapshot")
copy_tree() {
    mkdir -p "$1"
    tar -xmf "$snapshot" -C "$1"
}

# name source-folder [env...]: builds there; the results go to $out/name.
build() {
    local name="$1" src="$2"; shift 2
    local t0=$SECONDS
    copy_tree "$src"
    echo "==== package build '$name' in $src"
    if ! (cd "$src" && env "$@" dpkg-buildpackage -us -uc -b -j"$jobs") >"$out/$name.log" 2>&1; then
        tail -n 60 "$out/$name.log"
        echo "dpkg-buildpackage failed ($out/$name.log)"
        return 1
    fi
    mkdir -p "$out/$name"
    mv "$(dirname "$src")"/*.deb "$(dirname "$src")"/*.changes "$(dirname "$src")"/*.buildinfo "$out/$name/"
    echo "$name: $((SECONDS - t0)) s, $(grep -c 'warning:' "$out/$name.log" || true) compiler and tool warnings"
}

build first "$work/first/koriva-fm-player"
# Another folder of another depth and length, another time zone, locale and
# umask, and of course a later time.
build second "$work/the-second-place/src/koriva-fm-player" TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 \
    bash -c 'umask 0002 && exec "$@"' umask-0002

fail=0
shopt -s nullglob
debs=("$out"/first/koriva-fm-player_*.deb)
changes=("$out"/first/*.changes)
[[ ${#debs[@]} == 1 && ${#changes[@]} == 1 ]] \
    || { echo "expected one koriva-fm-player .deb and one .changes"; ls -l "$out/first"; exit 1; }
deb="${debs[0]}"
echo "package: $deb"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
private="usr/lib/$multiarch/koriva-fm-player"

if grep -n 'dpkg-shlibdeps: warning' "$out/first.log"; then
    echo "dpkg-shlibdeps warned (above)"; fail=1
fi

contents="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
for f in ./usr/bin/koriva-fm-player "./$private/libkoriva-audio.so" "./$private/libkoriva-audio-ffmpeg.so" \
         ./usr/share/applications/koriva-fm-player.desktop \
         ./usr/share/metainfo/example.koriva_fm.player.metainfo.xml \
         ./usr/share/koriva-fm-player/station-logo.png \
         ./usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/koriva-fm-player.png \
         ./usr/share/doc/koriva-fm-player/{copyright,changelog.gz,changelog.Debian.gz} \
         ./usr/share/man/man1/koriva-fm-player.1.gz; do
    if grep -qx -- "$f" <<<"$contents"; then echo "ok: $f"; else echo "MISSING: $f"; fail=1; fi
done
# Only the program's own places, and the folders that lead to them.
if grep -v -x -E "\./(usr/((bin|lib|lib/$multiarch|share)/)?)?|\./usr/share/(doc|man|lintian)/|\./($private|usr/(bin|share/(koriva-fm-player|applications|metainfo|icons|doc/koriva-fm-player|man/man1|lintian/overrides)))/.*" \
        <<<"$contents"; then
    echo "files outside the package's places (above)"; fail=1
fi

field() { dpkg-deb -f "$deb" "$1"; }
echo "Package: $(field Package)  Version: $(field Version)  Architecture: $(field Architecture)"
echo "Depends: $(field Depends)"
[[ "$(field Package)" == koriva-fm-player ]] || { echo "wrong package name"; fail=1; }
[[ "$(field Version)" == 1.0.0.0-* ]] || { echo "wrong version"; fail=1; }
[[ -n "$(field Maintainer)" ]] || { echo "no maintainer"; fail=1; }
for dep in libqt6widgets6 libcurl4 libpulse0 libavcodec libmpg123 libfaad2 libc6; do
    if field Depends | grep -q "$dep"; then echo "ok: depends on $dep"; else echo "MISSING dependency: $dep"; fail=1; fi
done
if field Depends | grep -q koriva; then echo "depends on its own engine"; fail=1; fi
# Qt's Wayland platform plugin is loaded at run time, so no library names it.
if field Depends | grep -qw qt6-wayland; then echo "ok: depends on qt6-wayland"; else echo "MISSING dependency: qt6-wayland"; fail=1; fi
control="$out/control"
dpkg-deb -e "$deb" "$control"
if grep -rl ldconfig "$control"; then echo "a maintainer script calls ldconfig (above)"; fail=1; fi

# Every tag lintian finds fails, down to the pedantic ones and the notes.
# (It warns when run as root, as the test command is.)
echo "lintian --pedantic -I:"
lintian --pedantic -I "${changes[0]}" >"$out/lintian.txt" 2>&1 || { echo "lintian failed"; fail=1; }
grep -v '^running with root privileges' "$out/lintian.txt" || true
if grep -q -E '^[EWIPXO]: ' "$out/lintian.txt"; then echo "lintian found tags (above)"; fail=1; fi

tree="$out/tree"
dpkg-deb -x "$deb" "$tree"
# hardening-check on every ELF file. Control-flow protection (IBT/SHSTK)
# can't pass on Debian 12 whatever the build does: the linker marks a
# program only when every object in it is marked, and Debian 12's C start
# files (crt1.o, crti.o of libc6-dev) are not; the code itself is built with
# -fcf-protection (hardening=+all). Fortified functions: everything is built
# with _FORTIFY_SOURCE, but the engine and its FFmpeg module copy only into
# buffers whose size is known at run time alone, which the fortified
# versions can't check, so none is there to be found (hardening-check then
# says "only unprotected functions found"); the program must have them.
echo "hardening-check:"
elves=0
while IFS= read -r -d '' f; do
    file -b "$f" | grep -q '^ELF' || continue
    elves=$((elves + 1))
    options=(--nocfprotection)
    [[ "$f" == */usr/bin/* ]] || options+=(--nofortify)
    hardening-check "${options[@]}" "$f" || fail=1
done < <(find "$tree" -type f -print0 | sort -z)
[[ $elves == 3 ]] || { echo "expected 3 ELF files (program, engine, FFmpeg module), found $elves"; fail=1; }

# The program finds the engine where dh installed it, with no help from the
# environment, and the engine's FFmpeg module sits beside it.
ldd_out="$(env -u LD_LIBRARY_PATH ldd "$tree/usr/bin/koriva-fm-player")"
if grep -q "libkoriva-audio.so => $tree/usr/bin/../lib/$multiarch/koriva-fm-player/libkoriva-audio.so" <<<"$ldd_out" \
        && ! grep -q 'not found' <<<"$ldd_out" \
        && ! env -u LD_LIBRARY_PATH ldd "$tree/$private/libkoriva-audio-ffmpeg.so" | grep -q 'not found'; then
    echo "ok: the program finds its engine in /$private"
else
    echo "the installed program does not find its engine:"; echo "$ldd_out"; fail=1
fi
version="$(env -u DISPLAY -u WAYLAND_DISPLAY "$tree/usr/bin/koriva-fm-player" --version | head -n 1)" || fail=1
echo "--version: $version"
[[ "$version" == "koriva-fm-player 1.0.0.0 (KORIVA FM PLAYER)" ]] || { echo "wrong --version answer"; fail=1; }
# The manual page's FILES section names what is really installed.
for f in $(zcat "$tree/usr/share/man/man1/koriva-fm-player.1.gz" | sed -n 's/^\.I \(\/usr\/[^ ]*\)$/\1/p'); do
    if [[ -e "$tree$f" ]]; then echo "ok: the manual page names $f"; else echo "the manual page names $f, which is not installed"; fail=1; fi
done

# Byte for byte the same, every file the builds made but the build logs.
echo "reproducibility:"
first=$(cd "$out/first" && ls)
second=$(cd "$out/second" && ls)
[[ "$first" == "$second" ]] || { echo "the builds made different files:"; echo "$first"; echo "--"; echo "$second"; fail=1; }
for f in "$out"/first/*.deb; do
    name="${f##*/}"
    if cmp "$f" "$out/second/$name"; then
        echo "ok: $name is the same in both builds"
    else
        fail=1
        if command -v diffoscope >/dev/null; then
            diffoscope --text "$out/diffoscope-$name.txt" "$f" "$out/second/$name" >/dev/null 2>&1 || true
            echo "$name differs; diffoscope's report: $out/diffoscope-$name.txt"
            head -n 80 "$out/diffoscope-$name.txt"
        else
            echo "$name differs (diffoscope, from diffoscope-minimal, would say how)"
        fi
    fi
done
exit $fail
