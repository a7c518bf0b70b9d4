#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Holds every C and C++ file of the tree (.h, .cpp, .c) to the project's one
# style: clang-format (.clang-format) must leave each as it is, and
# clang-tidy (.clang-tidy, and the folders' own) must have nothing to say
# about any of them. Exits non-zero on any finding.
#
# clang-tidy reads the compile commands of the normal build,
# $KORIVA_STYLE_BUILD (default build/), configured and built far enough for
# its generated headers (the window's ui_form1.h); scripts/test.sh runs this
# after building it. It runs once per source file of ours in those
# commands, $KORIVA_STYLE_JOBS at a time (default: every core), and checks
# each of our headers through the sources that include it; a header or
# source that no compile command reaches is named, since nothing checked it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

BUILD="${KORIVA_STYLE_BUILD:-build}"
JOBS="${KORIVA_STYLE_JOBS:-$(nproc)}"
# Our own code; the build folders and what they generate are not.
OURS='(app|bench|engine|playback|resources|tests|tools|update|winapi)/'

for tool in clang-format-14 clang-tidy-14 run-clang-tidy-14; do
    command -v "$tool" >/dev/null || { echo "style: $tool is missing (scripts/setup-machine.sh installs it)" >&2; exit 1; }
done
if [[ ! -f "$BUILD/compile_commands.json" ]]; then
    echo "style: $BUILD/compile_commands.json is missing: configure the normal build first" \
        "(cmake -S . -B $BUILD) and build it (its generated headers)" >&2
    exit 1
fi

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' '*.c' | grep -E "^$OURS" || true)
echo "style: checking ${#files[@]} C and C++ files"
failed=0
started=$SECONDS

# clang-format: what it would change, file by file.
if ! formatted="$(clang-format-14 --dry-run -Werror "${files[@]}" 2>&1)"; then
    echo "$formatted"
    echo "style: clang-format would change the files above (to apply it: clang-format-14 -i FILE...)"
    failed=1
else
    echo "style: clang-format: every file is formatted ($((SECONDS - started)) s)"
fi

# clang-tidy: each source once; findings in a header come once per source
# that includes it, so each is shown once. The compiler's own warnings are
# the build's business, so the build's -Werror does not make clang's errors
# here (and .clang-tidy leaves them out).
started=$SECONDS
root="$PWD"
tidy_out="$(run-clang-tidy-14 -p "$BUILD" -j "$JOBS" -quiet -extra-arg=-Wno-error \
    -header-filter="^$root/$OURS" "^$root/$OURS" 2>&1 || true)"
findings="$(sed 's/\x1b\[[0-9;]*m//g' <<<"$tidy_out" \
    | grep -E "^$root/.*: (warning|error): |^Error while processing " | sed "s|^$root/||" | sort -u || true)"
if [[ -n "$findings" ]]; then
    echo "$findings"
    echo "style: clang-tidy: findings: $(wc -l <<<"$findings") (run clang-tidy-14 -p $BUILD FILE for the details)"
    failed=1
else
    echo "style: clang-tidy: nothing to say ($((SECONDS - started)) s, $JOBS jobs)"
fi

# What no compile command reaches was not looked at by clang-tidy.
unreached="$(python3 scripts/style_unreached.py "$BUILD/compile_commands.json" "${files[@]}")"
if [[ -n "$unreached" ]]; then
    echo "style: no compile command reaches these, so clang-tidy did not check them:"
    echo "$unreached"
fi

if [[ $failed != 0 ]]; then
    echo "style: FAILED (scripts/style-check.sh)"
    exit 1
fi
echo "style: passed"
