#!/usr/bin/env bash
# A real headless installation in an emulated machine, from nothing:
#
#   tools/demo.sh            install (or, when the demo machine has the runtime already, show that path)
#   tools/demo.sh --fresh    throw the demo machine away first
#   tools/demo.sh --window   the installer's windows instead of /S, on a machine of their own: with a
#                            display (DISPLAY) for you to click through; without one on an X server
#                            of the demo's own (Xvfb), clicked through with xdotool, with a picture
#                            of each card saved in a folder it names
#
# It installs missing packages (tools/install-deps.sh), builds what it needs,
# starts the local component service (the sample components of the build) and
# an HTTPS file server with byte ranges for their archives, both reached through
# the machine's name table under the real host names, makes an installer copy
# for a sample app and channel, runs it with /S and shows what happened: the
# log, the registry values, the installed folders and the store's command line.
#
# The demo machine lives in $KELVARS_DEMO_DIR (default ~/.local/share/kelvars/demo).
# JOBS sets the build's parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

fresh=0
window=0
for arg in "$@"; do
  case $arg in
    --fresh) fresh=1 ;;
    --window) window=1 ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown argument $arg (try --help)" >&2; exit 2 ;;
  esac
done

demo=${KELVARS_DEMO_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/kelvars/demo}
machine=$demo/machine
run=$demo/run
pictures=$demo/window-pictures
if ((window)); then
  machine=$demo/window-machine  # the windows start from nothing every time
  rm -rf "$machine" "$pictures"
fi
service_host=vmo-api.morvane.com
service_test_host=vmo-api-test.morvane.com
files_host=vmo-dl.morvane.com
# Usage events stay on the machine: the report server's name goes to a closed
# loopback port, uploads fail, and the client keeps each event in its store.
report_endpoint=kestor-report.morvane.com:8081

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
note() { printf '   %s\n' "$*"; }

step "Packages"
tools/install-deps.sh
note "all there"

step "Build (build/)"
if [ ! -f build/build.ninja ]; then
  note "first build: this takes a few minutes"
  cmake -S . -B build -G Ninja >/dev/null
fi
# wmic_standin is the machine's C:\Windows\System32\wbem\WMIC.exe (a link to
# build/system/WMIC.exe), which the virtualisation and board probes run.
cmake --build build -j "${JOBS:-$(nproc)}" --target VederozIrorurivo make_installer_copy make_test_pki regtool \
  sample_components wmic_standin x_snapshot | grep -v '^\[' || true
bin=$repo/build/bin
components=$repo/build/sample-components
note "installer: $bin/VederozIrorurivo.exe"

# The servers started here are ended when the script ends, however it ends.
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for <file> <what>: until the file exists and is not empty
  for _ in $(seq 1 200); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  echo "demo: $2 did not start; see $run" >&2
  exit 1
}

if ((fresh)); then rm -rf "$demo"; fi
rm -rf "$run"
mkdir -p "$run"

step "Local servers (loopback, free ports)"
"$bin/make_test_pki" "$run/pki" "$service_host" "$service_test_host" "$files_host" >/dev/null
python3 tools/range_server/range_server.py --root "$components" --cert "$run/pki/server.pem" \
  --key "$run/pki/server.key" --log "$run/files.log" --port-file "$run/files.ports" &
pids+=($!)
wait_for "$run/files.ports" "the file server"
files_port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["https"])' "$run/files.ports")

# The service answers with the sample components, each at its URL on the file
# host; for the windows they come slowly enough to watch the progress.
faults=""
((window)) && faults="m/rate=60000/"
python3 - "$components/components.json" "$files_host" "$faults" >"$run/answers.json" <<'PY'
import json, sys
sample = json.load(open(sys.argv[1]))
comps = [{"type": c["type"], "name": c["name"], "url": "https://%s/%s%s" % (sys.argv[2], sys.argv[3], c["file"]),
          "size": c["size"], "md5": c["md5"], "version": c["version"]} for c in sample["components"]]
print(json.dumps({"answers": [{"json": {"code": 0, "data": {"version": sample["version"], "components": comps}}}]}))
PY
python3 tools/component_service/component_service.py --cert "$run/pki/server.pem" --key "$run/pki/server.key" \
  --script "$run/answers.json" --log "$run/service.log" >"$run/service.out" &
pids+=($!)
wait_for "$run/service.out" "the component service"
service_port=$(sed -n 's/^port //p' "$run/service.out")
note "component service  https://$service_host  -> 127.0.0.1:$service_port"
note "archives           https://$files_host    -> 127.0.0.1:$files_port (byte ranges)"

step "Emulated machine ($machine)"
installed_before=0
if [ -d "$machine" ]; then
  if "$bin/regtool" --machine "$machine" get 'HKLM\SOFTWARE\Morvane\Kelvars\Kelvars' Version >/dev/null 2>&1; then
    installed_before=1
  fi
  note "kept from an earlier run (tools/demo.sh --fresh starts over)"
else
  "$bin/regtool" --machine "$machine" dump >/dev/null  # a new machine is made on first use
  # The installer does not make the folder of its log; an earlier run would have.
  mkdir -p "$machine/drives/C/Users/user/AppData/Local/Temp/Kelvars"
  note "fresh"
