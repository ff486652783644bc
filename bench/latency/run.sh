#!/usr/bin/env bash
# Whole crawls of generated sites over a real round trip: a private nginx on loopback, and in
# front of it a forwarder of our own (bench/latency/DelayProxy.cpp) that holds every chunk half a
# round trip in each direction and a new connection's first bytes one round trip more (the
# handshake). The tools crawl the forwarder's address as if it were the server. For each site
# shape, round trip and tool: the medians of wall time, requests, pictures, connections, the
# round trips with fewer requests on the wire than the tool keeps in flight, and wasted
# requests; peak memory; the lower bound the link sets (requests x round trip / requests in
# flight); and Vornak's ratios to each peer. With --https, the same over TLS and HTTP/2. Not
# part of the test suite.
#
# Usage: bench/latency/run.sh [--shape NAME ...] [--rtt MS ...] [--runs K] [--https]
#                             [--tools "vornak vornak-1 wget wget-ka wget2 wget2-1 wget2-h1"]
#                             [--pages N] [--pictures M] [--depth D] [--fanout F] [--seed X]
#                             [--vornak-args A] [--timeout S] [--hold S] [--keep]
#   --shape NAME    a site shape to crawl; repeat, or give a list ("chain gallery", or
#                   "chain,gallery"); "all" for every shape; default tree
#   --rtt MS        a round trip to measure at, in milliseconds; repeat for several; default 20, 50
#   --runs K        runs of each tool at each round trip, in turn (medians are reported); default 3
#   --tools         "vornak": vornak crawl with its defaults; "vornak-N": vornak crawl with
#                   --connections N (N requests at once; 1: one at a time, a connection each);
#                   "wget": wget -r without keep-alive; "wget-ka": wget -r with keep-alive (its
#                   default); "wget2": wget2 -r with its defaults (5 threads); "wget2-N": wget2
#                   with --max-threads=N; "wget2-h1": wget2 with its defaults but --no-http2
#                   (HTTP/1.1 on each of its 5 connections). vornak-1, when listed, runs first
#                   in each round: the wasted requests are counted against it
#   --https         nginx serves every shape over TLS with HTTP/2 on (`listen ... ssl http2`,
#                   a certificate from an authority made for the run), behind the same
#                   forwarder. Vornak runs with --https and the authority in VORNAK_TLS_CA_FILE,
#                   wget and wget2 with --ca-certificate. A tool that offers h2 by ALPN (Vornak
#                   by default, wget2) gets it; vornak-1 (one request at a time, HTTP/1.0),
#                   wget and wget2-h1 do not
#   --pages, --pictures, --depth, --fanout, --seed
#                   the tree shape's generator (bench/crawl/MakeSite.cpp); defaults 100, 400, 3,
#                   10, 1
#   --vornak-args A more arguments for every Vornak run
#   --timeout S     a run still going after S seconds is stopped and counted as failed; default 900
#   --hold S        how long the dead-offsite shape's silent host holds a connection; default 2
#   --keep          keep the work directory (sites, logs, every run's output, nginx's log of
#                   each run)
#
# Shapes (each its own small site; every link relative and plainly written, so that every tool
# reads the same pages and pictures; bench/latency/MakeShapes.cpp has the details):
#   tree          bench/crawl's generator with --plain 1 (100 pages, 400 pictures, depth 3)
#   chain         four chains of 20 pages linking previous and next, two pictures a page
#   gallery       twelve galleries of ten thumbnails, each in a link to its large picture
#   shared-nav    43 pages that all show the same five navigation pictures, and three of their own
#   dead-offsite  37 pages, three pictures each, and on each a picture and a page link on a host
#                 that refuses (127.0.0.3 port 9) and on one that accepts and never answers
#                 (bench/latency/silent_host.py on 127.0.0.4, closing after --hold seconds).
#                 Crawled offsite (Vornak --offsite, wget -H, wget2 --span-hosts), the peers with
#                 one try a URL (their default retries a dead host for minutes)
#   frameset      a frameset start page whose menu leads to ten framesets of two picture frames
#   big-pages     two pages of 200 small pictures
#   movies        four pages of pictures with a movie each (MPEG and AVI, 3-6 MB); Vornak with
#                 --avi --mpg, the peers accepting .mpg and .avi
#   relocations   the gallery with every thumbnail and large picture named by an address the
#                 server relocates (302) to the picture on the same site
#   cookies       the gallery on a server whose every page sets a cookie of its own value
#                 (Set-Cookie: last=<the page's path>), as a site noting the last page seen
#   photos        three pages of eight thumbnails, each linking a photo of 1.2 or 2.7 MB
#   session       the gallery on a server whose start page sets a session cookie, once
#                 (Set-Cookie: session=bench), as most sites that keep a session do
#   broken        the gallery with a quarter of its pictures and two galleries missing (404)
#   spellings     30 pages sharing twelve pictures, each written a different way on each page
#                 ("./", from the root, through "..", with a fragment)
#   viewer-pages  six galleries of twelve thumbnails, each linking a page of its own that shows
#                 the large picture
#   wide          a start page linking 240 pages of two pictures each
#   menus         200 pages of two pictures, each listing all 200, crawled 3 clicks deep:
#                 pages are read up to three times, most links lead to pages read already
# Vornak crawls each shape to its deepest page level (menus: 3) with --get-clickable (the large pictures
# behind thumbnails); the peers count a picture as one more hop and recurse one level further.
#
# Figures of each run (printed as it ends, and as medians in the tables):
#   wall            the tool's wall time
#   requests        requests nginx served
#   MB              the tool's peak resident memory (bench/crawl/Measure.cpp)
#   conns, peak     connections opened through the forwarder, and the most open at once (a
#                   closed one lingers half a round trip)
#   waits           round trips that first requests spent waiting for a handshake
#   under N         the share of round trips with fewer than N requests on the wire, N being the
#                   requests the tool keeps in flight (Vornak's --connections, 6 by default;
#                   wget2's threads, 5 by default; 1 for wget). A request is on the wire from its
#                   first byte leaving the tool (on a new connection: from the end of its
#                   handshake) to the last byte of its answer reaching it, as the forwarder sees
#                   them; the share is computed from these exact intervals, not sampled:
#                   the time with fewer than N on the wire, over the time from the run's first
#                   request to its last answer (the time spent waiting on dead offsite hosts
#                   counts as empty wire)
#   wasted          requests beyond the distinct requests that vornak-1 makes of the same shape
#                   at the same round trip (its first good run), counting a request asked again
#                   as wasted too: this run's requests through the forwarder, less the number of
#                   distinct requests (method and target) it shares with vornak-1's. For
#                   vornak-1 itself that is its repeats. "-" when vornak-1 is not among --tools.
#                   Requests to the dead offsite hosts never reach the forwarder and are not
#                   counted
#   bound           requests x round trip / N: each request costs a round trip and at most N
#                   share one. Over HTTP/2 the same, with N the most requests the tool lets be
#                   in flight as streams: for Vornak its requests at once per site (6 by
#                   default, or --connections N), which bound the streams of its one connection;
#                   for wget2 its threads x its 30 streams a connection (--http2-request-window),
#                   150 by default. That is the link's bound for what the tool chose to keep in
#                   flight, as over HTTP/1.1 (where N is its connections); a tool whose N is
#                   larger than the crawl can keep busy (wget2 over h2) is far from its bound,
#                   and "per rt" says how many it kept. The handshakes (one round trip for TCP,
#                   one more for TLS, per connection) are left out
#   ideal           the shortest crawl the link allows with N in flight: the bound above, with
#                   the first connection's handshake counted and nothing asked before the page
#                   that names it could have come (an item L link hops from the start page, as
#                   the shape's site.txt lists it, no sooner than L round trips after the
#                   handshake). Every item is taken as early as its hops allow, so no crawl of
#                   the shape can be shorter; on a shape of few requests and several levels
#                   (movies, photos) it is well above the bound. On dead-offsite it is at least
#                   the silent host's hold after the start page (which shows its picture)
#
# Over --https the forwarder sees only encrypted bytes (it runs with --opaque): under N, mean
# and wasted print "-". nginx's log stands in for them where it can:
#   proto           the protocol nginx served the requests over (h2: HTTP/2.0, h1: HTTP/1.1,
#                   h1.0: HTTP/1.0; "mixed" when more than one)
#   served          connections that carried requests, as nginx numbers them
#   full            of those, the connections that began with a full TLS handshake (the others
#                   resumed a session)
#   per rt          requests nginx served per round trip, from its first request to its last
#                   (plus one round trip): about the mean on the wire while answers take about
#                   a round trip each (small pictures; not movies)
#
# Runs as root on Debian 12: missing packages are installed with apt-get.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../lib/static-nginx.sh
source "$root/bench/lib/static-nginx.sh"
here="$root/bench/latency"
crawl="$root/bench/crawl"
rtts="" pages=100 pictures=400 depth=3 fanout=10 seed=1 runs=3 timeout=900 keep=0 vornak_args=""
https=0
tools="vornak wget wget-ka wget2 wget2-1" shapes="" hold=2
all_shapes="tree chain gallery shared-nav dead-offsite frameset big-pages movies relocations cookies photos session broken spellings viewer-pages wide menus"
while (($#)); do
    case "$1" in
    --rtt) rtts="$rtts $2"; shift 2 ;;
    --shape) shapes="$shapes ${2//,/ }"; shift 2 ;;
    --hold) hold="$2"; shift 2 ;;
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
    --https) https=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
