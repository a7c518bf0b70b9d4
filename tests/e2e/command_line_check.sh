#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program answers --version and --help on the terminal: without a
# display (Qt is told to use X11, so a window would fail to start), at once,
# with exit code 0, and with no other argument's meaning changed: those still
# go to Qt. Usage: command_line_check.sh PROGRAM
set -uo pipefail
program="$1"
fail=0
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 20 "$program" "$@" 2>&1
}

# arguments | exit code | a line the answer must hold (grep -x)
while IFS='|' read -r arguments code line; do
    read -r -a args <<<"$arguments"
    answer="$(run "${args[@]}")"
    rc=$?
    if [[ $rc == "$code" ]] && grep -q -x -F -- "$line" <<<"$answer"; then
        echo "ok: ${arguments}: exit $rc, '$line'"
    else
        echo "FAILED: ${arguments}: exit $rc (want $code), answer:"; echo "$answer"; fail=1
    fi
done <<'CASES'
--version|0|koriva-fm-player 1.0.0.0 (KORIVA FM PLAYER)
--version|0|License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.
--version|0|Code from FAAD2 is copyright (c) Nero AG, www.nero.com
--help|0|Usage: koriva-fm-player [--version | --help]
--version --help|0|Usage: koriva-fm-player [--version | --help]
-platform offscreen --version|0|koriva-fm-player 1.0.0.0 (KORIVA FM PLAYER)
CASES

# An answer that can't be written is an error.
if run --version >/dev/full; then echo "FAILED: --version into a full device exited 0"; fail=1; else echo "ok: --version into a full device fails"; fi

# Any other argument is Qt's, as before: with no display, Qt's X11 platform
# fails to start, and says so.
answer="$(run --versions)"
if [[ $? != 0 ]] && grep -q 'could not connect to display' <<<"$answer"; then
    echo "ok: --versions goes to Qt, which finds no display"
else
    echo "FAILED: --versions:"; echo "$answer"; fail=1
fi
exit $fail