fi
# Today's ports in the name table, the test CA trusted, URLs the store opens recorded.
python3 - "$machine/machine.json" "$run/pki/ca.pem" "$service_port" "$files_port" \
  "$service_host" "$service_test_host" "$files_host" "$report_endpoint" <<'PY'
import json, sys
path, ca, service, files, h1, h2, h3, report = sys.argv[1:]
d = json.load(open(path))
d["network"] = {"ca_file": ca, "hosts": {h1 + ":443": "127.0.0.1:" + service, h2 + ":443": "127.0.0.1:" + service,
                                         h3 + ":443": "127.0.0.1:" + files, report: "127.0.0.1:1"}}
d["shell"] = {"browser": "record"}
# What wmic answers on this machine, unless someone described it otherwise.
d.setdefault("wmic", {"Win32_ComputerSystem": {"HypervisorPresent": False},
                      "Win32_BaseBoard": {"Manufacturer": "Kelvars-Demo-Boards"}})
json.dump(d, open(path, "w"), indent=2)
PY

step "Installer copy for one app and channel"
config='{"channel_id":3107,"build_id":12,"app_type":1,"install_priority":0,"app_id":"com.kelvars.sample","display_name":"Kelvars Sample","extra_info":{"apk_channel":"demo"},"report_info":{"source":"demo"}}'
"$bin/make_installer_copy" "$bin/VederozIrorurivo.exe" "$run/VederozIrorurivo.exe" "$config"
note "$run/VederozIrorurivo.exe carries $config"

log=$machine/drives/C/Users/user/AppData/Local/Temp/Kelvars/kelvars_install.log
store_records=$machine/records/VorovurUrive.exe.jsonl
records_before=0
[ -f "$store_records" ] && records_before=$(wc -l <"$store_records")
log_before=0
[ -f "$log" ] && log_before=$(wc -c <"$log")
calls=$machine/calls.log
calls_before=0
[ -f "$calls" ] && calls_before=$(wc -c <"$calls")

# The machine's windows go to X display $1.
use_display() {
  python3 - "$machine/machine.json" "$1" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d.setdefault("ui", {})["display"] = sys.argv[2]
json.dump(d, open(sys.argv[1], "w"), indent=2)
PY
}

