#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Holds the C and C++ lines a change touches (.h, .cpp, .c) to the project's
# one style: clang-format (.clang-format) must leave them as they are and
# clang-tidy (.clang-tidy, and the folders' own) must have nothing to say
# about them. Lines nobody touched are left alone, so the code grows into
# the style without one commit that reformats everything.
#
# The change is everything since a base commit, uncommitted work (and C/C++
# files git does not track yet) included. The base is
#   $KORIVA_STYLE_BASE, when set (any commit: KORIVA_STYLE_BASE=HEAD~20);
#   else where this branch left origin/main (main without an origin), when
#   that is not HEAD itself;
#   else HEAD~1, the last commit (a fresh clone of main, as CI has); when
#   that commit is a merge, only the lines new against every parent;
#   else nothing is checked: a clone of one commit has nothing to compare.
# clang-tidy reads the compile commands of the normal build,
# $KORIVA_STYLE_BUILD (default build/), configured and built far enough for
# its generated headers (the window's ui_form1.h); scripts/test.sh runs this
# after building it. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

BUILD="${KORIVA_STYLE_BUILD:-build}"
FORMAT_DIFF=clang-format-diff-14
TIDY_DIFF=clang-tidy-diff-14.py
SOURCES=('*.h' '*.cpp' '*.c')
SOURCE_REGEX='.*\.(h|cpp|c)'

for tool in "$FORMAT_DIFF" "$TIDY_DIFF" clang-format-14 clang-tidy-14; do
    command -v "$tool" >/dev/null || { echo "style: $tool is missing (scripts/setup-machine.sh installs it)" >&2; exit 1; }
done

has_commit() { git rev-parse -q --verify "$1^{commit}" >/dev/null 2>&1; }

base="${KORIVA_STYLE_BASE:-}"
if [[ -n "$base" ]]; then
    has_commit "$base" || { echo "style: KORIVA_STYLE_BASE=$base is no commit" >&2; exit 1; }
else
    for upstream in origin/main main; do
        if has_commit "$upstream"; then
            fork="$(git merge-base HEAD "$upstream" 2>/dev/null || true)"
            if [[ -n "$fork" && "$fork" != "$(git rev-parse HEAD)" ]]; then
                base="$fork"
            fi
            break
        fi
    done
    if [[ -z "$base" ]]; then
        if ! has_commit HEAD~1; then
            echo "style: HEAD has no parent (a clone of one commit), so there is no change to check"
            exit 0
        fi
        base=HEAD~1
        # A merge's own lines are those new against every parent (what
        # resolving it wrote); what each parent brought was checked on its
        # way in. This also holds when main is fast-forwarded to a branch
        # whose last commit merged main into it.
        if has_commit HEAD^2; then
            base="$(git rev-list --parents -n 1 HEAD | cut -d' ' -f2-)"
        fi
    fi
fi
read -r -a bases <<<"$base"

