#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up the machine and runs the tests, in three builds:
#   build/       the normal build
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer
#   build-tsan/  ThreadSanitizer (the engine and everything below it; Qt
#                itself is not built for ThreadSanitizer, so the program's
#                window tests are left to the other two builds)
# checks the style of every C and C++ file (scripts/style-check.sh, with the
# normal build's compile commands), runs each libFuzzer target for a short
# while (build-fuzz/, clang, AddressSanitizer + UBSan; tests/fuzz/run.sh),
# and does a packager's work (build-pkg/): the Debian package built twice
# with dpkg-buildpackage, checked and compared byte for byte, and beside it
# the program built by clang with Debian's flags and no -Werror.
#
# The test runs mostly wait (on real sound, real servers, real time), the
# compiles and checks mostly compute, so the two overlap: in the foreground
# the normal build, then the three builds' test runs one after another; in
# the background, at the lowest priority (nice 19 and the idle scheduling
# policy, so that a sound test is never kept from the CPU by a compiler),
# first the sanitizer builds (each
# ready before its tests come due), then the style check (once the normal
# build is there too), the fuzz targets and the packager's builds. Each
# background phase writes its log to build-logs/PHASE.log, shown where it
# failed; the summary names every phase's time.
#
# The test runs stay one after another: the rig tests of all build folders
# take turns anyway (tests/rig/KorivaRig.cmake), and a build's other tests
# (the sanitizer builds' hammering above all) would compete for the CPU with
# another build's sound tests.
#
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
# Every phase's results (PHASE.failed, .summary, .warnings, .digest) and the
# background phases' logs: files, since a background phase is a process of
# its own.
STATE="$ROOT/build-logs"

wanted() { [[ " $BUILDS " == *" $1 "* ]]; }
for b in $BUILDS; do
    case "$b" in
        normal | asan | tsan | fuzz | packager) ;;
        *) echo "unknown build '$b' (normal, asan, tsan, fuzz, packager)" >&2; exit 2 ;;
    esac
done

started=$SECONDS
if [[ "${KORIVA_SKIP_SETUP:-0}" != 1 ]]; then
    bash scripts/setup-machine.sh
fi
rm -rf "$STATE"
mkdir -p "$STATE"

# note KIND TEXT: a result of the current phase ($phase); KIND is failed,
# summary, warnings or digest.
note() {
    local kind="$1"; shift
    printf '%s\n' "$*" >>"$STATE/$phase.$kind"
}

# The sanitizer builds give each of their tests the sanitizers' options
# (cmake/KorivaSanitizers.cmake): their own exit codes and the suppressions.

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
        note digest "$(cat "$out.verdict.txt")"
    fi
}

# configure_and_build NAME DIR CMAKE-ARGS...: configures and builds one build
# folder; returns non-zero when the folder can't be configured (nothing to
# test then). A broken target is noted and the rest still built.
configure_and_build() {
    local phase="$1" dir="$2"; shift 2
    local t0=$SECONDS
    echo "==== $phase: configure ($dir)"
    if ! cmake -S "$ROOT" -B "$ROOT/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORIVA_WERROR=ON "$@"; then
        note failed "$phase: configure"
        note summary "$phase: configure failed after $((SECONDS - t0)) s"
        return 1
    fi
    echo "==== $phase: build"
    # Keep going past a broken target, so the tests of everything else still
    # run and one failure doesn't hide another.
    local keep_going=(-- -k)
    [[ -f "$ROOT/$dir/build.ninja" ]] && keep_going=(-- -k 0)
    if ! cmake --build "$ROOT/$dir" -j"$JOBS" "${keep_going[@]}"; then
        note failed "$phase: build"
    fi
    note summary "$phase: build $((SECONDS - t0)) s"
}

