#!/usr/bin/env bash
# The headless installation of a sample runtime (about 300 MB in three 7z
# archives) on loopback, against the same work done by the usual tools in
# sequence: the component list and each archive with curl, its MD5 with
# md5sum, its unpacking with 7zz x. One run; prints wall time and peak memory
# (the largest process of each side) and their ratios.
#
# The archives are served by nginx over HTTPS from tmpfs, the component list by
# the component-service stand-in; both sides reach them under the same host
# names (the installer through its machine's name table, curl through
# --connect-to) and write into tmpfs, so disk write-back does not blur the
# figures. Each archive holds a setup program and ~120 MB of files, most of them
# random, the rest text-like, packed with 7zz's default settings; they are made
# once and kept in the work folder. A second installer run on the same machine,
# with the archives found by their MD5, gives the unpacking and setup alone.
#
# usage: build/bench/install/run.sh [work-folder]   (root, or sudo available)
# SIZE_MIB=75 (random MiB per archive; the text-like part is 60% of it: ~100 MB archives)
set -euo pipefail
. "$(dirname "$0")/../nginx_site.sh"
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$here/../../bin" && pwd)
repo=$(cd "$here/../.." && grep -m1 '^CMAKE_HOME_DIRECTORY:INTERNAL=' CMakeCache.txt | cut -d= -f2)
work=${1:-/tmp/kelvars-install-bench}
size_mib=${SIZE_MIB:-75}

need=()
for p in nginx curl time bc 7zip python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

service_host=vmo-api.morvane.com
files_host=vmo-dl.morvane.com
mkdir -p "$work/archives" "$work/nginx"
shm=/dev/shm/kelvars-install-bench.$$
mkdir -p "$shm"/{www,out}
pids=()
cleanup() {
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$shm"
}
trap cleanup EXIT

