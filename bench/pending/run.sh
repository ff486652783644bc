#!/usr/bin/env bash
# Builds and runs the pending-list bench: a page of very many links read in slices as the crawl
# reads it, and its links taken again. Not part of the test suite.
# Usage: bench/pending/run.sh [links ...]   (default: 50000 100000 1500000)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${VORNAK_BENCH_DIR:-$root/build-bench}"
mkdir -p "$out"

# Only the GUI-free sources the scanner needs, so the bench needs no Qt or CMake tree.
"${CXX:-g++}" -std=c++20 -O2 -DNDEBUG -Wall -Wextra -I"$root/src" \
    "$root/bench/pending/PendingBench.cpp" \
    "$root/src/analysis/ScanPage.cpp" "$root/src/analysis/UrlText.cpp" \
    "$root/src/net/UrlScheme.cpp" "$root/src/net/HttpEncodings.cpp" \
    -o "$out/pending_bench"

"$out/pending_bench" "$@"