# test_build NAME DIR CTEST-ARGS...: the build's tests, and a second run of
# the sound tests among them when only such tests failed.
test_build() {
    local phase="$1" dir="$2"; shift 2
    local t0=$SECONDS
    echo "==== $phase: test"
    ctest_run "$ROOT/$dir" first "$@"
    if [[ $verdict == 2 ]]; then
        # A sound test plays real sound against real servers on a machine
        # that may be busy with other work: when only such tests failed,
        # each gets one more run, and the summary warns of every one.
        # Nothing else is ever given a second chance: not a sanitizer's
        # report, a skip, a time-out, a crash or the watchdog.
        local first="$rerun_names"
        echo "==== $phase: second run of $first"
        ctest_run "$ROOT/$dir" second -R "$rerun"
        if [[ $verdict == 0 ]]; then
            note warnings "WARNING: $phase: failed the first run, passed a second: $first"
        else
            note failed "$phase: tests (also on a second run: $first)"
        fi
    elif [[ $verdict != 0 ]]; then
        note failed "$phase: tests"
    fi
    note summary "$phase: tests $((SECONDS - t0)) s"
}

# The style check of every file (scripts/style-check.sh): clang-format and
# clang-tidy, the latter with the normal build's compile commands, so it
# runs once that build is there.
run_style() {
    local phase=style t0=$SECONDS
    echo "==== style: clang-format and clang-tidy on every file"
    if ! KORIVA_STYLE_JOBS="$JOBS" bash scripts/style-check.sh; then
        note failed "style"
    fi
    note summary "style: $((SECONDS - t0)) s"
}

run_fuzz() {
    local phase=fuzz t0=$SECONDS
    echo "==== fuzz: every target for ${KORIVA_FUZZ_SECONDS:-15} s"
    if ! bash tests/fuzz/run.sh all "${KORIVA_FUZZ_SECONDS:-15}"; then
        note failed "fuzz"
    fi
    note summary "fuzz: $((SECONDS - t0)) s"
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
    local phase=packager dir=build-pkg/clang t0=$SECONDS
    local -a debian=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get)
    local cppflags clang_rc=0
    cppflags="$("${debian[@]}" CPPFLAGS)"
    mkdir -p "$ROOT/$dir"
    echo "==== $phase: clang with Debian's flags ($dir, log in $dir/build.log), beside the package builds"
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
    echo "==== $phase: the Debian package, built twice (build-pkg/package)"
    if ! KORIVA_JOBS="$JOBS" bash tests/e2e/package_check.sh "$ROOT/build-pkg/package"; then
        note failed "$phase: package"
    fi
    wait "$clang_pid" || clang_rc=$?
    if [[ $clang_rc != 0 ]]; then
        tail -n 40 "$ROOT/$dir/build.log"
        note failed "$phase: clang build"
    fi
    note summary "$phase: $((SECONDS - t0)) s, clang: $(grep -c 'warning:' "$ROOT/$dir/build.log" || true) compiler warnings ($dir/build.log)"
}

# The background phases. Each runs at nice 19 and under the idle scheduling
# policy, which gives it a core only when no test wants one (nice alone
# still leaves a compiler a small share of a core a sound test is waiting
# for); its output goes to build-logs/NAME.log, and NAME.done
# appears when it has finished.
declare -A bg_pid=()
bg_start() {
    local name="$1"; shift
    (
        renice -n 19 -p "$BASHPID" >/dev/null || true
        chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || true
        "$@" || true
        touch "$STATE/$name.done"
    ) >"$STATE/$name.log" 2>&1 &
    bg_pid[$name]=$!
    echo "==== $name: started in the background (log in build-logs/$name.log)"
}
trap 'for p in "${bg_pid[@]}"; do kill "$p" 2>/dev/null || true; done' INT TERM

# The compiles that the test runs wait for, one after another, so that the
# first to be needed is ready first; then the phases nobody waits for.
# Each build's own marker (NAME-build.done) lets its tests start at once.
heavy_chain() {
    if wanted asan; then
        configure_and_build asan build-asan -DKORIVA_SANITIZE=address,undefined \
            >"$STATE/asan-build.log" 2>&1 && touch "$STATE/asan-build.ok"
        touch "$STATE/asan-build.done"
    fi
    if wanted tsan; then
        configure_and_build tsan build-tsan -DKORIVA_SANITIZE=thread -DKORIVA_BUILD_PROGRAM=OFF \
            >"$STATE/tsan-build.log" 2>&1 && touch "$STATE/tsan-build.ok"
        touch "$STATE/tsan-build.done"
    fi
    # The style check needs the normal build's compile commands; it comes
    # after the sanitizer builds, so that on a machine of few cores it does
    # not hold up the build the next test run waits for.
    if wanted normal && wait_for_file normal-build.done && [[ -e "$STATE/normal-build.ok" ]]; then
        run_style >"$STATE/style.log" 2>&1
    fi
    if wanted fuzz; then
        run_fuzz >"$STATE/fuzz.log" 2>&1
    fi
    if wanted packager; then
        run_packager >"$STATE/packager.log" 2>&1
    fi
}

