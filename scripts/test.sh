#!/usr/bin/env bash
# Sets up the machine and runs the tests, in three builds:
#   build/       the normal build
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer
#   build-tsan/  ThreadSanitizer (the engine and everything below it; Qt
#                itself is not built for ThreadSanitizer, so the program's
#                window tests are left to the other two builds)
# and then runs each libFuzzer target for a short while (build-fuzz/, clang,
# AddressSanitizer + UBSan; tests/fuzz/run.sh).
# The tests start the services they need (the rig in tests/rig). Exits
# non-zero when anything fails.
#
# Knobs (environment): KORIVA_BUILDS="normal asan tsan fuzz" picks builds,
# KORIVA_FUZZ_SECONDS (default 15) is each fuzz target's time,
# KORIVA_SKIP_SETUP=1 skips the package check, KORIVA_CTEST_ARGS adds
# arguments to every ctest run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"

BUILDS="${KORIVA_BUILDS:-normal asan tsan fuzz}"
JOBS=2
# The window tests: Qt's own threads are invisible to ThreadSanitizer.
TSAN_EXCLUDE='^(app|update|e2e|playback)\.'
# What only the sanitizer builds need to run: the hammering is there to
# find races, leaks and hangs, which the sanitizers see and the normal build
# doesn't; the package is built the same from either build.
NORMAL_EXCLUDE='^(engine|app)\.hammer'
ASAN_EXCLUDE='^e2e\.package$'

started=$SECONDS
if [[ "${KORIVA_SKIP_SETUP:-0}" != 1 ]]; then
    bash scripts/setup-machine.sh
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

failed=()
summary=()
digest=()

# The names of the tests that failed in a build's last run, one a line.
failed_tests() {
    [[ ! -f "$1/Testing/Temporary/LastTestsFailed.log" ]] || cut -d: -f2 "$1/Testing/Temporary/LastTestsFailed.log"
}

# What one test printed in a build's last run (its command line left out).
test_output() {
    awk -v t="$2" '
        $0 ~ "^[0-9]+/[0-9]+ Test: " t "$" { on = 1; next }
        on && $0 ~ "^\"" t "\" end time" { on = 0 }
        on && !/^Command: / { print }
    ' "$1/Testing/Temporary/LastTest.log" | tr -d '\000'
}

# For the summary, the failed tests' names and the lines that tell what went
# wrong (failure lines first, then the last lines): a long run's log is
# often only read from its end.
collect_failures() {
    local dir="$1" name
    while read -r name; do
        [[ -n "$name" ]] || continue
        digest+=("---- ${dir##*/}: $name")
        digest+=("$(test_output "$dir" "$name" | awk '
            k < 8 && /FAIL|Failure|ERROR|[Ee]rror:|Sanitizer|\*\*\*Timeout|Expected|Which is/ { hits[k++] = $0 }
            { lines[n++ % 10] = $0 }
            END {
                for (i = 0; i < k; i++) print hits[i]
                print "  [...]"
                for (i = n > 10 ? n - 10 : 0; i < n; i++) print lines[i % 10]
            }')")
    done < <(failed_tests "$dir")
}

# Whether a sanitizer reported anything in what the failed tests printed.
sanitizer_reported() {
    local dir="$1" name
    while read -r name; do
        [[ -n "$name" ]] || continue
        test_output "$dir" "$name" |
            grep -a -E 'ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|WARNING: ThreadSanitizer|runtime error:' >/dev/null &&
            return 0
    done < <(failed_tests "$dir")
    return 1
}

# name dir ctest-args... -- cmake-args...
run_build() {
    local name="$1" dir="$2"; shift 2
    local ctest_args=()
    while [[ $# -gt 0 && "$1" != "--" ]]; do ctest_args+=("$1"); shift; done
    [[ "${1:-}" == "--" ]] && shift
    local t0=$SECONDS
    echo "==== $name: configure ($dir)"
    if ! cmake -S "$ROOT" -B "$ROOT/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"; then
        failed+=("$name: configure"); return
    fi
    echo "==== $name: build"
    # Keep going past a broken target, so the tests of everything else still
    # run and one failure doesn't hide another.
    local keep_going=(-- -k)
    [[ -f "$ROOT/$dir/build.ninja" ]] && keep_going=(-- -k 0)
    if ! cmake --build "$ROOT/$dir" -j"$JOBS" "${keep_going[@]}"; then
        failed+=("$name: build")
    fi
    echo "==== $name: test"
    # shellcheck disable=SC2086
    if ! ctest --test-dir "$ROOT/$dir" --output-on-failure --timeout 600 "${ctest_args[@]}" \
            ${KORIVA_CTEST_ARGS:-}; then
        collect_failures "$ROOT/$dir"
        # Many tests play real sound against real servers on a machine that
        # may be busy with other work: a failed test gets one more run, and
        # the build passes when every such test passes then. A sanitizer's
        # report is never given a second chance, and a test that needed one
        # is named in the summary with what it printed the first time.
        local reruns
        reruns="$(failed_tests "$ROOT/$dir" | tr '\n' ' ')"
        if sanitizer_reported "$ROOT/$dir"; then
            failed+=("$name: tests (sanitizer report)")
        elif echo "==== $name: second run of $reruns" &&
                ctest --test-dir "$ROOT/$dir" --output-on-failure --timeout 600 --rerun-failed; then
            summary+=("$name: passed on a second run: $reruns")
        else
            failed+=("$name: tests")
        fi
    fi
    summary+=("$name: $((SECONDS - t0)) s")
}

run_fuzz() {
    local t0=$SECONDS
    echo "==== fuzz: every target for ${KORIVA_FUZZ_SECONDS:-15} s"
    if ! bash tests/fuzz/run.sh all "${KORIVA_FUZZ_SECONDS:-15}"; then
        failed+=("fuzz")
    fi
    summary+=("fuzz: $((SECONDS - t0)) s")
}

for b in $BUILDS; do
    case "$b" in
        normal) run_build normal build -E "$NORMAL_EXCLUDE" ;;
        asan) run_build asan build-asan -E "$ASAN_EXCLUDE" -- -DKORIVA_SANITIZE=address,undefined ;;
        tsan) run_build tsan build-tsan -E "$TSAN_EXCLUDE" -- -DKORIVA_SANITIZE=thread -DKORIVA_BUILD_PROGRAM=OFF ;;
        fuzz) run_fuzz ;;
        *) echo "unknown build '$b' (normal, asan, tsan, fuzz)" >&2; exit 2 ;;
    esac
done

if [[ ${#digest[@]} -gt 0 ]]; then
    echo "==== what each failed test printed (its first run)"
    printf '%s\n' "${digest[@]}"
fi
echo "==== summary"
printf '  %s\n' "${summary[@]}"
echo "  total: $((SECONDS - started)) s"
if [[ ${#failed[@]} -gt 0 ]]; then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "all tests passed"
