#!/usr/bin/env bash
# A link list over a real round trip: a start page linking one page on each of several other
# sites, each page showing its own pictures, every site behind a forwarder of its own
# (bench/latency/DelayProxy.cpp, each its own port and so its own site) in front of one private
# nginx. Vornak crawls it with --offsite, one request at a time (vornak-1) and with its
# defaults; wget2 with --span-hosts, with its defaults (five threads) and with six. For each
# run: wall time, requests nginx served, pictures saved, and connections opened to each site
# (the start site first). Not part of the test suite.
#
# Usage: bench/latency/many-sites.sh [--rtt MS] [--sites N] [--pictures M] [--runs K]
#   --rtt MS       the round trip each forwarder makes; default 20
#   --sites N      the sites the start page links; default 10
#   --pictures M   pictures on each site's page; default 12
#   --runs K       runs of each tool, in turn; default 2
#
# Runs as root on Debian 12: missing packages are installed with apt-get.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../lib/static-nginx.sh
source "$root/bench/lib/static-nginx.sh"
rtt=20 sites=10 pictures=12 runs=2
while (($#)); do
    case "$1" in
    --rtt) rtt="$2"; shift 2 ;;
    --sites) sites="$2"; shift 2 ;;
    --pictures) pictures="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done

if [ -x "$root/scripts/deps.sh" ]; then "$root/scripts/deps.sh"; fi
need=()
for p in wget2 nginx-light libjpeg62-turbo-dev libgif-dev g++ python3; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

bin="${VORNAK_BENCH_DIR:-$root/build/bench-latency}"
mkdir -p "$bin"
cxx=("${CXX:-g++}" -std=c++20 -O2 -Wall -Wextra)
"${cxx[@]}" -I"$root/tests/support" "$root/bench/crawl/MakeSite.cpp" \
    "$root/tests/support/PictureFiles.cpp" -ljpeg -lgif -o "$bin/make_site"
"${cxx[@]}" "$root/bench/latency/DelayProxy.cpp" -o "$bin/delay_proxy"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$bin/cmake.log" 2>&1
ninja -C "$root/build/release" -j2 vornak >"$bin/build.log" 2>&1 || { tail -20 "$bin/build.log" >&2; exit 1; }
vornak="$root/build/release/src/cli/vornak"

work="$(mktemp -d "${TMPDIR:-/tmp}/vornak-many-sites.XXXXXX")"
nginx_pid="" proxies=()
cleanup() {
    for pid in "${proxies[@]}" $nginx_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The pictures: a generated site's JPEGs (about three in four of its pictures), sites x pictures
# of them, each named after its site.
"$bin/make_site" --out "$work/gen" --pages 20 --pictures $((sites * pictures * 2 + 20)) --plain 1 >/dev/null
mapfile -t made < <(find "$work/gen/www" -name '*.jpg' | sort)
mkdir -p "$work/www"
start_static_nginx "$work" "$work/www" || exit 1
ports=()
for i in $(seq 0 "$sites"); do
    "$bin/delay_proxy" --rtt "$rtt" --to "$port" --log "$work/p$i.log" >"$work/p$i.port" 2>/dev/null &
    proxies+=($!)
done
for i in $(seq 0 "$sites"); do
    for _ in $(seq 50); do [ -s "$work/p$i.port" ] && break; sleep 0.1; done
    ports+=("$(cat "$work/p$i.port")")
done
index="<html><body><h1>Links</h1>"
for i in $(seq 1 "$sites"); do
    mkdir -p "$work/www/s$i"
    page="<html><body>"
    for k in $(seq 1 "$pictures"); do
        cp "${made[$(((i - 1) * pictures + k - 1))]}" "$work/www/s$i/s${i}_p$k.jpg"
        page+="<img src=\"s${i}_p$k.jpg\">"
    done
    echo "$page</body></html>" >"$work/www/s$i/page.html"
    index+="<a href=\"http://127.0.0.1:${ports[$i]}/s$i/page.html\">Site $i</a><br>"
done
echo "$index</body></html>" >"$work/www/index.html"
url="http://127.0.0.1:${ports[0]}/index.html"
echo "$sites sites of $pictures pictures behind $rtt ms forwarders; start page $url" >&2

run() { # tool, run number
    local tool="$1" out="$work/out/$1.$2"
    local -a cmd
    mkdir -p "$out.settings" "$out.transfer"
    case "$tool" in
    vornak | vornak-1)
        cmd=(env VORNAK_REGISTRY="$out.settings/settings.reg" "$vornak" crawl "$url" --incoming "$out"
            --transfer "$out.transfer" --depth 2 --yes --offsite --jpg --gif --no-avi --no-mpg)
        [ "$tool" = vornak-1 ] && cmd+=(--connections 1)
        ;;
    wget2 | wget2-6)
        cmd=(wget2 -q -r -l 2 --span-hosts --robots=off -A jpg,jpeg,gif,html,htm -P "$out" "$url")
        [ "$tool" = wget2-6 ] && cmd+=(--max-threads=6)
        ;;
    esac
    for i in $(seq 0 "$sites"); do : >"$work/p$i.log"; done
    : >"$work/nginx/access.log"
    local start end
    start=$(date +%s.%N)
    "${cmd[@]}" >"$out.log" 2>&1 || true
    end=$(date +%s.%N)
    sleep 0.3
    local per_site=""
    for i in $(seq 0 "$sites"); do per_site+="$(grep -c '^open' "$work/p$i.log" || true) "; done
    printf '%-9s run %d: %5.2f s, %d requests, %d pictures, connections by site: %s\n' "$tool" "$2" \
        "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$(wc -l <"$work/nginx/access.log")" \
        "$(find "$out" -name '*.jpg' | wc -l)" "$per_site"
}

for r in $(seq "$runs"); do
    for tool in vornak-1 vornak wget2 wget2-6; do run "$tool" "$r"; done
done
