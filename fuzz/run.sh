#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build/fuzz and runs each of them for the given number of seconds (default 60), one after
# the other, each on one core.
#
#   fuzz/run.sh [seconds] [target...]
#
# Each target starts from its seed corpus (fuzz/corpus/<target>, from the test fixtures) and
# keeps what it learns in build/fuzz/corpus/<target>. A crash leaves its input in
# build/fuzz/crashes/<target>/ and makes the script fail; keep it as a fixture under
# tests/data/fuzz-regressions/ with a test that replays it, then fix the fault.
# FUZZ_JOBS=2 runs two targets at the same time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
shift || true
build=$root/build/fuzz
all=(scan_page_fuzzer http_response_fuzzer http_keepalive_fuzzer h2_frames_fuzzer url_fuzzer key_file_fuzzer
     exclusion_file_fuzzer picture_loader_fuzzer)
targets=("${@:-${all[@]}}")
if [ $# -eq 0 ]; then targets=("${all[@]}"); fi
jobs=${FUZZ_JOBS:-1}

CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja >/dev/null
ninja -C "$build" -j "$(nproc)" "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/tmp"
export TMPDIR=$build/tmp

run_one() {
    local target=$1
    local corpus=$build/corpus/$target crashes=$build/crashes/$target
    mkdir -p "$corpus" "$crashes"
    # A target's dictionary (fuzz/<target>.dict), when it has one.
    local dict=()
    if [ -f "$root/fuzz/$target.dict" ]; then dict=(-dict="$root/fuzz/$target.dict"); fi
    echo "== $target: ${seconds}s =="
    # -timeout: one input taking this long counts as a hang; -rss_limit_mb: growth without bound.
    if "$build/$target" "$corpus" "$root/fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
        -artifact_prefix="$crashes/" -print_final_stats=1 "${dict[@]}" >"$build/$target.log" 2>&1; then
        grep -E "^stat::(number_of_executed_units|new_units_added)|cov:" "$build/$target.log" | tail -3
        return 0
    fi
    echo "!! $target failed; see $build/$target.log and $crashes/" >&2
    tail -40 "$build/$target.log" >&2
    return 1
}

status=0
pids=()
for target in "${targets[@]}"; do
    if [ "$jobs" -le 1 ]; then
        run_one "$target" || status=1
    else
        run_one "$target" &
        pids+=($!)
        if [ "${#pids[@]}" -ge "$jobs" ]; then
            wait "${pids[0]}" || status=1
            pids=("${pids[@]:1}")
        fi
    fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
