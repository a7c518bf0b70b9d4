#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up the machine and runs the tests, in three builds:
#   build/       the normal build
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer
#   build-tsan/  ThreadSanitizer (the engine and everything below it; Qt
#                itself is not built for ThreadSanitizer, so the program's
#                window tests are left to the other two builds)
# checks the style of every C and C++ file (scripts/style-check.sh, with the
# normal build's compile commands), and
# then runs each libFuzzer target for a short while (build-fuzz/, clang,
# AddressSanitizer + UBSan; tests/fuzz/run.sh), and last does a packager's
# work (build-pkg/): the Debian package built twice with dpkg-buildpackage,
# checked and compared byte for byte, and beside it the program built by
# clang with Debian's flags and no -Werror.
# The tests start the services they need (the rig in tests/rig). Exits
# non-zero when anything fails.
#
# Knobs (environment): KORIVA_BUILDS="normal asan tsan fuzz packager" picks builds
# (the style check comes with normal),
# KORIVA_FUZZ_SECONDS (default 15) is each fuzz target's time,
# KORIVA_SKIP_SETUP=1 skips the machine setup (scripts/setup-machine.sh, which
# installs the packages the builds and tests need), for a machine set up
# already; KORIVA_CTEST_ARGS adds arguments to every ctest run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"

BUILDS="${KORIVA_BUILDS:-normal asan tsan fuzz packager}"
# As many compile jobs as the machine has cores, at least two.
JOBS="${KORIVA_JOBS:-$(( $(nproc) > 2 ? $(nproc) : 2 ))}"
# The window tests: Qt's own threads are invisible to ThreadSanitizer.
TSAN_EXCLUDE='^(app|update|e2e|playback)\.'
# What only the sanitizer builds need to run: the hammering is there to
# find races, leaks and hangs, which the sanitizers see and the normal build
# doesn't.
NORMAL_EXCLUDE='^(engine|app)\.hammer'

started=$SECONDS
if [[ "${KORIVA_SKIP_SETUP:-0}" != 1 ]]; then
    bash scripts/setup-machine.sh
fi

# The sanitizer builds give each of their tests the sanitizers' options
# (cmake/KorivaSanitizers.cmake): their own exit codes and the suppressions.

failed=()
summary=()
warnings=()
digest=()

# One ctest run of a build: its console output, its JUnit results (every
# test's whole output) and the list of its tests with their labels, judged
# by scripts/ctest-verdict.py. Sets `verdict` to the verdict's exit status
# (0 passed, 2 only sound tests failed, 1 anything else) and `rerun` to the
# -R expression of the tests that may have a second run, `rerun_names` their
# names. A tag other than `first` judges a second run.
ctest_run() {
    local dir="$1" tag="$2"; shift 2
    local second=()
    [[ "$tag" == first ]] || second=(--second-run)
    local out="$dir/Testing/koriva-$tag"
    mkdir -p "$dir/Testing"
    rm -f "$out".*
    ctest --test-dir "$dir" --show-only=json-v1 "$@" >"$out.tests.json" || true
    # Whole outputs, also of passed tests: a sanitizer's report must be seen
    # wherever it is. The run's own arguments come last, so that a second
    # run's -R wins over one in KORIVA_CTEST_ARGS.
    # shellcheck disable=SC2086
    ctest --test-dir "$dir" --output-on-failure --timeout 600 \
        --test-output-size-passed 16777216 --test-output-size-failed 16777216 \
        --output-junit "$out.junit.xml" ${KORIVA_CTEST_ARGS:-} "$@" 2>&1 | tee "$out.console.txt" || true
    verdict=0
    python3 "$ROOT/scripts/ctest-verdict.py" --junit "$out.junit.xml" --console "$out.console.txt" \
        --tests "$out.tests.json" --build "${dir##*/}" --rerun-list "$out.rerun" "${second[@]}" \
        >"$out.verdict.txt" || verdict=$?
    rerun="$(cat "$out.rerun" 2>/dev/null || true)"
    rerun_names="$(cat "$out.rerun.names" 2>/dev/null || true)"
    if [[ -s "$out.verdict.txt" ]]; then
        digest+=("$(cat "$out.verdict.txt")")
    fi
}

