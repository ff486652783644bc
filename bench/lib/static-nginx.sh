# Shared by the bench scripts (sourced, not run): a private nginx that serves a directory on a
# free loopback port, and the wait for a port to accept.

wait_for_port() { # port: true once something accepts on it, within 10 s
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# make_bench_authority WORK: a private certificate authority for one run (WORK/ca.pem) and a
# certificate it signed for 127.0.0.1 (WORK/server.pem, WORK/server.key).
make_bench_authority() {
    local work="$1"
    local -a ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${ec[@]}" -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
        -subj "/CN=Vornak Bench Authority" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    openssl req -new "${ec[@]}" -keyout "$work/server.key" -out "$work/server.csr" -subj /CN=127.0.0.1 2>/dev/null
    echo "subjectAltName=IP:127.0.0.1" >"$work/server.ext"
    openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
        -days 2 -out "$work/server.pem" -extfile "$work/server.ext" 2>/dev/null
}

# start_static_nginx WORK ROOT [TLS [EXTRA]]: serves ROOT on 127.0.0.1 from a configuration, logs and pid
# in WORK/nginx; sets `port` and `nginx_pid`, and fails (saying why) when nginx does not start.
# The access log holds each request's status, line, body bytes sent (less than the file's
# length when the client ended the request early) and seconds from its head's arrival to its
# answer's last byte handed to the socket, then its connection's number, protocol,
# TLS version and session reuse ("r" resumed, "." a full handshake; "-" for both without TLS)
# and the time it was logged (seconds, to the millisecond). With TLS given ("tls" or "tls
# http2"), it serves over TLS with the certificate make_bench_authority made in WORK (and
# HTTP/2), TLS 1.3 offered as most servers do (this nginx's own default stops at 1.2, whose
# full handshake takes one round trip more). EXTRA, when given, is a file of more directives for
# the server block (relocations, say), included as it stands.
start_static_nginx() {
    local work="$1" root="$2" listen="" tls_conf="" extra_conf=""
    [ -n "${4:-}" ] && extra_conf="include $4;"
    case "${3:-}" in
    tls) listen=" ssl" ;;
    "tls http2") listen=" ssl http2" ;;
    esac
    if [ -n "$listen" ]; then
        tls_conf="ssl_certificate $work/server.pem; ssl_certificate_key $work/server.key; ssl_session_cache shared:bench:1m; ssl_protocols TLSv1.2 TLSv1.3;"
    fi
    mkdir -p "$work/nginx/tmp"
    port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
    cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    types { text/html html htm; image/jpeg jpg jpeg; image/gif gif; }
    default_type application/octet-stream;
    log_format bench '\$status "\$request" \$body_bytes_sent \$request_time \$connection \$server_protocol \$ssl_protocol "\$ssl_session_reused" \$msec';
    access_log $work/nginx/access.log bench;
    client_body_temp_path $work/nginx/tmp;
    proxy_temp_path $work/nginx/tmp;
    fastcgi_temp_path $work/nginx/tmp;
    uwsgi_temp_path $work/nginx/tmp;
    scgi_temp_path $work/nginx/tmp;
    server {
        listen 127.0.0.1:$port$listen;
        $tls_conf
        root $root;
        location / { }
        $extra_conf
    }
}
CONF
    /usr/sbin/nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
    nginx_pid=$!
    wait_for_port "$port" || {
        echo "nginx did not start:" >&2
        cat "$work/nginx/error.log" >&2
        return 1
    }
}