# The change: tracked files against the base (the index and the working tree
# included), and whole C/C++ files that git does not track yet.
change="$(mktemp)"
trap 'rm -f "$change"' EXIT
changed_since() {
    git diff -U0 -M --no-color --no-ext-diff --diff-filter=d "$1" -- "${SOURCES[@]}"
}
if [[ ${#bases[@]} == 1 ]]; then
    changed_since "$base" >"$change"
else
    # Only the lines every parent's diff has as new, as one diff.
    for b in "${bases[@]}"; do changed_since "$b" >"$change.$b"; done
    python3 - "${bases[@]/#/$change.}" >"$change" <<'PY'
import re, sys
def new_lines(path):
    lines, name = {}, None
    for line in open(path, errors="replace"):
        m = re.match(r"\+\+\+ b/(.*)", line.rstrip("\n"))
        if m:
            name = m.group(1)
            lines.setdefault(name, set())
            continue
        m = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", line)
        if m and name is not None:
            start, count = int(m.group(1)), int(m.group(2) or 1)
            lines[name].update(range(start, start + count))
    return lines
sets = [new_lines(p) for p in sys.argv[1:]]
for name in sorted(sets[0]):
    common = set.intersection(*(s.get(name, set()) for s in sets))
    if not common:
        continue
    print(f"--- a/{name}\n+++ b/{name}")
    run = []
    for n in sorted(common) + [None]:
        if run and (n is None or n != run[-1] + 1):
            print(f"@@ -0,0 +{run[0]},{len(run)} @@")
            run = []
        if n is not None:
            run.append(n)
PY
    rm -f "${bases[@]/#/$change.}"
fi
while IFS= read -r -d '' untracked; do
    git diff -U0 --no-color --no-index -- /dev/null "$untracked" >>"$change" || true
done < <(git ls-files -z --others --exclude-standard -- "${SOURCES[@]}")

described="$(for b in "${bases[@]}"; do git rev-parse --short "$b"; done | paste -sd' ' | sed 's/ / and /g')"
files="$(grep -c '^+++ b/' "$change" || true)"
if [[ "$files" == 0 ]]; then
    echo "style: no C or C++ lines changed since $described"
    exit 0
fi
echo "style: checking the C and C++ lines changed since $described in $files files"

failed=0

# clang-format: its diff of the touched lines is what they should look like.
formatted="$("$FORMAT_DIFF" -p1 -regex "$SOURCE_REGEX" <"$change")"
if [[ -n "$formatted" ]]; then
    echo "$formatted"
    echo "style: clang-format would change the lines above (to apply it:" \
        "git diff -U0 $(git rev-parse --short "${bases[0]}") -- '*.h' '*.cpp' '*.c' | $FORMAT_DIFF -p1 -i)"
    failed=1
else
    echo "style: clang-format: the changed lines are formatted"
fi

# clang-tidy: only findings on touched lines count. The compiler's own
# warnings are the build's business, so clang's are not made errors here by
# the build's -Werror (and .clang-tidy leaves them out).
if [[ ! -f "$BUILD/compile_commands.json" ]]; then
    echo "style: $BUILD/compile_commands.json is missing: configure the normal build first" \
        "(cmake -S . -B $BUILD) and build it (its generated headers)" >&2
    exit 1
fi
# A header has no compile command of its own, and the one clang-tidy would
# guess from a file of a similar name may lack the include folders the
# header needs. So each changed header borrows the command of a source file
# that includes it (directly or through other headers), in a compile
# database of the check's own beside the build's.
db="$(mktemp -d)"
trap 'rm -f "$change"; rm -rf "$db"' EXIT
sed -n 's|^+++ b/\(.*\.h\)$|\1|p' "$change" >"$db/headers"
python3 - "$PWD" "$BUILD/compile_commands.json" "$db/compile_commands.json" "$db/headers" <<'PY'
import json, os, re, shlex, subprocess, sys
root, build_db, out_db, headers_file = sys.argv[1:]
entries = json.load(open(build_db))
by_file = {os.path.realpath(os.path.join(e["directory"], e["file"])): e for e in entries}
sources = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "--", "*.h", "*.cpp", "*.c"],
                         cwd=root, capture_output=True, text=True, check=True).stdout.split()
include = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
included_by = {}  # header (repo path) -> the files that include it
for src in sources:
    try:
        text = open(os.path.join(root, src), errors="replace").read()
    except OSError:
        continue
    for name in include.findall(text):
        for header in sources:
            if header == name or header.endswith("/" + name):
                included_by.setdefault(header, []).append(src)
added = []
for header in open(headers_file).read().split():
    path = os.path.realpath(os.path.join(root, header))
    if path in by_file:
        continue
    # Breadth first, nearest includer first; one in the header's own folder wins a tie.
    seen, level, donor = {header}, [header], None
    while level and donor is None:
        nxt = []
        for h in level:
            users = sorted(included_by.get(h, []), key=lambda u: os.path.dirname(u) != os.path.dirname(header))
            for u in users:
                if os.path.realpath(os.path.join(root, u)) in by_file:
                    donor = by_file[os.path.realpath(os.path.join(root, u))]
                    break
                if u not in seen:
                    seen.add(u)
                    nxt.append(u)
            if donor:
                break
        level = nxt
    if donor is None:
        continue  # clang-tidy guesses, as it would anyway
    args = shlex.split(donor["command"]) if "command" in donor else list(donor["arguments"])
    source = os.path.realpath(os.path.join(donor["directory"], donor["file"]))
    kept, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a == "-c" or os.path.realpath(os.path.join(donor["directory"], a)) == source:
            pass
        else:
            kept.append(a)
    kept += ["-fsyntax-only", "-x", "c++-header", path]
    added.append({"directory": donor["directory"], "file": path, "command": shlex.join(kept)})
json.dump(entries + added, open(out_db, "w"), indent=1)
PY
tidy_out="$("$TIDY_DIFF" -p1 -path "$db" -regex "$SOURCE_REGEX" -quiet -j2 -extra-arg=-Wno-error <"$change" 2>&1)"
findings="$(grep -E ': (warning|error): |^Error while processing ' <<<"$tidy_out" || true)"
if [[ -n "$findings" ]]; then
    echo "$tidy_out" | grep -v -E '^$|^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$'
    echo "style: clang-tidy: findings on the changed lines: $(wc -l <<<"$findings")"
    failed=1
else
    echo "style: clang-tidy: nothing to say about the changed lines"
fi

if [[ $failed != 0 ]]; then
    echo "style: FAILED (scripts/style-check.sh; KORIVA_STYLE_BASE picks the base)"
    exit 1
fi
echo "style: passed"
