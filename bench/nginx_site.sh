# Shared by the benchmarks: starts nginx as the HTTPS peer server in
# "$1/nginx" with the test CA's server pair in "$1/pki", serving the
# "server { ... }" blocks given as the remaining arguments.
start_nginx() {
  local work=$1
  shift
  {
    cat <<CONF
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  ssl_certificate $work/pki/server.pem;
  ssl_certificate_key $work/pki/server.key;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
CONF
    printf '  %s\n' "$@"
    printf '}\n'
  } >"$work/nginx/nginx.conf"
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
}
