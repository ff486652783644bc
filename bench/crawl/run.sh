#!/usr/bin/env bash
# A whole crawl of one generated site by Vornak and by wget (without and with keep-alive), wget2
# (one thread) and HTTrack (one connection), served by a private nginx on loopback. For each
# tool: wall time, user+system CPU, peak memory, requests served, pictures saved; the medians of
# several runs and Vornak's ratio to each peer; and the pictures Vornak and wget disagree on.
# Not part of the test suite.
#
# Usage: bench/crawl/run.sh [--pages N] [--pictures M] [--depth D] [--runs K] [--fanout F]
#                           [--site-depth S] [--peer-depth P] [--seed X] [--jpeg WxH]
#                           [--tools "vornak wget wget-ka wget2 httrack"] [--httrack-runs H]
#                           [--vornak-args A] [--save-dir DIR] [--keep] [--https] [--same-work]
#                           [--nagle]
#   --tools         also "vornak-probe": Vornak with a size box checked (--max-size 999999), so every
#                   picture costs a HEAD before its GET; beside "vornak" it shows what a probe
#                   costs; "vornak-thorough": Vornak reading pages thoroughly (--thorough);
#                   and "vornak-recorded": Vornak with --skip-known, so that every saved
#                   picture is checked against the collection and recorded (a fresh one each
#                   run, so nothing is skipped); "vornak-unrecorded": Vornak with no collection
#                   (a directory stands where its database would be, so it cannot be opened and
#                   nothing is recorded); beside "vornak", which records every saved picture on
#                   a thread of its own, it shows what the record costs
#   --vornak-args A more arguments for every Vornak run (e.g. "--thorough")
#   --runs K        runs of each tool (medians are reported); default 3
#   --httrack-runs H  runs of HTTrack, default 1: with one connection it polls, some 60 ms a file
#   --depth D       Vornak's --depth (up to D clicks away); the site's own depth unless --site-depth
#   --peer-depth P  the peers' recursion depth; default D+1, see below
#   --save-dir DIR  where the tools save (a fresh directory below DIR), e.g. /dev/shm to leave
#                   the disk out of it; default: the work directory
#   --keep          keep the work directory (site, nginx log, every run's output)
#   --https         serve the site over TLS (a certificate from a private authority made for the
#                   run; Vornak gets it through VORNAK_TLS_CA_FILE and --https, wget and wget2
#                   through --ca-certificate); HTTrack is left out
#   --same-work     a site without what the crawlers read differently (pictures named only in
#                   comments or by BODY BACKGROUND, a name with a blank, root-relative links,
#                   malformed tags; make_site --plain 1), so that Vornak, wget and wget2 read
#                   the same pages and pictures; the summary's per-request figures compare them
#   --nagle         nginx with `tcp_nodelay off`: it writes an answer's head and body apart with
#                   Nagle's rule on, as some servers do, so a kept connection's answer waits for
#                   the client's acknowledgement of its head (a client that delays it, up to
#                   40 ms, waits that long for every answer)
#
# Depth: Vornak fetches pages up to D clicks from the start page and takes every picture shown
# on or linked from them. The peers count a picture as one more hop, so the same pictures need
# a recursion depth of D+1 (on a site no deeper than D, that adds no pages).
#
# Runs as root on Debian 12: missing packages are installed with apt-get.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../lib/static-nginx.sh
source "$root/bench/lib/static-nginx.sh"
here="$root/bench/crawl"
pages=1000 pictures=4000 depth=3 runs=3 httrack_runs=1 fanout=10 site_depth="" peer_depth="" seed=1 jpeg=640x480
tools="vornak wget wget-ka wget2 httrack"
keep=0 save_dir="" vornak_args="" https=0 plain=0 nagle=0
while (($#)); do
    case "$1" in
    --pages) pages="$2"; shift 2 ;;
    --pictures) pictures="$2"; shift 2 ;;
    --depth) depth="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --httrack-runs) httrack_runs="$2"; shift 2 ;;
    --fanout) fanout="$2"; shift 2 ;;
    --site-depth) site_depth="$2"; shift 2 ;;
    --peer-depth) peer_depth="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --jpeg) jpeg="$2"; shift 2 ;;
    --tools) tools="$2"; shift 2 ;;
    --vornak-args) vornak_args="$2"; shift 2 ;;
    --save-dir) save_dir="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --https) https=1; shift ;;
    --same-work) plain=1; shift ;;
    --nagle) nagle=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
