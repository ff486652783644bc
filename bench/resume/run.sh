#!/usr/bin/env bash
# A crawl cut by kill -9 part way and resumed, through a real round trip: a private nginx on
# loopback and, in front of it, bench/latency's forwarder (every chunk held half a round trip
# each way, a new connection's first bytes one more). For each run: the uninterrupted crawl's
# page requests and files, for reference; then the same crawl killed (SIGKILL) once nginx has
# served the given share of the reference's requests; then `vornak crawl ... --resume` to its
# end. It reports the page requests the cut crawl made, those the resumed one made, and the
# target: the resumed crawl asks for at most the pages the cut one had not asked for, plus N
# (the requests at once per site); and whether the resumed crawl's files are the reference's,
# byte for byte. Not part of the test suite.
#
# Usage: bench/resume/run.sh [--rtt MS] [--cut PERCENT] [--runs K] [--pages N] [--pictures M]
#                            [--depth D] [--connections N] [--keep]
#   defaults: --rtt 20 --cut 40 --runs 3 --pages 100 --pictures 400 --depth 3 --connections 6
#
# Needs nginx (nginx-light), g++, libjpeg and giflib headers (scripts/deps.sh installs them), and
# a built build/release/src/cli/vornak.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../lib/static-nginx.sh
source "$root/bench/lib/static-nginx.sh"
rtt=20 cut=40 runs=3 pages=100 pictures=400 depth=3 connections=6 keep=0
while (($#)); do
    case "$1" in
    --rtt) rtt="$2"; shift 2 ;;
    --cut) cut="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --pages) pages="$2"; shift 2 ;;
    --pictures) pictures="$2"; shift 2 ;;
    --depth) depth="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done

vornak="$root/build/release/src/cli/vornak"
[ -x "$vornak" ] || { echo "no binary at $vornak: build it first" >&2; exit 1; }
bin="${VORNAK_BENCH_DIR:-$root/build/bench-resume}"
mkdir -p "$bin"
cxx=("${CXX:-g++}" -std=c++20 -O2 -Wall -Wextra)
"${cxx[@]}" -I"$root/tests/support" "$root/bench/crawl/MakeSite.cpp" \
    "$root/tests/support/PictureFiles.cpp" -ljpeg -lgif -o "$bin/make_site"
"${cxx[@]}" "$root/bench/latency/DelayProxy.cpp" -o "$bin/delay_proxy"

work="$(mktemp -d "${TMPDIR:-/tmp}/vornak-resume-bench.XXXXXX")"
nginx_pid="" proxy_pid="" crawl_pid=""
stop() { # pid: ends a process this script started, and waits for it
    if [ -n "$1" ] && kill "$1" 2>/dev/null; then wait "$1" 2>/dev/null || true; fi
}
cleanup() {
    stop "$crawl_pid"
    stop "$proxy_pid"
    stop "$nginx_pid"
    if ((keep)); then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM


"$bin/make_site" --out "$work/site" --pages "$pages" --pictures "$pictures" --fanout 10 \
    --depth "$depth" --seed 1 --plain 1 >"$work/site.summary"

start_static_nginx "$work" "$work/site/www" || exit 1
"$bin/delay_proxy" --rtt "$rtt" --to "$port" >"$work/proxy.port" 2>"$work/proxy.err" &
proxy_pid=$!
for _ in $(seq 100); do [ -s "$work/proxy.port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/proxy.port")/index.html"

crawl_command() { # directory: sets cmd, a crawl whose settings and collection live there
    cmd=(env VORNAK_REGISTRY="$1/settings.reg" "$vornak" crawl "$url" --incoming "$1/in"
        --depth "$depth" --yes --onsite --get-clickable --jpg --gif --no-avi --no-mpg
        --connections "$connections")
}
pages_served() { # the distinct page paths nginx served since its log was emptied
    awk '{ print $3 }' "$work/nginx/access.log" | grep -E '\.html?$|/$' | sort -u
}
files_sum() { # directory: one line for its files, names and contents
    (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum) | sha256sum | cut -c1-16
}

printf 'Round trip %s ms, cut at %s%% of the requests, %s requests at once; site: %s\n' \
    "$rtt" "$cut" "$connections" "$(tr '\n' ' ' <"$work/site.summary")"
for r in $(seq "$runs"); do
    d="$work/run$r"
    mkdir -p "$d/ref" "$d/cut"
    : >"$work/nginx/access.log"
    crawl_command "$d/ref"
    start=$(date +%s%N)
    "${cmd[@]}" >"$d/ref.log" 2>&1 </dev/null
    wall=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f", ns / 1e9 }')
    sleep 0.3 # nginx logs a request once its answer is out
    total=$(wc -l <"$work/nginx/access.log")
    pages_served >"$d/ref.pages"

    : >"$work/nginx/access.log"
    crawl_command "$d/cut"
    "${cmd[@]}" >"$d/cut.log" 2>&1 </dev/null &
    crawl_pid=$!
    goal=$((total * cut / 100))
    while [ "$(wc -l <"$work/nginx/access.log")" -lt "$goal" ] && kill -0 "$crawl_pid" 2>/dev/null; do
        sleep 0.005
    done
    kill -9 "$crawl_pid" 2>/dev/null || true
    wait "$crawl_pid" 2>/dev/null || true
    crawl_pid=""
    sleep 0.3
    served_at_cut=$(wc -l <"$work/nginx/access.log")
    # What the cut crawl asked for: what nginx served, and what was on its way (the forwarder
    # holds a request a half round trip; nginx logs it once answered).
    pages_served >"$d/cut.pages"

    : >"$work/nginx/access.log"
    "${cmd[@]}" --resume >"$d/resume.log" 2>&1 </dev/null
    sleep 0.3
    pages_served >"$d/resume.pages"
    all_pages=$(wc -l <"$d/ref.pages")
    cut_pages=$(wc -l <"$d/cut.pages")
    resumed_pages=$(awk '{ print $3 }' "$work/nginx/access.log" | grep -cE '\.html?$|/$' || true)
    again=$(comm -12 "$d/cut.pages" "$d/resume.pages" | wc -l)
    not_made=$((all_pages - cut_pages))
    limit=$((not_made + connections))
    verdict=$([ "$resumed_pages" -le "$limit" ] && echo met || echo "NOT met")
    same=$([ "$(files_sum "$d/ref/in")" = "$(files_sum "$d/cut/in")" ] && echo "the same files" || echo "OTHER FILES")
    printf 'run %d: whole crawl %s s, %d requests, %d pages; cut after %d requests: %d pages asked;\n' \
        "$r" "$wall" "$total" "$all_pages" "$served_at_cut" "$cut_pages"
    printf '       resumed: %d page requests (%d of them read again), target <= %d + %d = %d: %s; %s\n' \
        "$resumed_pages" "$again" "$not_made" "$connections" "$limit" "$verdict" "$same"
    grep -m1 'Resuming the crawl' "$d/resume.log" | sed 's/^/       /' || true
done