start=$(date +%s%N)
start_ms=$((start / 1000000))
status=0
if ((window)) && [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  use_display "$DISPLAY"
  step "Run: VederozIrorurivo.exe on your display $DISPLAY"
  note "click through the window; the demo goes on when the installer ends"
  KELVARS_MACHINE=$machine "$run/VederozIrorurivo.exe" || status=$?
elif ((window)); then
  step "X server of the demo's own (no display here)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$run/xvfb.display" 2>"$run/xvfb.log" &
  pids+=($!)
  wait_for "$run/xvfb.display" "Xvfb"
  export DISPLAY=":$(head -n 1 "$run/xvfb.display")"
  use_display "$DISPLAY"
  note "Xvfb on $DISPLAY"
  # A real window manager, as a desktop has one, with settings of the demo's
  # own (tools/window_manager) and a home of its own: the host's do not matter.
  wm_home=$run/window-manager
  rm -rf "$wm_home" "$run/wm.ready"
  mkdir -p "$wm_home"
  env -u DBUS_SESSION_BUS_ADDRESS HOME="$wm_home" XDG_CONFIG_HOME="$wm_home/config" XDG_CONFIG_DIRS="$wm_home/config" \
    XDG_CACHE_HOME="$wm_home/cache" XDG_DATA_HOME="$wm_home/data" \
    openbox --sm-disable --config-file "$repo/tools/window_manager/openbox-rc.xml" \
    --startup "sh -c 'echo ready >\"\$0\"' '$run/wm.ready'" >"$run/openbox.log" 2>&1 &
  pids+=($!)
  wait_for "$run/wm.ready" "the window manager"
  note "Openbox manages $DISPLAY"
  step "Run: VederozIrorurivo.exe, clicked through with xdotool"
  python3 tools/demo_window.py --machine "$machine" --installer "$run/VederozIrorurivo.exe" \
    --pictures "$pictures" --x-snapshot "$bin/x_snapshot" || status=$?
  note "a picture of each card: $pictures"
elif ((installed_before)); then
  step "Run: VederozIrorurivo.exe /S (the runtime is installed already)"
  KELVARS_MACHINE=$machine "$run/VederozIrorurivo.exe" /S || status=$?
else
  step "Run: VederozIrorurivo.exe /S"
  KELVARS_MACHINE=$machine "$run/VederozIrorurivo.exe" /S || status=$?
fi
ms=$((($(date +%s%N) - start) / 1000000))
note "exit code $status after $((ms / 1000)).$(printf '%03d' $((ms % 1000))) s"

step "Installer log (this run)"
tail -c +"$((log_before + 1))" "$log" | sed 's/^/   /'

events() {
  step "Usage events kept in the analytics client's store"
  python3 - "$machine/drives/C/Users/user/AppData/Roaming/Morvane/Kelvars/db" <<'PY'
import collections, glob, sqlite3, sys
counts = collections.Counter()
for db in sorted(glob.glob(sys.argv[1] + "/kc_*.db")):
    for (code,) in sqlite3.connect(db).execute("SELECT event_code FROM kestor_events"):
        counts[code] += 1
for code, n in sorted(counts.items()):
    print("   %-14s %d" % (code, n))
if not counts:
    print("   (none)")
PY
}

# The probes run wmic on threads of their own; the "env_status" event carries
# their answers (-1 and an empty maker when wmic could not be run).
probes() {
  step "Virtualisation and board probes (wmic)"
  tail -c +"$((calls_before + 1))" "$calls" 2>/dev/null | grep -E '^[0-9]+ WMIC\.exe ' | sed -E 's/^([0-9]+) /   ran (pid \1): /' ||
    note "wmic did not run (is $machine/drives/C/Windows/System32/wbem/WMIC.exe there?)"
  python3 - "$machine/drives/C/Users/user/AppData/Roaming/Morvane/Kelvars/db" "$start_ms" <<'PY'
import glob, json, sqlite3, sys
latest = None
for db in sorted(glob.glob(sys.argv[1] + "/kc_*.db")):
    for (content,) in sqlite3.connect(db).execute(
            "SELECT event_content FROM kestor_events WHERE event_code = 'env_status' ORDER BY id"):
        fields = json.loads(content)
        if int(fields.get("event_time", "0")) >= int(sys.argv[2]):
            latest = fields
if latest is None:
    print("   this run recorded no env_status event (it ended before the probes did)")
    sys.exit(0)
print("   env_status: hyperv_state=%s vt_support=%s vt_state=%s base_board_vendor=%r" % (
    latest.get("hyperv_state"), latest.get("vt_support"), latest.get("vt_state"), latest.get("base_board_vendor")))
if latest.get("hyperv_state") == "-1" or not latest.get("base_board_vendor"):
    print("   the probes did NOT answer: the hypervisor state is -1 or the board maker is empty")
else:
    print("   the probes answered")
PY
}

reg() { "$bin/regtool" --machine "$machine" get "$1" 2>/dev/null | python3 -c '
import json, sys
values = json.load(sys.stdin)
for name, v in values.items():
    shown = v.get("text", v.get("number", v.get("hex", "")))
    print("   %-26s %s" % (name or "(default)", shown))' || note "(none)"; }

if ((installed_before)); then
  step "What happened"
  requests=0
  [ -f "$run/service.log" ] && requests=$(wc -l <"$run/service.log")
  downloads=$(grep -c '"event": "request"' "$run/files.log" 2>/dev/null || true)
  records_after=0
  [ -f "$store_records" ] && records_after=$(wc -l <"$store_records")
  note "component list requests: $requests, archive requests: ${downloads:-0}, store starts: $((records_after - records_before))"
  note "the runtime was installed already: the headless installer reported its start and did nothing else"
  probes
  events
  exit 0
fi

step "Registry: HKLM\\SOFTWARE\\Morvane\\Kelvars"
reg 'HKLM\SOFTWARE\Morvane\Kelvars'
step "Registry: component versions"
for sub in Kelvars Image Applet; do
  printf '   %s\n' "$sub"
  reg "HKLM\\SOFTWARE\\Morvane\\Kelvars\\$sub" | sed 's/^/  /'
done
step "Registry: store settings"
reg 'HKLM\SOFTWARE\Morvane\Kelvars\Settings\VorovurUrive'
step "Registry: uninstall entry"
reg 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kelvars'
step "Registry: URL protocol class kelvars://"
reg 'HKCR\Kelvars'
reg 'HKCR\Kelvars\shell\open\command'

step "Installed folders"
for dir in "drives/C/Program Files/Morvane/Kelvars" "drives/C/KelvarsData/Component"; do
  [ -d "$machine/$dir" ] || continue
  note "${dir#drives/}:"
  (cd "$machine/$dir" && find . -mindepth 1 | sort | sed 's|^\./|     |')
done
note "archives kept in %TEMP%\\Kelvars: $(cd "$machine/drives/C/Users/user/AppData/Local/Temp/Kelvars" && ls -- *.7z | tr '\n' ' ')"

step "Downloads (file server)"
python3 - "$run/files.log" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("event") == "request":
        print("   %-4s /%-22s %-22s %s" % (e["method"], e["name"], e.get("range") or "(whole file)", e.get("status")))
PY

step "The store's command line"
# The store is started without waiting: give it a moment to record.
for _ in $(seq 1 100); do
  [ -f "$store_records" ] && [ "$(wc -l <"$store_records")" -gt "$records_before" ] && break
  sleep 0.05
done
if [ -f "$store_records" ] && [ "$(wc -l <"$store_records")" -gt "$records_before" ]; then
  tail -n 1 "$store_records" | python3 -c 'import json,sys; r=json.load(sys.stdin); print("   " + r["image"]); print("   " + r["command_line"])'
else
  note "the store was not started"
fi
probes
events
((window)) || printf '\nRun tools/demo.sh again to see the installed-already path.\n'