site_depth="${site_depth:-$depth}"
peer_depth="${peer_depth:-$((depth + 1))}"

# --- packages ---------------------------------------------------------------------------------
if [ -x "$root/scripts/deps.sh" ]; then "$root/scripts/deps.sh"; fi
need=()
for p in wget wget2 httrack nginx-light libjpeg62-turbo-dev libgif-dev g++ python3; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
    echo "Installing: ${need[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# --- builds -----------------------------------------------------------------------------------
bin="${VORNAK_BENCH_DIR:-$root/build/bench-crawl}"
mkdir -p "$bin"
"${CXX:-g++}" -std=c++20 -O2 -Wall -Wextra -I"$root/tests/support" "$here/MakeSite.cpp" \
    "$root/tests/support/PictureFiles.cpp" -ljpeg -lgif -o "$bin/make_site"
"${CXX:-g++}" -std=c++20 -O2 -Wall -Wextra "$here/Measure.cpp" -o "$bin/measure"

vornak="$root/build/release/src/cli/vornak"
vornak_note=""
if [[ " $tools " == *" vornak"* ]]; then
    echo "Building vornak (RelWithDebInfo) ..." >&2
    if ! { cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$bin/cmake.log" 2>&1 &&
        ninja -C "$root/build/release" -j2 vornak >"$bin/ninja.log" 2>&1; }; then
        vornak_note="the build failed (see $bin/ninja.log)"
        tail -20 "$bin/ninja.log" >&2 || true
    fi
    [ -z "$vornak_note" ] && [ ! -x "$vornak" ] && vornak_note="no binary at $vornak"
fi

# --- the site and the server ------------------------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/vornak-crawl-bench.XXXXXX")"
runs_dir="$work/runs"
if [ -n "$save_dir" ]; then
    mkdir -p "$save_dir"
    runs_dir="$(mktemp -d "$save_dir/vornak-crawl-runs.XXXXXX")"
fi
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    if ((keep)); then
        echo "work directory kept: $work (runs: $runs_dir)" >&2
    else
        rm -rf "$work"
        [ -n "$save_dir" ] && rm -rf "$runs_dir"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "Generating $pages pages, $pictures pictures, fan-out $fanout, depth $site_depth ..." >&2
"$bin/make_site" --out "$work/site" --pages "$pages" --pictures "$pictures" --fanout "$fanout" \
    --depth "$site_depth" --seed "$seed" --jpeg "$jpeg" --plain "$plain" | tee "$work/site.summary" >&2

scheme=http tls=""
if ((https)); then
    tools="${tools//httrack/}"
    make_bench_authority "$work"
    scheme=https tls=tls
fi
server_extra=""
if ((nagle)); then
    echo "tcp_nodelay off;" >"$work/nagle.conf"
    server_extra="$work/nagle.conf"
fi
start_static_nginx "$work" "$work/site/www" "$tls" "$server_extra" || exit 1
url="$scheme://127.0.0.1:$port/index.html"
echo "Serving on $url" >&2

