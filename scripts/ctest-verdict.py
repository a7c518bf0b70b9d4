#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads one ctest run and says whether it passed, for scripts/test.sh.

    ctest-verdict.py --junit FILE --console FILE --tests FILE --build NAME
                     [--rerun-list FILE] [--second-run]

--junit is ctest's --output-junit file (each test's name, status and whole
output), --console what ctest printed (the only place that tells a time-out
or a crash from a plain failure), --tests the `ctest --show-only=json-v1`
listing (the labels). Test names are compared as plain strings throughout.

Each test is judged on its own:
  - a sanitizer's report anywhere in its output fails the run, whether the
    test passed or not (a report in a child process does not always change
    the test's exit code);
  - a skipped test fails the run: nothing the test command runs may skip;
  - a failed test labelled `sound` (it plays real sound on a busy machine
    and measures it) may have one second run, unless it timed out, the
    hammer watchdog aborted it, or it crashed: those are never chance;
  - any other failure fails the run.

Prints a digest of every problem (what the test printed: its failure lines
first, then its last lines). With --rerun-list, writes there a ctest -R
expression that selects exactly the tests that may have a second run, and
their names, for people, beside it (FILE.names). --second-run judges a
second run: nothing in it gets another.
Exit status: 0 passed, 2 only tests that may have a second run failed,
1 anything else.
"""

import argparse
import json
import re
import sys
import xml.etree.ElementTree as ET

SANITIZER_BANNERS = re.compile(
    r"ERROR: (Address|Leak|Thread|Memory|UndefinedBehavior)Sanitizer"
    r"|WARNING: ThreadSanitizer"
    r"|SUMMARY: (Address|Leak|Thread|UndefinedBehavior)Sanitizer"
    r"|^.*:\d+:\d+: runtime error: ", re.M)
WATCHDOG_BANNER = "WATCHDOG: no progress"
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] ", re.M)
DIGEST_HITS = re.compile(r"FAIL|Failure|ERROR|[Ee]rror:|Sanitizer|runtime error|WATCHDOG|"
                         r"\*\*\*Timeout|Expected|Which is|SKIPPED|skipped")
SOUND_LABEL = "sound"


def read_junit(path):
    """[(name, status, output)] in the order ctest wrote them."""
    root = ET.parse(path).getroot()
    cases = []
    for case in root.iter("testcase"):
        out = case.find("system-out")
        cases.append((case.get("name"), case.get("status"),
                      (out.text or "") if out is not None else ""))
    return cases


def read_console(path, names):
    """What ctest's result column said of each test: name -> text such as
    'Passed', '***Failed', '***Timeout', '***Skipped', 'Subprocess aborted'."""
    results = {}
    # Longest names first, so a name that is the start of another never
    # takes the other's line.
    ordered = sorted(names, key=len, reverse=True)
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"\s*\d+/\d+ Test +#\d+: (.*)$", line.rstrip("\n"))
            if not m:
                continue
            rest = m.group(1)
            for name in ordered:
                if rest.startswith(name + " "):
                    column = rest[len(name):].lstrip(" .")
                    results[name] = re.sub(r"\s+[\d.]+ sec$", "", column).strip()
                    break
    return results


def read_labels(path):
    with open(path, encoding="utf-8") as f:
        listing = json.load(f)
    labels = {}
    for test in listing.get("tests", []):
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels[test["name"]] = set(prop.get("value") or [])
    return labels


def digest(output):
    lines = output.replace("\0", "").splitlines()
    hits = [l for l in lines if DIGEST_HITS.search(l)][:8]
    return hits + ["  [...]"] + lines[-10:]


def cmake_regex_escape(name):
    return re.sub(r"([\^$.*+?()\[\]\\|])", r"\\\1", name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--junit", required=True)
    parser.add_argument("--console", required=True)
    parser.add_argument("--tests", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--rerun-list")
    parser.add_argument("--second-run", action="store_true")
    args = parser.parse_args()

    try:
        cases = read_junit(args.junit)
    except (OSError, ET.ParseError) as e:
        print("%s: no test results (%s)" % (args.build, e))
        return 1
    if not cases:
        print("%s: ctest ran no tests" % args.build)
        return 1
    column = read_console(args.console, [c[0] for c in cases])
    labels = read_labels(args.tests)

    hard, soft = [], []
    for name, status, output in cases:
        result = column.get(name, "")
        problems = []
        if SANITIZER_BANNERS.search(output):
            problems.append("sanitizer report")
        if WATCHDOG_BANNER in output:
            problems.append("watchdog abort")
        if "Timeout" in result:
            problems.append("timed out")
        if "Skipped" in result or status == "notrun" and "Not Run" not in result \
                or GTEST_SKIPPED.search(output):
            problems.append("skipped")
        if "Not Run" in result:
            problems.append("not run")
        if "aborted" in result or "SEGFAULT" in result or "Exception" in result:
            problems.append("crashed (%s)" % result)
        if status == "fail" and not problems:
            problems.append("failed")
        if not problems:
            continue
        may_rerun = (problems == ["failed"] and SOUND_LABEL in labels.get(name, set())
                     and not args.second_run)
        (soft if may_rerun else hard).append((name, problems, output))

    for (name, problems, output), note in [(h, "") for h in hard] + [(s, " (gets a second run)") for s in soft]:
        print("---- %s: %s: %s%s" % (args.build, name, ", ".join(problems), note))
        print("\n".join(digest(output)))

    if args.rerun_list:
        names = [n for n, _, _ in soft]
        with open(args.rerun_list, "w", encoding="utf-8") as f:
            if names:
                f.write("^(%s)$" % "|".join(cmake_regex_escape(n) for n in names))
        with open(args.rerun_list + ".names", "w", encoding="utf-8") as f:
            f.write(", ".join(names))
    if hard:
        return 1
    return 2 if soft else 0


if __name__ == "__main__":
    sys.exit(main())
