#!/usr/bin/env bash
# Builds and runs the link-scanner throughput bench. Not part of the test suite.
# Usage: bench/scanpage/run.sh [seconds per measurement, default 1]
# Compares with libwget's HTML URL extraction when the wget2-dev package is installed
# (installed here with apt-get when running as root).
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${VORNAK_BENCH_DIR:-$root/build-bench}"
mkdir -p "$out"

if [ ! -f /usr/include/wget.h ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y wget2-dev >/dev/null 2>&1 ||
        echo "wget2-dev could not be installed; measuring the scanner alone" >&2
fi

peer=()
if [ -f /usr/include/wget.h ]; then
    "${CC:-gcc}" -O2 -c "$root/bench/scanpage/wget_peer.c" -o "$out/wget_peer.o"
    peer=(-DVORNAK_BENCH_LIBWGET "$out/wget_peer.o" -lwget)
else
    echo "libwget not available; measuring the scanner alone" >&2
fi

# Only the GUI-free sources the scanner needs, so the bench needs no Qt or CMake tree.
"${CXX:-g++}" -std=c++20 -O2 -DNDEBUG -Wall -Wextra -I"$root/src" \
    "$root/bench/scanpage/ScanPageBench.cpp" \
    "$root/src/analysis/ScanPage.cpp" "$root/src/analysis/UrlText.cpp" \
    "$root/src/net/UrlScheme.cpp" "$root/src/net/HttpEncodings.cpp" \
    -o "$out/scanpage_bench" "${peer[@]}"

"$out/scanpage_bench" "${1:-1}"