rtts="${rtts:-20 50}"
shapes="${shapes:-tree}"
[[ " $shapes " == *" all "* ]] && shapes="$all_shapes"
for shape in $shapes; do
    [[ " $all_shapes " == *" $shape "* ]] || { echo "unknown shape: $shape (known: $all_shapes)" >&2; exit 2; }
done
# vornak-1 first in each round: the others' wasted requests are counted against its requests.
if [[ " $tools " == *" vornak-1 "* ]]; then
    tools="vornak-1 $(for t in $tools; do [ "$t" != vornak-1 ] && printf '%s ' "$t"; done)"
    tools="${tools% }"
fi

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
"${cxx[@]}" -I"$root/tests/support" "$here/MakeShapes.cpp" "$root/tests/support/PictureFiles.cpp" \
    -ljpeg -lgif -o "$bin/make_shapes"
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

# --- the sites, the server and the forwarder --------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/vornak-latency-bench.XXXXXX")"
nginx_pid="" proxy_pid="" silent_pid=""
stop() { # pid: ends a process this script started, and waits for it
    if [ -n "$1" ] && kill "$1" 2>/dev/null; then wait "$1" 2>/dev/null || true; fi
}
cleanup() {
    stop "$proxy_pid"
    stop "$nginx_pid"
    stop "$silent_pid"
    if ((keep)); then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The dead-offsite shape names a host that accepts and never answers: it must listen before
# the site is written.
silent="127.0.0.4:9"
if [[ " $shapes " == *" dead-offsite "* ]]; then
    python3 "$here/silent_host.py" 127.0.0.4 --hold "$hold" >"$work/silent.port" 2>"$work/silent.err" &
    silent_pid=$!
    for _ in $(seq 50); do [ -s "$work/silent.port" ] && break; sleep 0.1; done
    [ -s "$work/silent.port" ] || { echo "the silent host did not start:" >&2; cat "$work/silent.err" >&2; exit 1; }
    silent="127.0.0.4:$(cat "$work/silent.port")"
fi

# Each shape in its own directory below one document root: $work/root/SHAPE/index.html.
mkdir -p "$work/root" "$work/sites"
declare -A shape_depth shape_summary
for shape in $shapes; do
    g="$work/sites/$shape"
    if [ "$shape" = tree ]; then
        echo "Generating tree: $pages pages, $pictures pictures, fan-out $fanout, depth $depth ..." >&2
        "$bin/make_site" --out "$g" --pages "$pages" --pictures "$pictures" --fanout "$fanout" \
            --depth "$depth" --seed "$seed" --plain 1 >"$g.summary"
        echo "$depth" >"$g/depth"
        sed -i 's/^site:/site tree:/' "$g.summary"
    else
        "$bin/make_shapes" --out "$g" --shape "$shape" --silent "$silent" --seed "$seed" >"$g.summary"
    fi
    cat "$g.summary" >&2
    shape_depth[$shape]="$(cat "$g/depth")"
    shape_summary[$shape]="$(cat "$g.summary")"
    ln -s "$g/www" "$work/root/$shape"
done

scheme=http tls="" opaque=()
if ((https)); then
    make_bench_authority "$work"
    scheme=https tls="tls http2" opaque=(--opaque)
fi
# The server's rules for three shapes: the relocations shape's addresses (a relative Location
# keeps the hop on the forwarder), the cookies shape's pages and the session shape's start page.
cat >"$work/shapes.conf" <<'CONF'
absolute_redirect off;
location /relocations/go/ {
    rewrite ^/relocations/go/tn_(.*)$ /relocations/thumbs/tn_$1 redirect;
    rewrite ^/relocations/go/(.*)$ /relocations/large/$1 redirect;
}
location ~ ^/cookies/.*\.html$ {
    add_header Set-Cookie "last=$uri";
}
location = /session/index.html {
    add_header Set-Cookie "session=bench";
}
CONF
start_static_nginx "$work" "$work/root" "$tls" "$work/shapes.conf" || exit 1

start_proxy() { # rtt: sets proxy_pid and origin
    : >"$work/proxy.port"
    "$bin/delay_proxy" --rtt "$1" --to "$port" --log "$work/proxy.log" "${opaque[@]}" >"$work/proxy.port" 2>"$work/proxy.err" &
    proxy_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/proxy.port" ] && break
        sleep 0.1
    done
    [ -s "$work/proxy.port" ] || { echo "the forwarder did not start:" >&2; cat "$work/proxy.err" >&2; exit 1; }
    origin="$scheme://127.0.0.1:$(cat "$work/proxy.port")"
}

# --- one run of one tool ----------------------------------------------------------------------
# Everything a run leaves is in $work/runs/SHAPE/RTT/TOOL.N: out/ (what the tool saved),
# time.txt (bench/crawl/Measure.cpp's figures), log.txt (its output), requests (served by
# nginx), connections (opened through the forwarder, the most open at once, and the round trips
# their first requests waited for handshakes), proxy.log (the forwarder's log of connections and
# requests), nginx.log (nginx's access log of the run), figures (summary.py's figures of the
# run), rc, pictures.txt.
set_command() { # tool, shape, output directory: sets cmd
    local o="$3" shape="$2" d="${shape_depth[$2]}"
    local url="$origin/$shape/index.html" accept="jpg,jpeg,gif,html,htm" # the peers keep pages and pictures
    local -a peer=() vornak_site=(--onsite) vornak_movies=(--no-avi --no-mpg)
    local -a vornak_env=() vornak_tls=() peer_tls=()
    if ((https)); then
        vornak_env=(VORNAK_TLS_CA_FILE="$work/ca.pem")
        vornak_tls=(--https)
        peer_tls=(--ca-certificate="$work/ca.pem")
    fi
    case "$shape" in
    dead-offsite) vornak_site=(--offsite) ;;
    movies) vornak_movies=(--avi --mpg); accept="$accept,mpg,mpeg,avi" ;;
    esac
    case "$1" in
    vornak | vornak-*)
        # Settings (and the collection beside them) of its own for each run.
        mkdir -p "$o.settings" "$o.transfer"
        cmd=(env VORNAK_REGISTRY="$o.settings/settings.reg" "${vornak_env[@]}"
            "$vornak" crawl "$url" --incoming "$o" --transfer "$o.transfer" --depth "$d" --yes
            "${vornak_site[@]}" --get-clickable --jpg --gif "${vornak_movies[@]}" "${vornak_tls[@]}")
        # shellcheck disable=SC2206 # split on purpose: several arguments in one string
        if [ -n "$vornak_args" ]; then cmd+=($vornak_args); fi
        if [ "$1" != vornak ]; then cmd+=(--connections "${1#vornak-}"); fi
        return
        ;;
    esac
    local peer_depth=$((d + 1))
    case "$1" in
    wget | wget-ka)
        [ "$shape" = dead-offsite ] && peer=(-H -t 1)
        cmd=(wget -r -l "$peer_depth" -nv -e robots=off -A "$accept" --ignore-case -P "$o" "${peer[@]}"
            "${peer_tls[@]}")
        if [ "$1" = wget ]; then cmd+=(--no-http-keep-alive); fi
        cmd+=("$url")
        ;;
    wget2 | wget2-*)
        [ "$shape" = dead-offsite ] && peer=(--span-hosts --tries=1)
        cmd=(wget2 -r -l "$peer_depth" -nv --robots=off -A "$accept" --ignore-case -P "$o" "${peer[@]}"
            "${peer_tls[@]}")
        case "$1" in
        wget2) ;;
        wget2-h1) cmd+=(--no-http2) ;;
        *) cmd+=(--max-threads="${1#wget2-}") ;;
        esac
        cmd+=("$url")
        ;;
    *) echo "unknown tool: $1" >&2; exit 2 ;;
    esac
}

