#!/usr/bin/env bash
# The headless installation of a sample runtime (about 300 MB in three 7z
# archives) on loopback, against the same work done by the usual tools in
# sequence: the component list and each archive with curl, its MD5 with
# md5sum, its unpacking with 7zz x; and with the archives already there,
# against md5sum + bsdtar. Three rounds, the runs of each round one after the
# other (interleaved), so a busy machine slows both sides alike; prints a
# breakdown of each run by step next to the tools' same steps (medians), the
# median ratios with their spread, peak memory, how long the runs that have
# nothing to do take after their last step, and the shut-down of runs whose
# report server's name does not resolve or whose report server accepts and
# never answers.
#
# The installer's steps come from the timing trace the layer writes when
# KELVARS_TRACE names a file (program starts and ends, programs started, and
# each installer log entry as the installer's debugger output).
#
# The archives are served by nginx over HTTPS from tmpfs, the component list by
# the component-service stand-in, usage events are taken by the report-server
# stand-in; the installer reaches them under their real host names through its
# machine's name table, curl through --connect-to. Everything writes into
# tmpfs, so disk write-back does not blur the figures. Each archive holds a
# setup program and ~120 MB of files, most of them random, the rest text-like,
# packed with 7zz's default settings; they are made once and kept in the work
# folder (made again when the setup program changed).
#
# usage: build/bench/install/run.sh [work-folder]   (root, or sudo available)
# SIZE_MIB=75 (random MiB per archive; the text-like part is 60% of it: ~100 MB archives)
# ROUNDS=3
set -euo pipefail
. "$(dirname "$0")/../nginx_site.sh"
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$here/../../bin" && pwd)
cache=$(cd "$here/../.." && pwd)/CMakeCache.txt
repo=$(grep -m1 '^CMAKE_HOME_DIRECTORY:INTERNAL=' "$cache" | cut -d= -f2)
report_host=$(grep -m1 '^KELVARS_REPORT_SERVER_HOST:' "$cache" | cut -d= -f2)
work=${1:-/tmp/kelvars-install-bench}
size_mib=${SIZE_MIB:-75}

need=()
for p in nginx curl time 7zip libarchive-tools python3 openssl; do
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
mkdir -p "$shm/www"
pids=()
cleanup() {
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$shm"
}
trap cleanup EXIT

# The sample runtime: three archives, each with Setup.exe and its component.json.
names=(bench_runtime bench_applet bench_image)
programs=(Setup.exe VorovurUrive.exe Kelvars.exe KelvarsLauncher.exe)
made_for="size $size_mib, programs $(cd "$bin" && cat "${programs[@]}" | md5sum | cut -d' ' -f1)"
if [ "$(cat "$work/archives/made-for" 2>/dev/null)" != "$made_for" ]; then
  echo "making the sample runtime (${size_mib} MiB random + text-like files per archive)..."
  rm -rf "$work/archives"/* "$work/stage"
  for name in "${names[@]}"; do
    stage=$work/stage/$name
    mkdir -p "$stage/data"
    cp "$bin/Setup.exe" "$stage/"
    if [ "$name" = bench_runtime ]; then  # the runtime brings the store and the launcher
      (cd "$bin" && cp VorovurUrive.exe Kelvars.exe KelvarsLauncher.exe "$stage/")
      printf '{"name": "%s", "version": "1.0.0.1", "version_key": "Kelvars", "store_programs": ["VorovurUrive.exe", "Kelvars.exe"], "application_programs": ["KelvarsLauncher.exe"], "shortcuts": true, "exit_code": 0}\n' "$name"
    else
      printf '{"name": "%s", "version": "1.0.0.1", "exit_code": 0}\n' "$name"
    fi >"$stage/component.json"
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
  echo "$made_for" >"$work/archives/made-for"
fi
cp "$work/archives"/*.7z "$shm/www/"

"$bin/make_test_pki" "$work/pki" "$service_host" "$files_host" >/dev/null
[ -f "$work/report-key.pem" ] || openssl genrsa -out "$work/report-key.pem" 2048 2>/dev/null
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
rm -f "$work/service.out" "$work/report.port" "$work/report-stall.port"
python3 "$repo/tools/component_service/component_service.py" --cert "$work/pki/server.pem" \
  --key "$work/pki/server.key" --script "$work/answers.json" >"$work/service.out" &
pids+=($!)
# The report server answers like the real one; it cannot read the events (the
# installer carries another server key), which only its ledger would show.
"$bin/report_server" --private-key "$work/report-key.pem" --reply ok --port-file "$work/report.port" \
  >/dev/null 2>"$work/report.err" &
pids+=($!)
# One that reads each packet and then neither answers nor closes.
"$bin/report_server" --private-key "$work/report-key.pem" --reply stall --port-file "$work/report-stall.port" \
  >/dev/null 2>"$work/report-stall.err" &
pids+=($!)
for _ in $(seq 1 200); do
  [ -s "$work/service.out" ] && [ -s "$work/report.port" ] && [ -s "$work/report-stall.port" ] && break
  sleep 0.05
done
service_port=$(sed -n 's/^port //p' "$work/service.out")
report_port=$(cat "$work/report.port")
report_stall_port=$(cat "$work/report-stall.port")

# One app in the installer's configuration, so the installation ends by starting the store with it.
"$bin/make_installer_copy" "$bin/VederozIrorurivo.exe" "$work/VederozIrorurivo.exe" \
  '{"channel_id":3107,"build_id":12,"app_type":1,"install_priority":0,"app_id":"com.kelvars.bench","display_name":"Bench"}' \
  >/dev/null

python3 "$here/rounds.py" --work "$work" --shm "$shm" --bin "$bin" --installer "$work/VederozIrorurivo.exe" \
  --ca "$work/pki/ca.pem" --rounds "${ROUNDS:-3}" --names "${names[@]}" \
  --service "$service_host" "$service_port" --files "$files_host" "$port" --report "$report_host" "$report_port" \
  --report-stall "$report_stall_port"