# --- one run of one tool ----------------------------------------------------------------------
# Everything a run leaves is in $runs_dir/TOOL.N: out/ (what the tool saved), time.txt
# (bench/crawl/Measure.cpp: wall, CPU to the microsecond, peak memory), log.txt (its output), requests, rc, pictures.txt (saved picture names).
set_command() { # tool, output directory: sets cmd
    local o="$2"
    case "$1" in
    vornak | vornak-probe | vornak-thorough | vornak-recorded | vornak-unrecorded)
        # The collection is collection.db beside the settings: one of its own for each run.
        local registry="$o.settings/settings.reg"
        mkdir -p "$o.settings"
        if [ "$1" = vornak-unrecorded ]; then mkdir -p "$o.settings/collection.db"; fi
        cmd=(env VORNAK_REGISTRY="$registry" "$vornak" crawl "$url" --incoming "$o"
            --transfer "$o.transfer" --depth "$depth" --yes --onsite --get-clickable
            --jpg --gif --no-avi --no-mpg)
        if ((https)); then cmd=(env VORNAK_TLS_CA_FILE="$work/ca.pem" "${cmd[@]}" --https); fi
        # A size box checked: every picture is asked for its length (a HEAD) before its GET.
        if [ "$1" = vornak-probe ]; then cmd+=(--max-size 999999); fi
        if [ "$1" = vornak-thorough ]; then cmd+=(--thorough); fi
        if [ "$1" = vornak-recorded ]; then cmd+=(--skip-known); fi
        # shellcheck disable=SC2206 # split on purpose: several arguments in one string
        if [ -n "$vornak_args" ]; then cmd+=($vornak_args); fi
        ;;
    wget)
        cmd=(wget -r -l "$peer_depth" -nv -e robots=off --no-http-keep-alive
            -A jpg,jpeg,gif,html,htm --ignore-case -P "$o" "$url")
        if ((https)); then cmd+=(--ca-certificate="$work/ca.pem"); fi
        ;;
    wget-ka)
        cmd=(wget -r -l "$peer_depth" -nv -e robots=off -A jpg,jpeg,gif,html,htm --ignore-case -P "$o" "$url")
        if ((https)); then cmd+=(--ca-certificate="$work/ca.pem"); fi
        ;;
    wget2)
        cmd=(wget2 -r -l "$peer_depth" -nv --robots=off --max-threads=1
            -A jpg,jpeg,gif,html,htm --ignore-case -P "$o" "$url")
        if ((https)); then cmd+=(--ca-certificate="$work/ca.pem"); fi
        ;;
    httrack)
        # One connection. Its politeness limits (connections a second, a transfer-rate cap) are
        # lifted, as they would measure the limits rather than the tool. Its depth counts the
        # start page as 1, hence one more than wget's for the same files.
        cmd=(httrack "$url" -O "$o" -r"$((peer_depth + 1))" -c1 -%c0 -A1000000000
            --disable-security-limits -s0 -q -I0
            "-*" "+127.0.0.1:$port/*.html" "+127.0.0.1:$port/*.htm" "+127.0.0.1:$port/*.HTM"
            "+127.0.0.1:$port/*.jpg" "+127.0.0.1:$port/*.JPG" "+127.0.0.1:$port/*.jpeg"
            "+127.0.0.1:$port/*.gif")
        ;;
    esac
}

run_tool() { # tool, run number
    local tool="$1" r="$2"
    local d="$runs_dir/$tool.$r"
    mkdir -p "$d"
    if [[ "$tool" == vornak* ]] && [ -n "$vornak_note" ]; then
        echo "not run: $vornak_note" >"$d/failed"
        return
    fi
    local -a cmd
    set_command "$tool" "$d/out"
    [[ "$tool" == vornak* ]] && mkdir -p "$d/out.transfer"
    : >"$work/nginx/access.log"
    local rc=0
    (cd "$d" && exec "$bin/measure" "$d/time.txt" "${cmd[@]}") >"$d/log.txt" 2>&1 </dev/null || rc=$?
    # nginx writes a log line after the reply has gone out: let the last one land.
    sleep 0.3
    wc -l <"$work/nginx/access.log" >"$d/requests"
    echo "$rc" >"$d/rc"
    local min=2
    [[ "$tool" == vornak* ]] && min=1
    find "$d/out" -mindepth "$min" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.gif' \) \
        -printf '%f\n' 2>/dev/null | sort >"$d/pictures.txt" || true
    if [[ "$tool" == vornak* ]] && { ((rc != 0)) || [ ! -s "$d/pictures.txt" ]; }; then
        echo "exit status $rc, $(wc -l <"$d/pictures.txt") pictures saved: $(tail -3 "$d/log.txt" | tr '\n' ' ')" >"$d/failed"
    fi
    printf '  %-8s run %d: %s s wall, exit %d, %d requests, %d pictures\n' "$tool" "$r" \
        "$(awk -F': ' '/Elapsed/ { print $2 }' "$d/time.txt" 2>/dev/null)" "$rc" \
        "$(cat "$d/requests")" "$(wc -l <"$d/pictures.txt")" >&2
}

echo "Crawling at depth $depth (peers: $peer_depth), $runs runs, tools in turn: $tools" >&2
for r in $(seq "$runs"); do
    for tool in $tools; do
        [ "$tool" = httrack ] && ((r > httrack_runs)) && continue
        run_tool "$tool" "$r"
    done
done

python3 "$here/summary.py" --work "$runs_dir" --tools "$tools" --runs "$runs" --depth "$depth" \
    --peer-depth "$peer_depth" --site "$(cat "$work/site.summary")" | tee "$bin/last-summary.txt"
echo "(summary also in $bin/last-summary.txt)" >&2
