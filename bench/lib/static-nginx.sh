# Shared by the bench scripts (sourced, not run): a private nginx that serves a directory on a
# free loopback port, and the wait for a port to accept.

wait_for_port() { # port: true once something accepts on it, within 10 s
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# start_static_nginx WORK ROOT: serves ROOT on 127.0.0.1 from a configuration, logs and pid in
# WORK/nginx; sets `port` and `nginx_pid`, and fails (saying why) when nginx does not start.
# The access log holds each request's status and line.
start_static_nginx() {
    local work="$1" root="$2"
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
    log_format bench '\$status "\$request"';
    access_log $work/nginx/access.log bench;
    client_body_temp_path $work/nginx/tmp;
    proxy_temp_path $work/nginx/tmp;
    fastcgi_temp_path $work/nginx/tmp;
    uwsgi_temp_path $work/nginx/tmp;
    scgi_temp_path $work/nginx/tmp;
    server {
        listen 127.0.0.1:$port;
        root $root;
        location / { }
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
