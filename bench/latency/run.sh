#!/usr/bin/env bash
# A whole crawl of one generated site over a real round trip: a private nginx on loopback, and in
# front of it a forwarder of our own (bench/latency/DelayProxy.cpp) that holds every chunk half a
# round trip in each direction and a new connection's first bytes one round trip more (the
# handshake). The tools crawl the forwarder's address as if it were the server. For each round
# trip and tool: the medians of wall time, requests served, pictures saved and connections
# opened; the lower bound the link sets (requests x round trip / requests in flight); and
# Vornak's ratio to each peer. Not part of the test suite.
#
# Usage: bench/latency/run.sh [--rtt MS ...] [--runs K] [--pages N] [--pictures M] [--depth D]
#                             [--fanout F] [--seed X]
#                             [--tools "vornak vornak-1 wget wget-ka wget2 wget2-1"]
#                             [--vornak-args A] [--timeout S] [--keep]
#   --rtt MS        a round trip to measure at, in milliseconds; repeat for several; default 20, 50
#   --runs K        runs of each tool at each round trip, in turn (medians are reported); default 3
#   --tools         "vornak": vornak crawl with its defaults; "vornak-N": vornak crawl with
#                   --connections N (N requests at once; 1: one at a time, a connection each);
#                   "wget": wget -r without keep-alive; "wget-ka": wget -r with keep-alive (its
#                   default); "wget2": wget2 -r with its defaults (5 threads); "wget2-N": wget2
#                   with --max-threads=N
#   --vornak-args A more arguments for every Vornak run
#   --timeout S     a run still going after S seconds is stopped and counted as failed; default 900
#   --keep          keep the work directory (site, logs, every run's output)
#
# The site is bench/crawl's generator with --plain 1 (as bench/crawl/run.sh --same-work): every
# link is relative, so it names the forwarder, and every tool reads the same pages and pictures.
# Vornak takes the pictures at --depth D with --get-clickable (the large pictures behind the
# thumbnails); the peers count a picture as one more hop and recurse to D+1.
#
# Runs as root on Debian 12: missing packages are installed with apt-get.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../lib/static-nginx.sh
source "$root/bench/lib/static-nginx.sh"
here="$root/bench/latency"
crawl="$root/bench/crawl"
rtts="" pages=100 pictures=400 depth=3 fanout=10 seed=1 runs=3 timeout=900 keep=0 vornak_args=""
tools="vornak wget wget-ka wget2 wget2-1"
while (($#)); do
    case "$1" in
    --rtt) rtts="$rtts $2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --pages) pages="$2"; shift 2 ;;
    --pictures) pictures="$2"; shift 2 ;;
    --depth) depth="$2"; shift 2 ;;
    --fanout) fanout="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --tools) tools="$2"; shift 2 ;;
    --vornak-args) vornak_args="$2"; shift 2 ;;
    --timeout) timeout="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
rtts="${rtts:-20 50}"
peer_depth=$((depth + 1))

# --- packages ---------------------------------------------------------------------------------
if [ -x "$root/scripts/deps.sh" ]; then "$root/scripts/deps.sh"; fi
need=()
for p in wget wget2 nginx-light libjpeg62-turbo-dev libgif-dev g++ python3; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
    echo "Installing: ${need[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# --- builds -----------------------------------------------------------------------------------
bin="${VORNAK_BENCH_DIR:-$root/build/bench-latency}"
mkdir -p "$bin"
cxx=("${CXX:-g++}" -std=c++20 -O2 -Wall -Wextra)
"${cxx[@]}" -I"$root/tests/support" "$crawl/MakeSite.cpp" "$root/tests/support/PictureFiles.cpp" \
    -ljpeg -lgif -o "$bin/make_site"
"${cxx[@]}" "$crawl/Measure.cpp" -o "$bin/measure"
"${cxx[@]}" "$here/DelayProxy.cpp" -o "$bin/delay_proxy"

vornak="$root/build/release/src/cli/vornak"
vornak_note="" build_warning=""
is_vornak() { [[ "$1" == vornak || "$1" == vornak-* ]]; }
wants_vornak=0
for tool in $tools; do is_vornak "$tool" && wants_vornak=1; done
if ((wants_vornak)); then
    echo "Building vornak ..." >&2
    if command -v vbuild >/dev/null; then
        build=(vbuild vornak) # the shared checkout's serialised build
    else
        cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$bin/cmake.log" 2>&1 || true
        build=(ninja -C "$root/build/release" -j2 vornak)
    fi
    if ! "${build[@]}" >"$bin/build.log" 2>&1; then
        tail -20 "$bin/build.log" >&2 || true
        # In a checkout others are editing, the last binary that built is still worth measuring.
        if [ -x "$vornak" ]; then
            build_warning="the build failed (see $bin/build.log): measured the binary of $(date -r "$vornak" '+%F %T')"
            echo "WARNING: $build_warning" >&2
        else
            vornak_note="the build failed (see $bin/build.log)"
        fi
    fi
    [ -z "$vornak_note" ] && [ ! -x "$vornak" ] && vornak_note="no binary at $vornak"
fi

