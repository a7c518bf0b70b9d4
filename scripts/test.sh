#!/usr/bin/env bash
# Sets up the machine and runs every test, three times over:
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

started=$SECONDS
if [[ "${KORIVA_SKIP_SETUP:-0}" != 1 ]]; then
    bash scripts/setup-machine.sh
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

failed=()
summary=()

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
        failed+=("$name: tests")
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
        normal) run_build normal build ;;
        asan) run_build asan build-asan -- -DKORIVA_SANITIZE=address,undefined ;;
        tsan) run_build tsan build-tsan -E "$TSAN_EXCLUDE" -- -DKORIVA_SANITIZE=thread -DKORIVA_BUILD_PROGRAM=OFF ;;
        fuzz) run_fuzz ;;
        *) echo "unknown build '$b' (normal, asan, tsan, fuzz)" >&2; exit 2 ;;
    esac
done

echo "==== summary"
printf '  %s\n' "${summary[@]}"
echo "  total: $((SECONDS - started)) s"
if [[ ${#failed[@]} -gt 0 ]]; then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "all tests passed"
