#!/usr/bin/env bash
# The collection at scale: what a collection of N records (500,000 by default) costs the things
# that read it, against an empty one. A collection of the earlier version is made (digests as
# text), brought up to this version by its first open (timed), then, each the median of K runs,
# warm (the file in the page cache) and cold (its pages dropped from the cache first):
#   - opening it (what the desktop frame and a crawl wait for as they start)
#   - a one-picture crawl from a private nginx on loopback (`vornak crawl`, whole process)
#   - `vornak collection stats`, `find URL`, `find PATH` (whole process)
# and the file's size before and after the upgrade. Not part of the test suite.
#
# Usage: bench/collection/run.sh [--records N] [--runs K] [--keep]
# Runs as root on Debian 12 (nginx-light, g++, libsqlite3-dev, libssl-dev).
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../lib/static-nginx.sh
source "$root/bench/lib/static-nginx.sh"
records=500000 runs=7 keep=0
while (($#)); do
    case "$1" in
    --records) records="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done

# --- builds -----------------------------------------------------------------------------------
bin="${VORNAK_BENCH_DIR:-$root/build/bench-collection}"
mkdir -p "$bin"
"${CXX:-g++}" -std=c++20 -O2 -DNDEBUG -Wall -Wextra -I"$root/src" \
    "$root/bench/collection/CollectionBench.cpp" "$root/src/collection/Collection.cpp" \
    "$root/src/collection/Writer.cpp" "$root/src/collection/CrawlJournal.cpp" \
    -lsqlite3 -lcrypto -o "$bin/collection_bench"
"${CXX:-g++}" -std=c++20 -O2 -Wall -Wextra "$root/bench/crawl/Measure.cpp" -o "$bin/measure"
vornak="$root/build/release/src/cli/vornak"
echo "Building vornak (RelWithDebInfo) ..." >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$bin/cmake.log" 2>&1
ninja -C "$root/build/release" -j2 vornak >"$bin/ninja.log" 2>&1 || { tail -20 "$bin/ninja.log" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vornak-collection-bench.XXXXXX")"
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    if ((keep)); then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the site: one page, one picture ----------------------------------------------------------
mkdir -p "$work/www"
cp "$root/tests/data/pictures/small.jpg" "$work/www/picture.jpg"
echo '<html><body><img src="picture.jpg"></body></html>' >"$work/www/index.html"
start_static_nginx "$work" "$work/www" || exit 1
url="http://127.0.0.1:$port/index.html"

# --- the collections --------------------------------------------------------------------------
mkdir -p "$work/empty" "$work/big"
echo "Making a collection of the earlier version with $records records ..." >&2
"$bin/collection_bench" fill "$work/big/collection.db" "$records"
size_before=$(stat -c %s "$work/big/collection.db")
upgrade_ms=$("$bin/collection_bench" open "$work/big/collection.db" 1)
"$bin/collection_bench" open "$work/empty/collection.db" 1 >/dev/null
# The size once the journal is copied back.
python3 - "$work/big/collection.db" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1]); c.execute("PRAGMA wal_checkpoint(TRUNCATE)"); c.close()
PY
size_after=$(stat -c %s "$work/big/collection.db")

# The files of a collection, for a cold run.
files_of() { ls "$work/$1"/collection.db* 2>/dev/null || true; }

# Milliseconds of wall time of one whole-process run of the command.
wall_ms() {
    "$bin/measure" "$work/time.txt" "$@" >/dev/null 2>"$work/last.err" </dev/null || true
    awk -F': ' '/Elapsed/ { split($2, t, ":"); printf "%.1f\n", (t[1] * 60 + t[2]) * 1000 }' "$work/time.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One figure: the median of $runs runs; `cold` drops the collection's pages first.
figure() { # which (empty|big), temperature (warm|cold), command...
    local which="$1" temperature="$2"
    shift 2
    for r in $(seq "$runs"); do
        if [ "$temperature" = cold ]; then
            # shellcheck disable=SC2046 # one word a file
            "$bin/collection_bench" evict $(files_of "$which")
        fi
        "$@"
    done | median
}

crawl_once() { # which
    local out="$work/in.$1.$RANDOM$RANDOM"
    wall_ms env VORNAK_REGISTRY="$work/$1/settings.reg" "$vornak" crawl "$url" --incoming "$out" \
        --depth page --yes --jpg --gif
    rm -rf "$out"
}
open_once() { "$bin/collection_bench" open "$work/$1/collection.db" 1; }
command_once() { # which, collection arguments...
    local which="$1"
    shift
    wall_ms env VORNAK_REGISTRY="$work/$which/settings.reg" "$vornak" collection "$@"
}

middle=$((records / 2 + 1)) # a saved record (every 20th is a deletion)
find_url="http://www.site$((middle / 400)).example/images/picture$middle.jpg"
find_path="/home/user/pictures/site$((middle / 400))/picture$middle.jpg"

echo "Measuring, $runs runs each ..." >&2
printf '%-34s %12s %12s\n' "" "empty" "$records"
for temperature in warm cold; do
    printf '%-34s %12s %12s\n' "open ($temperature), ms" \
        "$(figure empty "$temperature" open_once empty)" "$(figure big "$temperature" open_once big)"
    printf '%-34s %12s %12s\n' "one-picture crawl ($temperature), ms" \
        "$(figure empty "$temperature" crawl_once empty)" "$(figure big "$temperature" crawl_once big)"
    printf '%-34s %12s %12s\n' "collection stats ($temperature), ms" \
        "$(figure empty "$temperature" command_once empty stats)" \
        "$(figure big "$temperature" command_once big stats)"
    printf '%-34s %12s %12s\n' "collection find URL ($temperature), ms" \
        "$(figure empty "$temperature" command_once empty find "$find_url")" \
        "$(figure big "$temperature" command_once big find "$find_url")"
    printf '%-34s %12s %12s\n' "collection find PATH ($temperature), ms" \
        "$(figure empty "$temperature" command_once empty find "$find_path")" \
        "$(figure big "$temperature" command_once big find "$find_path")"
done
echo
echo "upgrade of $records records from the earlier version: $upgrade_ms ms"
echo "file size: $size_before bytes before the upgrade, $size_after after"
echo "what find URL shows (a check that it found the record):"
VORNAK_REGISTRY="$work/big/settings.reg" "$vornak" collection find "$find_url" | head -2