# --- the site, the server and the forwarder ---------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/vornak-latency-bench.XXXXXX")"
nginx_pid="" proxy_pid=""
stop() { # pid: ends a process this script started, and waits for it
    if [ -n "$1" ] && kill "$1" 2>/dev/null; then wait "$1" 2>/dev/null || true; fi
}
cleanup() {
    stop "$proxy_pid"
    stop "$nginx_pid"
    if ((keep)); then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM


echo "Generating $pages pages, $pictures pictures, fan-out $fanout, depth $depth ..." >&2
"$bin/make_site" --out "$work/site" --pages "$pages" --pictures "$pictures" --fanout "$fanout" \
    --depth "$depth" --seed "$seed" --plain 1 | tee "$work/site.summary" >&2

start_static_nginx "$work" "$work/site/www" || exit 1

start_proxy() { # rtt: sets proxy_pid and url
    : >"$work/proxy.port"
    "$bin/delay_proxy" --rtt "$1" --to "$port" --log "$work/proxy.log" >"$work/proxy.port" 2>"$work/proxy.err" &
    proxy_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/proxy.port" ] && break
        sleep 0.1
    done
    [ -s "$work/proxy.port" ] || { echo "the forwarder did not start:" >&2; cat "$work/proxy.err" >&2; exit 1; }
    url="http://127.0.0.1:$(cat "$work/proxy.port")/index.html"
}

# --- one run of one tool ----------------------------------------------------------------------
# Everything a run leaves is in $work/runs/RTT/TOOL.N: out/ (what the tool saved), time.txt
# (bench/crawl/Measure.cpp's figures), log.txt (its output), requests (served by nginx),
# connections (opened through the forwarder, the most open at once, and the round trips their
# first requests waited for handshakes), rc, pictures.txt.
accept="jpg,jpeg,gif,html,htm" # what the peers keep: pages and pictures
set_command() { # tool, output directory: sets cmd
    local o="$2"
    case "$1" in
    vornak | vornak-*)
        # Settings (and the collection beside them) of its own for each run.
        mkdir -p "$o.settings" "$o.transfer"
        cmd=(env VORNAK_REGISTRY="$o.settings/settings.reg" "$vornak" crawl "$url" --incoming "$o"
            --transfer "$o.transfer" --depth "$depth" --yes --onsite --get-clickable
            --jpg --gif --no-avi --no-mpg)
        # shellcheck disable=SC2206 # split on purpose: several arguments in one string
        if [ -n "$vornak_args" ]; then cmd+=($vornak_args); fi
        if [ "$1" != vornak ]; then cmd+=(--connections "${1#vornak-}"); fi
        ;;
    wget)
        cmd=(wget -r -l "$peer_depth" -nv -e robots=off --no-http-keep-alive
            -A "$accept" --ignore-case -P "$o" "$url")
        ;;
    wget-ka)
        cmd=(wget -r -l "$peer_depth" -nv -e robots=off -A "$accept" --ignore-case -P "$o" "$url")
        ;;
    wget2 | wget2-*)
        cmd=(wget2 -r -l "$peer_depth" -nv --robots=off -A "$accept" --ignore-case -P "$o" "$url")
        if [ "$1" != wget2 ]; then cmd+=(--max-threads="${1#wget2-}"); fi
        ;;
    *) echo "unknown tool: $1" >&2; exit 2 ;;
    esac
}

run_tool() { # rtt, tool, run number
    local rtt="$1" tool="$2" r="$3"
    local d="$work/runs/$rtt/$tool.$r"
    mkdir -p "$d"
    if is_vornak "$tool" && [ -n "$vornak_note" ]; then
        echo "not run: $vornak_note" >"$d/failed"
        return
    fi
    local -a cmd
    set_command "$tool" "$d/out"
    : >"$work/nginx/access.log"
    : >"$work/proxy.log"
    local rc=0
    (cd "$d" && exec "$bin/measure" "$d/time.txt" timeout -k 5 "$timeout" "${cmd[@]}") >"$d/log.txt" 2>&1 </dev/null || rc=$?
    # nginx writes a log line after the reply has gone out: let the last one land.
    sleep 0.3
    wc -l <"$work/nginx/access.log" >"$d/requests"
    # Connections opened, the most open at once, and the round trips spent waiting for handshakes.
    awk -v rtt="$rtt" '$1 == "open" { n++; if ($2 > peak) peak = $2 } $1 == "first" { wait += $2 }
        END { printf "%d %d %.1f\n", n, peak, (rtt > 0 ? wait / rtt : 0) }' "$work/proxy.log" >"$d/connections"
    echo "$rc" >"$d/rc"
    local min=2
    is_vornak "$tool" && min=1
    find "$d/out" -mindepth "$min" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.gif' \) \
        -printf '%f\n' 2>/dev/null | sort >"$d/pictures.txt" || true
    if ((rc == 124 || rc == 137)); then
        echo "stopped after $timeout s" >"$d/failed"
    elif is_vornak "$tool" && { ((rc != 0)) || [ ! -s "$d/pictures.txt" ]; }; then
        echo "exit status $rc, $(wc -l <"$d/pictures.txt") pictures saved: $(tail -3 "$d/log.txt" | tr '\n' ' ')" >"$d/failed"
    fi
    local conns
    read -ra conns <"$d/connections"
    printf '  %3s ms %-8s run %d: %s s wall, exit %d, %d requests, %d connections (handshake waits %s round trips), %d pictures\n' \
        "$rtt" "$tool" "$r" "$(awk -F': ' '/Elapsed/ { print $2 }' "$d/time.txt" 2>/dev/null)" "$rc" \
        "$(cat "$d/requests")" "${conns[0]}" "${conns[2]}" "$(wc -l <"$d/pictures.txt")" >&2
}

for rtt in $rtts; do
    start_proxy "$rtt"
    echo "Round trip $rtt ms through $url: depth $depth (peers: $peer_depth), $runs runs of: $tools" >&2
    for r in $(seq "$runs"); do
        for tool in $tools; do run_tool "$rtt" "$tool" "$r"; done
    done
    stop "$proxy_pid"
    proxy_pid=""
done

python3 "$here/summary.py" --work "$work/runs" --rtts "$rtts" --tools "$tools" --runs "$runs" \
    --site "$(cat "$work/site.summary")" --warning "$build_warning" | tee "$bin/last-summary.txt"
echo "(summary also in $bin/last-summary.txt)" >&2