# name dir ctest-args... -- cmake-args...
run_build() {
    local name="$1" dir="$2"; shift 2
    local ctest_args=()
    while [[ $# -gt 0 && "$1" != "--" ]]; do ctest_args+=("$1"); shift; done
    [[ "${1:-}" == "--" ]] && shift
    local t0=$SECONDS
    echo "==== $name: configure ($dir)"
    if ! cmake -S "$ROOT" -B "$ROOT/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORIVA_WERROR=ON "$@"; then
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
    ctest_run "$ROOT/$dir" first "${ctest_args[@]}"
    if [[ $verdict == 2 ]]; then
        # A sound test plays real sound against real servers on a machine
        # that may be busy with other work: when only such tests failed,
        # each gets one more run, and the summary warns of every one.
        # Nothing else is ever given a second chance: not a sanitizer's
        # report, a skip, a time-out, a crash or the watchdog.
        local first="$rerun_names"
        echo "==== $name: second run of $first"
        ctest_run "$ROOT/$dir" second -R "$rerun"
        if [[ $verdict == 0 ]]; then
            warnings+=("WARNING: $name: failed the first run, passed a second: $first")
        else
            failed+=("$name: tests (also on a second run: $first)")
        fi
    elif [[ $verdict != 0 ]]; then
        failed+=("$name: tests")
    fi
    summary+=("$name: $((SECONDS - t0)) s")
}

# The style check of every file (scripts/style-check.sh): clang-format and
# clang-tidy, the latter with the normal build's compile commands, so it
# runs once that build is there.
run_style() {
    local t0=$SECONDS
    echo "==== style: clang-format and clang-tidy on every file"
    if ! bash scripts/style-check.sh; then
        failed+=("style")
    fi
    summary+=("style: $((SECONDS - t0)) s")
}

run_fuzz() {
    local t0=$SECONDS
    echo "==== fuzz: every target for ${KORIVA_FUZZ_SECONDS:-15} s"
    if ! bash tests/fuzz/run.sh all "${KORIVA_FUZZ_SECONDS:-15}"; then
        failed+=("fuzz")
    fi
    summary+=("fuzz: $((SECONDS - t0)) s")
}

# A packager's work, in two parts run side by side (neither waits for the
# other, and each alone leaves cores idle):
# - the Debian package as a distribution builds it (dpkg-buildpackage from
#   debian/: GCC, Debian's flags with all their hardening), twice from two
#   folders, checked and compared byte for byte (tests/e2e/package_check.sh;
#   build-pkg/package/);
# - another compiler with Debian's flags must build the program too, without
#   our -Werror (build-pkg/clang/: clang, Release, no tests). CMake ignores
#   CPPFLAGS, so they go into CFLAGS and CXXFLAGS, as debhelper does.
run_packager() {
    local name=packager dir=build-pkg/clang t0=$SECONDS
    local -a debian=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get)
    local cppflags clang_rc=0
    cppflags="$("${debian[@]}" CPPFLAGS)"
    mkdir -p "$ROOT/$dir"
    echo "==== $name: clang with Debian's flags ($dir, log in $dir/build.log), beside the package builds"
    (
        CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/$dir" -DCMAKE_BUILD_TYPE=Release \
            -DKORIVA_BUILD_TESTS=OFF -DKORIVA_WERROR=OFF \
            -DCMAKE_C_FLAGS="$("${debian[@]}" CFLAGS) $cppflags" \
            -DCMAKE_CXX_FLAGS="$("${debian[@]}" CXXFLAGS) $cppflags" \
            -DCMAKE_EXE_LINKER_FLAGS="$("${debian[@]}" LDFLAGS)" \
            -DCMAKE_SHARED_LINKER_FLAGS="$("${debian[@]}" LDFLAGS)" \
            && cmake --build "$ROOT/$dir" -j"$JOBS"
    ) >"$ROOT/$dir/build.log" 2>&1 &
    local clang_pid=$!
    echo "==== $name: the Debian package, built twice (build-pkg/package)"
    if ! KORIVA_JOBS="$JOBS" bash tests/e2e/package_check.sh "$ROOT/build-pkg/package"; then
        failed+=("$name: package")
    fi
    wait "$clang_pid" || clang_rc=$?
    if [[ $clang_rc != 0 ]]; then
        tail -n 40 "$ROOT/$dir/build.log"
        failed+=("$name: clang build")
    fi
    summary+=("$name: $((SECONDS - t0)) s, clang: $(grep -c 'warning:' "$ROOT/$dir/build.log" || true) compiler warnings ($dir/build.log)")
}

for b in $BUILDS; do
    case "$b" in
        normal) run_build normal build -E "$NORMAL_EXCLUDE"; run_style ;;
        asan) run_build asan build-asan -- -DKORIVA_SANITIZE=address,undefined ;;
        tsan) run_build tsan build-tsan -E "$TSAN_EXCLUDE" -- -DKORIVA_SANITIZE=thread -DKORIVA_BUILD_PROGRAM=OFF ;;
        fuzz) run_fuzz ;;
        packager) run_packager ;;
        *) echo "unknown build '$b' (normal, asan, tsan, fuzz, packager)" >&2; exit 2 ;;
    esac
done

if [[ ${#digest[@]} -gt 0 ]]; then
    echo "==== what each failed, skipped or reported test printed"
    printf '%s\n' "${digest[@]}"
fi
echo "==== summary"
printf '  %s\n' "${summary[@]}"
[[ ${#warnings[@]} -eq 0 ]] || printf '%s\n' "${warnings[@]}"
echo "  total: $((SECONDS - started)) s"
if [[ ${#failed[@]} -gt 0 ]]; then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "all tests passed"
