#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Names the files of ours that clang-tidy never sees through a build's
compile commands: a source with no command of its own, and a header that no
such source includes, directly or through other headers of ours.

    style_unreached.py COMPILE_COMMANDS FILE...

Files are paths relative to the current folder (the repository's root);
prints one per line, nothing when every file is reached."""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def main() -> int:
    commands, files = sys.argv[1], sys.argv[2:]
    root = os.getcwd()
    with open(commands, encoding="utf-8") as f:
        entries = json.load(f)
    compiled = {os.path.relpath(os.path.realpath(os.path.join(e["directory"], e["file"])), root) for e in entries}
    headers = [f for f in files if f.endswith(".h")]
    by_name = {}
    for h in headers:
        by_name.setdefault(os.path.basename(h), []).append(h)
    reached, todo = set(), [f for f in files if f in compiled]
    while todo:
        path = todo.pop()
        if path in reached:
            continue
        reached.add(path)
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        for name in INCLUDE.findall(text):
            todo.extend(by_name.get(os.path.basename(name), []))
    for f in files:
        if f not in reached:
            print(f"  {f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
