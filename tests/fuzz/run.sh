#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) in
# build-fuzz and runs one of them, or each in turn, for the given seconds.
#
#   bash tests/fuzz/run.sh <target|all> <seconds> [more libFuzzer options]
#
# Each run grows a working corpus in build-fuzz/fuzz-corpus/<target>, seeded
# from tests/fuzz/corpus/<target>; what it finds lands in
# build-fuzz/fuzz-artifacts/<target>/. Copy a finding into
# tests/fuzz/corpus/<target>/ (as regress-<what>) once it is fixed.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KORIVA_FUZZ_BUILD:-$root/build-fuzz}
corpus_root=$root/tests/fuzz/corpus

if [ $# -lt 2 ]; then
    echo "usage: $0 <target|all> <seconds> [libFuzzer options]" >&2
    echo "targets: $(ls "$corpus_root" | tr '\n' ' ')" >&2
    exit 2
fi
which_target=$1
seconds=$2
shift 2

if [ "$which_target" = all ]; then
    mapfile -t targets < <(ls "$corpus_root")
else
    [ -d "$corpus_root/$which_target" ] || { echo "no such target: $which_target" >&2; exit 2; }
    targets=("$which_target")
fi

# Coverage instrumentation for everything compiled, libFuzzer's own main
# only for the fuzz_* executables (their CMake adds -fsanitize=fuzzer).
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKORIVA_FUZZ=ON -DKORIVA_SANITIZE=address,undefined \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORIVA_WERROR=ON \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j"$(( $(nproc) > 2 ? $(nproc) : 2 ))" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=()
for t in "${targets[@]}"; do
    work=$build/fuzz-corpus/$t
    artifacts=$build/fuzz-artifacts/$t
    mkdir -p "$work" "$artifacts"
    echo "=== fuzz_$t for ${seconds}s"
    dict=()
    [ -f "$root/tests/fuzz/dict/$t.dict" ] && dict=(-dict="$root/tests/fuzz/dict/$t.dict")
    # The limits make slow or greedy inputs findings too: no parser may take
    # seconds or hundreds of megabytes over a few kilobytes.
    if ! "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" "$@" "$work" "$corpus_root/$t"; then
        failed+=("$t")
        echo "=== fuzz_$t found something: see $artifacts" >&2
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "findings in: ${failed[*]}" >&2
    exit 1
fi
echo "no findings"