# wait_for_file NAME: until build-logs/NAME is there (the foreground makes
# it, come what may).
wait_for_file() {
    while [[ ! -e "$STATE/$1" ]]; do
        sleep 2
    done
}

# wait_for NAME: until build-logs/NAME.done is there (or the background chain
# ended without it).
wait_for() {
    local t0=$SECONDS
    while [[ ! -e "$STATE/$1.done" ]]; do
        if ! kill -0 "${bg_pid[heavy]}" 2>/dev/null; then
            sleep 1
            [[ -e "$STATE/$1.done" ]] || return 1
        fi
        sleep 2
    done
    ((SECONDS - t0 < 5)) || echo "==== waited $((SECONDS - t0)) s for $1"
}

# show_log FILE: where a background phase failed, the lines that say why
# (the compiler's errors first, then the end of the log).
show_log() {
    local file="$1"
    [[ -s "$file" ]] || return 0
    echo "---- ${file#"$ROOT"/}: its errors and its last 40 lines"
    grep -E -m 40 '(error|Error|FAILED|failed|findings?)[: ]' "$file" || true
    echo "----"
    tail -n 40 "$file"
}

# A sanitizer build's tests, once its background build is there.
sanitizer_tests() {
    local phase="$1" dir="$2"; shift 2
    if ! wait_for "$phase-build"; then
        note failed "$phase: the background build ended without a word"
        show_log "$STATE/heavy.log"
        return
    fi
    if [[ -s "$STATE/$phase.failed" ]]; then
        echo "==== $phase: the build failed"
        show_log "$STATE/$phase-build.log"
    fi
    [[ -e "$STATE/$phase-build.ok" ]] && test_build "$phase" "$dir" "$@"
}

if wanted normal || wanted asan || wanted tsan || wanted fuzz || wanted packager; then
    bg_start heavy heavy_chain
fi
if wanted normal; then
    if configure_and_build normal build; then
        touch "$STATE/normal-build.ok"
        touch "$STATE/normal-build.done"
        test_build normal build -E "$NORMAL_EXCLUDE"
    fi
    touch "$STATE/normal-build.done"
fi
if wanted asan; then
    sanitizer_tests asan build-asan
fi
if wanted tsan; then
    sanitizer_tests tsan build-tsan -E "$TSAN_EXCLUDE"
fi
for name in "${!bg_pid[@]}"; do
    wait "${bg_pid[$name]}" || true
done

phases=()
for b in $BUILDS; do
    phases+=("$b")
    [[ $b != normal ]] || phases+=(style)
done
# Where a background phase failed, what its log says (a sanitizer build's
# log was shown before its tests).
for p in style fuzz packager; do
    if [[ -s "$STATE/$p.failed" ]]; then
        echo "==== $p failed"
        show_log "$STATE/$p.log"
    fi
done
# Each phase's results, in the order of the builds.
gather() {
    local p
    for p in "${phases[@]}"; do
        [[ ! -f "$STATE/$p.$1" ]] || cat "$STATE/$p.$1"
    done
}
if [[ -n "$(gather digest)" ]]; then
    echo "==== what each failed, skipped or reported test printed"
    gather digest
fi
echo "==== summary (the background phases' logs are in build-logs/)"
gather summary | sed 's/^/  /'
gather warnings
echo "  total: $((SECONDS - started)) s"
if [[ -n "$(gather failed)" ]]; then
    gather failed | sed 's/^/FAILED: /'
    exit 1
fi
echo "all tests passed"
