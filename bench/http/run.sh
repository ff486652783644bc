#!/usr/bin/env bash
# HTTP client throughput against nginx on loopback, compared with ApacheBench (ab -c 1, no
# keep-alive) on the same files: a 100-byte file 2,000 times and a 1 MB file 200 times, every
# request over a fresh connection. Not part of the test suite.
# Usage: bench/http/run.sh [small-count] [large-count]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${VORNAK_BENCH_DIR:-$root/build-bench}"
small_n="${1:-2000}"
large_n="${2:-200}"
nginx="${VORNAK_NGINX:-/usr/sbin/nginx}"
command -v ab >/dev/null || { echo "ab (apache2-utils) is missing" >&2; exit 1; }
[ -x "$nginx" ] || { echo "nginx is missing" >&2; exit 1; }

# The client and what it needs, optimised, without the tests.
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNAK_BUILD_TESTS=OFF \
    -DVORNAK_BUILD_GUI=OFF >/dev/null
ninja -C "$out" net >/dev/null
"${CXX:-g++}" -std=c++20 -O2 -DNDEBUG -fPIC -I"$root/src" "$root/bench/http/HttpBench.cpp" \
    "$out/src/net/libnet.a" "$out/src/platform/libplatform.a" \
    $(pkg-config --cflags --libs Qt6Core) -lpthread -o "$out/http_bench"

# A private nginx on a free loopback port.
dir="$(mktemp -d)"
cleanup() { [ -f "$dir/nginx.pid" ] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
mkdir -p "$dir/www" "$dir/tmp"
head -c 100 /dev/urandom >"$dir/www/small.bin"
head -c 1048576 /dev/urandom >"$dir/www/large.bin"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat >"$dir/nginx.conf" <<CONF
daemon on;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $dir/tmp;
    proxy_temp_path $dir/tmp;
    fastcgi_temp_path $dir/tmp;
    uwsgi_temp_path $dir/tmp;
    scgi_temp_path $dir/tmp;
    server {
        listen 127.0.0.1:$port;
        root $dir/www;
        location / { }
    }
}
CONF
"$nginx" -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf"
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done

ab_ms() { # mean time per request of ab, in ms
    ab -q -c 1 -n "$2" "$1" 2>/dev/null | awk '/^Time per request:/ { print $4; exit }'
}
client_ms() {
    "$out/http_bench" "$1" "$2" | awk '{ for (i = 1; i < NF; i++) if ($i == "per_request_ms") print $(i + 1) }'
}

# The machine may be busy with other work: each side runs three times, alternating, and the
# best run of each counts.
best() { printf '%s\n' "$@" | sort -g | head -1; }
printf '%-10s %8s %14s %14s %8s\n' file requests "client ms/req" "ab ms/req" ratio
for job in "small.bin $small_n" "large.bin $large_n"; do
    set -- $job
    url="http://127.0.0.1:$port/$1"
    client_ms "$url" 20 >/dev/null # warm up
    cs=() as=()
    for _ in 1 2 3; do
        cs+=("$(client_ms "$url" "$2")")
        as+=("$(ab_ms "$url" "$2")")
    done
    c="$(best "${cs[@]}")"
    a="$(best "${as[@]}")"
    printf '%-10s %8s %14.4f %14.4f %8.2f\n' "$1" "$2" "$c" "$a" "$(echo "$c / $a" | bc -l)"
done
