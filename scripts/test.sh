#!/usr/bin/env bash
# Checks the formatting and that src/ calls no throwing std::filesystem overload, then builds
# Vornak twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer) and runs the
# whole test suite on both builds. Installs missing Debian packages first. Both builds treat
# compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
echo "== format =="
scripts/check-format.sh
echo "== filesystem calls =="
scripts/check-filesystem-calls.sh
jobs=$(nproc)

run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    ninja -C "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

echo "== plain build =="
run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNAK_WERROR=ON
echo "== sanitizer build (ASan + UBSan) =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DVORNAK_SANITIZE=ON -DVORNAK_WERROR=ON
echo "All tests passed in both builds."