# The sample runtime: three archives, each with Setup.exe and its component.json.
names=(bench_runtime bench_applet bench_image)
if [ ! -f "$work/archives/size.$size_mib" ]; then
  echo "making the sample runtime (${size_mib} MiB random + text-like files per archive)..."
  rm -rf "$work/archives"/* "$work/stage"
  for name in "${names[@]}"; do
    stage=$work/stage/$name
    mkdir -p "$stage/data"
    cp "$bin/Setup.exe" "$stage/"
    printf '{"name": "%s", "version": "1.0.0.1", "exit_code": 0}\n' "$name" >"$stage/component.json"
    for i in 1 2 3 4; do head -c "$((size_mib * 1024 * 256))" /dev/urandom >"$stage/data/blob$i.bin"; done
    python3 - "$stage/data" "$((size_mib * 6 / 10))" <<'PY'
import os, random, sys
folder, mib = sys.argv[1], int(sys.argv[2])
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 10))) for _ in range(5000)]
rng = random.Random(7)
for i in range(4):
    with open(os.path.join(folder, "text%d.txt" % i), "wb") as f:
        left = mib * 1024 * 1024 // 4
        while left > 0:
            line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
            f.write(line[:left])
            left -= len(line)
PY
    (cd "$stage" && 7zz a -t7z -bso0 -bsp0 "$work/archives/$name.7z" . >/dev/null)  # 7zz's default settings
  done
  rm -rf "$work/stage"
  touch "$work/archives/size.$size_mib"
fi
cp "$work/archives"/*.7z "$shm/www/"
total=0
for name in "${names[@]}"; do total=$((total + $(stat -c %s "$shm/www/$name.7z"))); done

"$bin/make_test_pki" "$work/pki" "$service_host" "$files_host" >/dev/null
port=$((20000 + RANDOM % 20000))
start_nginx "$work" \
  "server { listen 127.0.0.1:$port ssl; root $shm/www; }"

python3 - "$shm/www" "$files_host" "${names[@]}" >"$work/answers.json" <<'PY'
import hashlib, json, os, sys
www, host, names = sys.argv[1], sys.argv[2], sys.argv[3:]
comps = []
for n in names:
    path = os.path.join(www, n + ".7z")
    md5 = hashlib.md5(open(path, "rb").read()).hexdigest().upper()
    comps.append({"type": 1, "name": n, "url": "https://%s/%s.7z" % (host, n), "size": os.path.getsize(path),
                  "md5": md5, "version": "1.0.0.1"})
print(json.dumps({"answers": [{"json": {"code": 0, "data": {"version": "1.0.0.1", "components": comps}}}]}))
PY
python3 "$repo/tools/component_service/component_service.py" --cert "$work/pki/server.pem" \
  --key "$work/pki/server.key" --script "$work/answers.json" >"$work/service.out" &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/service.out" ] && break; sleep 0.05; done
service_port=$(sed -n 's/^port //p' "$work/service.out")

machine=$shm/machine
"$bin/regtool" --machine "$machine" dump >/dev/null
mkdir -p "$machine/drives/C/Users/user/AppData/Local/Temp/Kelvars"
python3 - "$machine/machine.json" "$work/pki/ca.pem" "$service_port" "$port" "$service_host" "$files_host" <<'PY'
import json, sys
path, ca, service, files, h1, h2 = sys.argv[1:]
d = json.load(open(path))
d["network"] = {"ca_file": ca, "hosts": {h1 + ":443": "127.0.0.1:" + service, h2 + ":443": "127.0.0.1:" + files}}
d["shell"] = {"browser": "record"}
json.dump(d, open(path, "w"), indent=2)
PY
bundle=$work/trusted-ca.pem
cat /etc/ssl/certs/ca-certificates.crt "$work/pki/ca.pem" >"$bundle"

declare -A wall rss
measure() {  # measure <name> <command...>: wall s, peak RSS KiB of the largest process
  local name=$1
  shift
  sync
  /usr/bin/time -f '%e %M' -o "$work/time.$name" "$@" >"$work/out.$name" 2>"$work/err.$name" ||
    { echo "$name failed:"; cat "$work/err.$name"; exit 1; }
  read -r w m <"$work/time.$name"
  wall[$name]=$w
  rss[$name]=$m
}

export KELVARS_MACHINE=$machine
measure installer "$bin/VederozIrorurivo.exe" /S
log=$machine/drives/C/Users/user/AppData/Local/Temp/Kelvars/kelvars_install.log
grep -q "InstallMain: set registery2 success" "$log" || { echo "the installation did not complete:"; tail -n 30 "$log"; exit 1; }
cp "$log" "$work/installer.log"  # kept for a look at the steps
installed=$(du -sb "$machine/drives/C/KelvarsData/Component" | cut -f1)
# Once more on the same machine without the product: the archives are found by
# their MD5, so this run is the unpacking and setup alone.
"$bin/regtool" delete-key 'HKLM\SOFTWARE\Morvane'
rm -rf "$machine/drives/C/Program Files/Morvane" "$machine/drives/C/KelvarsData"
measure unpacking "$bin/VederozIrorurivo.exe" /S
[ "$(grep -c 'already download md5' "$log")" -eq 3 ] || { echo "the archives were not reused"; exit 1; }
unset KELVARS_MACHINE
rm -rf "$machine"

tools() {  # the same work with the usual tools, one step after the other
  local connect=(--connect-to "$service_host:443:127.0.0.1:$service_port" --connect-to "$files_host:443:127.0.0.1:$port")
  local list
  list=$(curl -sS --fail --cacert "$bundle" "${connect[@]}" -H 'Content-Type: application/json' \
    -d '{"guid":"0","scene":2,"supply_channel":3000}' "https://$service_host/v3/pcvmo_client_update")
  for name in "${names[@]}"; do
    curl -sS --fail --cacert "$bundle" "${connect[@]}" -o "$shm/out/$name.7z" "https://$files_host/$name.7z"
    local md5
    md5=$(md5sum "$shm/out/$name.7z" | cut -d' ' -f1)
    grep -qi "$md5" <<<"$list" || { echo "MD5 mismatch for $name" >&2; return 1; }
    7zz x -y -bso0 -bsp0 -o"$shm/out/$name" "$shm/out/$name.7z" >/dev/null
  done
}
export shm bundle service_host service_port files_host port
measure tools bash -c "set -euo pipefail; $(declare -p names); $(declare -f tools); tools"
unpacked=$(du -sb --exclude='*.7z' "$shm/out" | cut -f1)

ratio() { printf "%.2f" "$(echo "$1 / $2" | bc -l)"; }
mib() { printf "%.1f" "$(echo "$1 / 1048576" | bc -l)"; }
printf '\n%-28s %9s %11s\n' "" "wall s" "peak MiB"
printf '%-28s %9.2f %11.1f\n' "installer (VederozIrorurivo /S)" "${wall[installer]}" "$(echo "${rss[installer]} / 1024" | bc -l)"
printf '%-28s %9.2f %11.1f\n' "  archives there: MD5, unpack" "${wall[unpacking]}" "$(echo "${rss[unpacking]} / 1024" | bc -l)"
printf '%-28s %9.2f %11.1f\n' "curl + md5sum + 7zz x" "${wall[tools]}" "$(echo "${rss[tools]} / 1024" | bc -l)"
echo
echo "archives: 3, $(mib "$total") MiB downloaded; unpacked: installer $(mib "$installed") MiB, tools $(mib "$unpacked") MiB; $(nproc) processors"
echo "wall installer/tools (target <= 1): $(ratio "${wall[installer]}" "${wall[tools]}")"
echo "peak memory installer/tools: $(ratio "${rss[installer]}" "${rss[tools]}")"