run_tool() { # shape, rtt, tool, run number
    local shape="$1" rtt="$2" tool="$3" r="$4"
    local d="$work/runs/$shape/$rtt/$tool.$r"
    mkdir -p "$d"
    if is_vornak "$tool" && [ -n "$vornak_note" ]; then
        echo "not run: $vornak_note" >"$d/failed"
        return
    fi
    local -a cmd
    set_command "$tool" "$shape" "$d/out"
    : >"$work/nginx/access.log"
    : >"$work/proxy.log"
    local rc=0
    (cd "$d" && exec "$bin/measure" "$d/time.txt" timeout -k 5 "$timeout" "${cmd[@]}") >"$d/log.txt" 2>&1 </dev/null || rc=$?
    # nginx writes a log line after the reply has gone out, and the forwarder its lines of a
    # connection once both sides have closed: let the last ones land.
    sleep 0.5
    wc -l <"$work/nginx/access.log" >"$d/requests"
    cp "$work/proxy.log" "$d/proxy.log"
    cp "$work/nginx/access.log" "$d/nginx.log"
    # Connections opened, the most open at once, and the round trips spent waiting for handshakes.
    awk -v rtt="$rtt" '$1 == "open" { n++; if ($2 > peak) peak = $2 } $1 == "first" { wait += $2 }
        END { printf "%d %d %.1f\n", n, peak, (rtt > 0 ? wait / rtt : 0) }' "$d/proxy.log" >"$d/connections"
    echo "$rc" >"$d/rc"
    local min=2
    is_vornak "$tool" && min=1
    find "$d/out" -mindepth "$min" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.gif' \
        -o -iname '*.mpg' -o -iname '*.mpeg' -o -iname '*.avi' \) \
        -printf '%f\n' 2>/dev/null | sort >"$d/pictures.txt" || true
    if ((rc == 124 || rc == 137)); then
        echo "stopped after $timeout s" >"$d/failed"
    elif is_vornak "$tool" && { ((rc != 0)) || [ ! -s "$d/pictures.txt" ]; }; then
        echo "exit status $rc, $(wc -l <"$d/pictures.txt") pictures saved: $(tail -3 "$d/log.txt" | tr '\n' ' ')" >"$d/failed"
    fi
    python3 "$here/summary.py" --run "$d" --rtt "$rtt" --tool "$tool" "${opaque[@]}" \
        --base "$work/runs/$shape/$rtt" --runs "$runs" >"$d/figures" || echo "(no figures)" >"$d/figures"
    printf '  %-12s %3s ms %-8s run %d: %s s wall, exit %d, %s\n' "$shape" "$rtt" "$tool" "$r" \
        "$(awk -F': ' '/Elapsed/ { print $2 }' "$d/time.txt" 2>/dev/null)" "$rc" "$(cat "$d/figures")" >&2
}

for rtt in $rtts; do
    start_proxy "$rtt"
    for shape in $shapes; do
        echo "$shape at $rtt ms through $origin/$shape/index.html: depth ${shape_depth[$shape]} (peers: $((shape_depth[$shape] + 1))), $runs runs of: $tools" >&2
        for r in $(seq "$runs"); do
            for tool in $tools; do run_tool "$shape" "$rtt" "$tool" "$r"; done
        done
    done
    stop "$proxy_pid"
    proxy_pid=""
done

sites="$(for shape in $shapes; do echo "${shape_summary[$shape]}"; done)"
python3 "$here/summary.py" --work "$work/runs" --shapes "$shapes" --rtts "$rtts" --tools "$tools" \
    --runs "$runs" --hold "$hold" --site "$sites" --warning "$build_warning" "${opaque[@]}" |
    tee "$bin/last-summary.txt"
echo "(summary also in $bin/last-summary.txt)" >&2
