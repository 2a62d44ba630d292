#!/usr/bin/env bash
# The segmented downloader against single-stream curl and aria2c on loopback,
# served by nginx from tmpfs over HTTPS (test CA). Three rounds, each running
# every tool once in turn (interleaved), so a busy machine slows all alike;
# prints the median wall time, CPU time and peak memory of each, and the
# ratios as the median of the rounds' ratios with their spread. Every tool
# writes into tmpfs too, so the disk's write-back does not blur the figures,
# and every tool verifies against the same CA bundle (system store plus the
# test CA).
#
# usage: build/bench/downloader/run.sh [work-folder]   (root, or sudo available)
# SIZE_MIB=1024 (file size), CAP_MB=20 (per-connection cap of the capped server),
# ROUNDS=3, CAPPED=1 (0 leaves out the capped server's minute-long runs).
set -euo pipefail
. "$(dirname "$0")/../nginx_site.sh"
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$here/../../bin" && pwd)
work=${1:-/tmp/segdl-bench}
size_mib=${SIZE_MIB:-1024}
cap_mb=${CAP_MB:-20}

need=()
for p in nginx aria2 curl time bc python3; do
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

rounds=${ROUNDS:-3}
results=$work/results.txt
: >"$results"
measure() {  # measure <name> <command...>: one line "<round> <name> <wall s> <cpu s> <peak KiB>"
  local name=$1
  shift
  sync
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.$name" "$@" >/dev/null 2>"$work/err.$name" ||
    { echo "$name failed:"; cat "$work/err.$name"; exit 1; }
  read -r w u s m <"$work/time.$name"
  echo "$round $name $w $(echo "$u + $s" | bc -l) $m" >>"$results"
  rm -f "$work"/out/* "$target_dir"/*
}

url="https://127.0.0.1:$port/big.bin"
capped_url="https://127.0.0.1:$capped/big.bin"
curl_args=(-sS --fail --cacert "$bundle" --http1.1)
# curl fetching the downloader's slices of the file one after the other on one
# connection (its 10 MiB ranges), as the downloader does with one thread.
python3 - "$url" "$((size_mib << 20))" "$bundle" "$work/out" >"$work/ranges.curlrc" <<'PY'
import sys
url, size, bundle, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
length = size if size <= 15 << 20 else 10 << 20
lines, begin, i = [], 0, 0
while begin < size:
    end = min(size, begin + length) - 1
    if i:
        lines.append("next")
    lines += ['url = "%s"' % url, 'range = "%d-%d"' % (begin, end), 'output = "%s/part%d"' % (out, i),
              'cacert = "%s"' % bundle, "http1.1", "silent", "show-error", "fail"]
    begin, i = end + 1, i + 1
print("\n".join(lines))
PY
small_curl() { for i in $(seq 1 100); do curl "${curl_args[@]}" -o "$work/out/f$i.bin" "https://127.0.0.1:$port/small/f$i.bin"; done; }
small_segdl() {
  for i in $(seq 1 100); do "$bin/segdl_get" --threads 4 "https://127.0.0.1:$port/small/f$i.bin" "C:\\bench\\f$i.bin" >/dev/null; done
}
export work port bin bundle
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds..."
  measure curl curl "${curl_args[@]}" -o "$work/out/curl.bin" "$url"
  measure segdl1 "$bin/segdl_get" --threads 1 "$url" 'C:\bench\big.bin'
  measure curl_ranges curl -K "$work/ranges.curlrc"
  measure aria2c aria2c -x8 -s8 --file-allocation=falloc --ca-certificate="$bundle" \
    --allow-overwrite=true --summary-interval=0 --console-log-level=error -d "$work/out" -o aria2.bin "$url"
  for n in 4 8; do
    measure "segdl$n" "$bin/segdl_get" --threads "$n" "$url" 'C:\bench\big.bin'
  done
  if [ "${CAPPED:-1}" != 0 ]; then
    measure curl_capped curl "${curl_args[@]}" -o "$work/out/curl.bin" "$capped_url"
    measure segdl8_capped "$bin/segdl_get" --threads 8 "$capped_url" 'C:\bench\big.bin'
  fi
  measure small_curl bash -c "$(declare -p curl_args); $(declare -f small_curl); small_curl"
  measure small_segdl bash -c "$(declare -f small_segdl); small_segdl"
done

python3 - "$results" "$size_mib" "$cap_mb" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
by = {}
for r, name, wall, cpu, peak in rows:
    by.setdefault(name, {})[int(r)] = (float(wall), float(cpu), int(peak))
rounds = sorted({int(r[0]) for r in rows})
med = lambda xs: statistics.median(xs)
print("\n%-16s %9s %9s %11s   (medians of %d rounds)" % ("tool", "wall s", "cpu s", "peak MiB", len(rounds)))
for name in ("curl", "curl_ranges", "aria2c", "segdl1", "segdl4", "segdl8", "curl_capped", "segdl8_capped", "small_curl", "small_segdl"):
    if name in by:
        v = by[name].values()
        print("%-16s %9.2f %9.2f %11.1f" % (name, med([x[0] for x in v]), med([x[1] for x in v]), med([x[2] for x in v]) / 1024))

def ratio(a, b, what=0):
    """Median and spread of the per-round ratios a/b."""
    if a not in by or b not in by:
        return "-"
    rs = [by[a][r][what] / by[b][r][what] for r in rounds if r in by[a] and r in by[b]]
    return "%.2f (%.2f-%.2f; %s)" % (med(rs), min(rs), max(rs), " ".join("%.2f" % x for x in rs))

print("\nfile: %s MiB, capped server: %s MB/s per connection; ratios: median (spread; per round)" % (sys.argv[2], sys.argv[3]))
print("wall segdl1/curl (target <= 1.1): " + ratio("segdl1", "curl"))
print("wall segdl1/curl_ranges (curl asking for the same 10 MiB ranges in turn): " + ratio("segdl1", "curl_ranges"))
print("wall curl_ranges/curl (what the ranges cost curl): " + ratio("curl_ranges", "curl"))
print("wall segdl4/curl, segdl8/curl (target <= 1.3): " + ratio("segdl4", "curl") + ", " + ratio("segdl8", "curl"))
print("wall aria2c/segdl8 at 8 connections (target >= 1): " + ratio("aria2c", "segdl8"))
print("cpu segdl8/curl: " + ratio("segdl8", "curl", 1) + ", cpu segdl8/aria2c: " + ratio("segdl8", "aria2c", 1))
print("capped: 8 slices against one stream (target >= 6.5): " + ratio("curl_capped", "segdl8_capped"))
print("100 x 100 KiB, per-file latency segdl/curl: " + ratio("small_segdl", "small_curl"))
print("peak memory segdl8 (cache 20 MiB), curl, aria2c: %s MiB" % ", ".join(
    "%.1f" % (med([x[2] for x in by[n].values()]) / 1024) for n in ("segdl8", "curl", "aria2c")))
PY
