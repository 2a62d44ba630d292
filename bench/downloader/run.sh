#!/usr/bin/env bash
# The segmented downloader against single-stream curl and aria2c on loopback,
# served by nginx from tmpfs over HTTPS (test CA). One run; prints wall time,
# CPU time and peak memory of each, and the ratios. Every tool writes into
# tmpfs too, so the disk's write-back does not blur the figures, and every
# tool verifies against the same CA bundle (system store plus the test CA).
#
# usage: build/bench/downloader/run.sh [work-folder]   (root, or sudo available)
# SIZE_MIB=1024 (file size), CAP_MB=20 (per-connection cap of the capped server).
set -euo pipefail
. "$(dirname "$0")/../nginx_site.sh"
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$here/../../bin" && pwd)
work=${1:-/tmp/segdl-bench}
size_mib=${SIZE_MIB:-1024}
cap_mb=${CAP_MB:-20}

need=()
for p in nginx aria2 curl time bc; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

rm -rf "$work"
mkdir -p "$work"/nginx
shm=/dev/shm/segdl-bench.$$
www=$shm/www
mkdir -p "$www" "$shm"/{out,machine}
ln -s "$shm/out" "$work/out"
ln -s "$shm/machine" "$work/machine"
cleanup() {
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  rm -rf "$shm"
}
trap cleanup EXIT

"$bin/make_test_pki" "$work/pki" dl.example.com
head -c "$((size_mib << 20))" /dev/urandom >"$www/big.bin"
mkdir -p "$www/small"
for i in $(seq 1 100); do head -c 102400 /dev/urandom >"$www/small/f$i.bin"; done

port=$((20000 + RANDOM % 20000))
capped=$((port + 1))
start_nginx "$work" \
  "server { listen 127.0.0.1:$port ssl; root $www; }" \
  "server { listen 127.0.0.1:$capped ssl; root $www; limit_rate ${cap_mb}m; }"
sleep 0.5

export KELVARS_MACHINE="$work/machine"
"$bin/segdl_get" https://127.0.0.1:1/none 'C:\warm\x' >/dev/null 2>&1 || true  # populates the machine
python3 - "$work/machine/machine.json" "$work/pki/ca.pem" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d.setdefault("network", {})["ca_file"] = sys.argv[2]
json.dump(d, open(sys.argv[1], "w"), indent=2)
PY
target_dir="$work/machine/drives/C/bench"
mkdir -p "$target_dir"
# The peer tools trust what the machine trusts: the system CAs and the test CA.
bundle="$work/trusted-ca.pem"
cat /etc/ssl/certs/ca-certificates.crt "$work/pki/ca.pem" >"$bundle"

declare -A wall cpu rss
measure() {  # measure <name> <command...>: wall s, CPU s (user+sys), peak RSS KiB
  local name=$1
  shift
  sync
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.$name" "$@" >/dev/null 2>"$work/err.$name" ||
    { echo "$name failed:"; cat "$work/err.$name"; exit 1; }
  read -r w u s m <"$work/time.$name"
  wall[$name]=$w
  cpu[$name]=$(echo "$u + $s" | bc -l)
  rss[$name]=$m
  rm -f "$work"/out/* "$target_dir"/*
}

url="https://127.0.0.1:$port/big.bin"
curl_args=(-sS --fail --cacert "$bundle" --http1.1)
measure curl curl "${curl_args[@]}" -o "$work/out/curl.bin" "$url"
measure aria2c aria2c -x8 -s8 --file-allocation=falloc --ca-certificate="$bundle" \
  --allow-overwrite=true --summary-interval=0 --console-log-level=error -d "$work/out" -o aria2.bin "$url"
for n in 1 4 8; do
  measure "segdl$n" "$bin/segdl_get" --threads "$n" "$url" 'C:\bench\big.bin'
done

capped_url="https://127.0.0.1:$capped/big.bin"
measure curl_capped curl "${curl_args[@]}" -o "$work/out/curl.bin" "$capped_url"
measure segdl8_capped "$bin/segdl_get" --threads 8 "$capped_url" 'C:\bench\big.bin'

small_curl() { for i in $(seq 1 100); do curl "${curl_args[@]}" -o "$work/out/f$i.bin" "https://127.0.0.1:$port/small/f$i.bin"; done; }
small_segdl() {
  for i in $(seq 1 100); do "$bin/segdl_get" --threads 4 "https://127.0.0.1:$port/small/f$i.bin" "C:\\bench\\f$i.bin" >/dev/null; done
}
export work port bin bundle
measure small_curl bash -c "$(declare -p curl_args); $(declare -f small_curl); small_curl"
measure small_segdl bash -c "$(declare -f small_segdl); small_segdl"

printf '\n%-16s %9s %9s %11s\n' tool "wall s" "cpu s" "peak MiB"
for name in curl aria2c segdl1 segdl4 segdl8 curl_capped segdl8_capped small_curl small_segdl; do
  printf '%-16s %9.2f %9.2f %11.1f\n' "$name" "${wall[$name]}" "${cpu[$name]}" "$(echo "${rss[$name]} / 1024" | bc -l)"
done
ratio() { echo "scale=2; $1 / $2" | bc -l; }
echo
echo "file: ${size_mib} MiB, capped server: ${cap_mb} MB/s per connection"
echo "wall segdl/curl (thread_num 1, 4, 8; target <= 1.3): $(ratio "${wall[segdl1]}" "${wall[curl]}") $(ratio "${wall[segdl4]}" "${wall[curl]}") $(ratio "${wall[segdl8]}" "${wall[curl]}")"
echo "wall aria2c/segdl at 8 connections (target >= 1): $(ratio "${wall[aria2c]}" "${wall[segdl8]}")"
echo "cpu segdl8/curl: $(ratio "${cpu[segdl8]}" "${cpu[curl]}"), cpu segdl8/aria2c: $(ratio "${cpu[segdl8]}" "${cpu[aria2c]}")"
echo "capped: 8 slices against one stream (target >= 6.5): $(ratio "${wall[curl_capped]}" "${wall[segdl8_capped]}")"
echo "100 x 100 KiB, per-file latency segdl/curl: $(ratio "${wall[small_segdl]}" "${wall[small_curl]}")" \
  "($(echo "scale=1; ${wall[small_segdl]} * 10" | bc -l) ms against $(echo "scale=1; ${wall[small_curl]} * 10" | bc -l) ms)"
echo "peak memory segdl8: $(echo "scale=1; ${rss[segdl8]} / 1024" | bc -l) MiB (cache 20 MiB), curl: $(echo "scale=1; ${rss[curl]} / 1024" | bc -l) MiB, aria2c: $(echo "scale=1; ${rss[aria2c]} / 1024" | bc -l) MiB"
