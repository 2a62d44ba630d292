#!/usr/bin/env python3
"""The rounds of the installation benchmark (started by run.sh, which sets up
the servers): each round runs, one after the other, the installer on a fresh
machine, the tools on the same work, the installer with the archives already
there, the tools on that work, and the runs with nothing to do. Prints the
breakdown by step (medians of the rounds) and the ratios."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

KELVARS_TEMP = "drives/C/Users/user/AppData/Local/Temp/Kelvars"


def now_us():
    return time.time_ns() // 1000


def timed(cmd, env=None, stdout=subprocess.DEVNULL, check=True):
    """Runs a command under /usr/bin/time: (start us, end us, peak RSS KiB)."""
    peak_file = os.path.join(ARGS.shm, "peak")
    start = now_us()
    rc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file] + cmd, env=env, stdout=stdout,
                        stderr=subprocess.PIPE).returncode
    end = now_us()
    if check and rc != 0:
        sys.exit("failed (%d): %s" % (rc, " ".join(cmd)))
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    return start, end, peak


# ---- machines -------------------------------------------------------------

def make_machine(path, report="server", service="server"):
    """A fresh machine; `report` and `service` say where the report server's
    and the component service's names lead: "server", "closed" (a closed
    loopback port) or, for the report server, "unresolved" (not in the name
    table) or "stalls" (a server that accepts and never answers)."""
    shutil.rmtree(path, ignore_errors=True)
    subprocess.run([os.path.join(ARGS.bin, "regtool"), "--machine", path, "dump"], check=True,
                   stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(path, KELVARS_TEMP), exist_ok=True)
    set_network(path, report, service)


def set_network(path, report="server", service="server"):
    description = os.path.join(path, "machine.json")
    with open(description) as f:
        d = json.load(f)
    closed = "127.0.0.1:1"
    hosts = {
        ARGS.service[0] + ":443": closed if service == "closed" else "127.0.0.1:" + ARGS.service[1],
        ARGS.files[0] + ":443": "127.0.0.1:" + ARGS.files[1],
    }
    if report == "server":
        hosts[ARGS.report[0] + ":8081"] = "127.0.0.1:" + ARGS.report[1]
    elif report == "closed":
        hosts[ARGS.report[0] + ":8081"] = closed
    elif report == "stalls":
        hosts[ARGS.report[0] + ":8081"] = "127.0.0.1:" + ARGS.report_stall
    d["network"] = {"ca_file": ARGS.ca, "hosts": hosts}
    d["shell"] = {"browser": "record"}
    with open(description, "w") as f:
        json.dump(d, f, indent=2)


def run_installer(machine, name):
    """One headless run: its trace events, launch and end times and peak memory."""
    trace = os.path.join(ARGS.work, "trace." + name)
    if os.path.exists(trace):
        os.remove(trace)
    env = dict(os.environ, KELVARS_MACHINE=machine, KELVARS_TRACE=trace)
    start, end, peak = timed([ARGS.installer, "/S"], env=env)
    events = read_trace(trace)
    return {"launch": start, "end": end, "peak": peak, "events": events}


def read_trace(path):
    """The installer's own events: (us, text) in order; its children's are left out."""
    events, main = [], None
    with open(path, errors="replace") as f:
        for line in f:
            t, pid, text = (line.rstrip("\n").split(" ", 2) + [""])[:3]
            if main is None and text.startswith("start "):
                main = pid
            if pid == main:
                events.append((int(t), text.strip()))
    return events


def log_text(machine):
    with open(os.path.join(machine, KELVARS_TEMP, "kelvars_install.log"), errors="replace") as f:
        return f.read()


# ---- the installer's steps from its trace ----------------------------------

class Events:
    def __init__(self, run):
        self.run = run
        self.ev = run["events"]

    def find(self, what, start=0):
        for i in range(start, len(self.ev)):
            text = self.ev[i][1]
            if (what(text) if callable(what) else what in text):
                return i
        raise LookupError("no trace event %r after %d" % (what, start))

    def t(self, i):
        return self.ev[i][0]


def installer_steps(run):
    """Seconds per step, in order; "other" is what lies between the steps."""
    e = Events(run)
    steps = {}
    up = e.find("start-up done")
    steps["start-up"] = e.t(up) - run["launch"]
    listed = e.find("InstallMain: request compinfo success", up)
    steps["list request"] = e.t(listed) - e.t(up)
    for name in ARGS.names:
        begin = e.find("Download: start download " + name)
        done = e.find(lambda s: "Download: already download md5" in s or "Download: download success " + name in s,
                      begin)
        if "already download" in e.ev[done][1]:
            steps["MD5 " + name] = e.t(done) - e.t(begin)
        else:  # the downloader's last line ends its download, the MD5 check follows
            steps["download " + name] = e.t(done - 1) - e.t(begin)
            steps["MD5 " + name] = e.t(done) - e.t(done - 1)
    for name in ARGS.names:
        begin = e.find("InstallComps: start install " + name)
        unpacked = e.find("InstallComps: extract file success", begin)
        set_up = e.find("InstallComps: execute setup success", unpacked)
        steps["unpack " + name] = e.t(unpacked) - e.t(begin)
        steps["setup " + name] = e.t(set_up) - e.t(unpacked)
    registered = e.find("InstallMain: set registery2 success")
    launched = e.find(lambda s: s.startswith("run ") and "VorovurUrive.exe" in s, registered)
    steps["store launch"] = e.t(launched) - e.t(registered)
    steps["shut-down"] = run["end"] - e.t(launched)
    wall = run["end"] - run["launch"]
    steps["other (registry, gaps)"] = wall - sum(steps.values())
    steps["total"] = wall
    return {k: v / 1e6 for k, v in steps.items()}


def tail_after(run, mark):
    """Seconds from the last step (the trace event `mark`) to the process's end."""
    e = Events(run)
    return (run["end"] - e.t(e.find(mark))) / 1e6


# ---- the tools --------------------------------------------------------------

def tools_full(out):
    """curl for the list and each archive, md5sum, 7zz x: seconds per step, peak KiB."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    connect = ["--connect-to", "%s:443:127.0.0.1:%s" % tuple(ARGS.service),
               "--connect-to", "%s:443:127.0.0.1:%s" % tuple(ARGS.files)]
    curl = ["curl", "-sS", "--fail", "--cacert", BUNDLE] + connect
    steps, peak = {}, 0
    first = now_us()
    listing = os.path.join(out, "list.json")
    s, e, p = timed(curl + ["-H", "Content-Type: application/json", "-d", '{"guid":"0","scene":2,"supply_channel":3000}',
                            "-o", listing, "https://%s/v3/pcvmo_client_update" % ARGS.service[0]])
    steps["list request"], peak = e - s, max(peak, p)
    with open(listing) as f:
        md5s = {c["name"]: c["md5"].lower() for c in json.load(f)["data"]["components"]}
    for name in ARGS.names:
        archive = os.path.join(out, name + ".7z")
        s, e, p = timed(curl + ["-o", archive, "https://%s/%s.7z" % (ARGS.files[0], name)])
        steps["download " + name], peak = e - s, max(peak, p)
        s, e, p = md5_step(archive, md5s[name])
        steps["MD5 " + name], peak = e - s, max(peak, p)
        s, e, p = timed(["7zz", "x", "-y", "-bso0", "-bsp0", "-o" + os.path.join(out, name), archive])
        steps["unpack " + name], peak = e - s, max(peak, p)
    return finish(steps, first, peak)


def tools_there(out):
    """md5sum and bsdtar on the archives as they lie: seconds per step, peak KiB."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    steps, peak = {}, 0
    first = now_us()
    for name in ARGS.names:
        archive = os.path.join(ARGS.shm, "www", name + ".7z")
        s, e, p = md5_step(archive, None)
        steps["MD5 " + name], peak = e - s, max(peak, p)
    for name in ARGS.names:
        folder = os.path.join(out, name)
        os.makedirs(folder)
        s, e, p = timed(["bsdtar", "-xf", os.path.join(ARGS.shm, "www", name + ".7z"), "-C", folder])
        steps["unpack " + name], peak = e - s, max(peak, p)
    return finish(steps, first, peak)


def md5_step(archive, expected):
    out = os.path.join(ARGS.shm, "md5.out")
    with open(out, "w") as f:
        result = timed(["md5sum", archive], stdout=f)
    with open(out) as f:
        got = f.read().split()[0]
    if expected is not None and got != expected:
        sys.exit("MD5 mismatch for " + archive)
    return result


def finish(steps, first, peak):
    wall = now_us() - first
    steps["other (registry, gaps)"] = wall - sum(steps.values())
    steps["total"] = wall
    return {k: v / 1e6 for k, v in steps.items()}, peak


# ---- the rounds -------------------------------------------------------------

def one_round(n, results):
    machine = os.path.join(ARGS.shm, "machine")
    out = os.path.join(ARGS.shm, "out")

    # A fresh machine: download, check, unpack, set up, start the store.
    make_machine(machine)
    full = run_installer(machine, "install.%d" % n)
    log = log_text(machine)
    if "InstallMain: set registery2 success" not in log:
        sys.exit("the installation did not complete:\n" + log[-3000:])
    results["install"].append(installer_steps(full))
    results["install peak"].append(full["peak"])
    installed = subprocess.run(["du", "-sb", os.path.join(machine, "drives/C/KelvarsData/Component")],
                               capture_output=True, text=True).stdout.split()[0]
    steps, peak = tools_full(out)
    results["tools"].append(steps)
    results["tools peak"].append(peak)
    unpacked = subprocess.run(["du", "-sb", "--exclude=*.7z", "--exclude=list.json", out], capture_output=True,
                              text=True).stdout.split()[0]
    results["sizes"] = (installed, unpacked)

    # The archives already there: their MD5, the unpacking and the setup only.
    make_machine(machine)
    for name in ARGS.names:
        shutil.copy(os.path.join(ARGS.shm, "www", name + ".7z"), os.path.join(machine, KELVARS_TEMP))
    there = run_installer(machine, "there.%d" % n)
    if log_text(machine).count("already download md5") != 3:
        sys.exit("the archives were not reused")
    results["there"].append(installer_steps(there))
    steps, _ = tools_there(out)
    results["tools there"].append(steps)
    shutil.rmtree(out, ignore_errors=True)

    # The same with the report server's name unknown: its uploads wait out
    # their connect time-out, so nothing drains before the stop wait ends.
    make_machine(machine, report="unresolved")
    for name in ARGS.names:
        shutil.copy(os.path.join(ARGS.shm, "www", name + ".7z"), os.path.join(machine, KELVARS_TEMP))
    unresolved = run_installer(machine, "there-unresolved.%d" % n)
    results["there, report unresolved"].append(installer_steps(unresolved)["shut-down"])

    # The same with a report server that accepts and never answers: the stop
    # wait runs, then the uploads still running end at their own time-out.
    make_machine(machine, report="stalls")
    for name in ARGS.names:
        shutil.copy(os.path.join(ARGS.shm, "www", name + ".7z"), os.path.join(machine, KELVARS_TEMP))
    stalls = run_installer(machine, "there-stalls.%d" % n)
    results["there, report stalls"].append(installer_steps(stalls)["shut-down"])

    # Nothing to do: the product is installed (the machine of the run before),
    # with the report server there, its port closed, its name unknown, and
    # a report server that never answers.
    for report in ("server", "closed", "unresolved", "stalls"):
        set_network(machine, report=report)
        idle = run_installer(machine, "installed-%s.%d" % (report, n))
        results["installed, report " + report].append(tail_after(idle, "start-up done"))
    # Nothing to do: the component service cannot be reached.
    make_machine(machine, service="closed")
    idle = run_installer(machine, "unreachable.%d" % n)
    results["list service unreachable"].append(tail_after(idle, "InstallMain: request compinfo fail"))
    shutil.rmtree(machine, ignore_errors=True)


def median_table(title, mine, theirs, mine_name, their_name):
    print("\n%s (median of %d rounds, seconds)" % (title, len(mine)))
    print("%-28s %11s %11s %7s" % ("step", mine_name, their_name, "ratio"))
    keys = list(mine[0].keys())
    for k in theirs[0].keys():
        if k not in keys:
            keys.insert(len(keys) - 2, k)
    for k in keys:
        a = statistics.median(r[k] for r in mine) if k in mine[0] else None
        b = statistics.median(r[k] for r in theirs) if k in theirs[0] else None
        ratio = "%7.2f" % (a / b) if a is not None and b else "%7s" % ""
        print("%-28s %11s %11s %s" % (k, "%.3f" % a if a is not None else "-", "%.3f" % b if b is not None else "-",
                                      ratio))


def ratio_line(what, mine, theirs, goal):
    ratios = [m["total"] / t["total"] for m, t in zip(mine, theirs)]
    print("%s: median %.2f, spread %.2f-%.2f (rounds: %s)  %s" % (
        what, statistics.median(ratios), min(ratios), max(ratios), " ".join("%.2f" % r for r in ratios), goal))


def main():
    global ARGS, BUNDLE
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--shm", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--installer", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--names", nargs="+", required=True)
    parser.add_argument("--service", nargs=2, required=True)
    parser.add_argument("--files", nargs=2, required=True)
    parser.add_argument("--report", nargs=2, required=True)
    parser.add_argument("--report-stall", required=True, help="port of a report server that never answers")
    ARGS = parser.parse_args()
    BUNDLE = os.path.join(ARGS.work, "trusted-ca.pem")
    with open(BUNDLE, "w") as out:
        for part in ("/etc/ssl/certs/ca-certificates.crt", ARGS.ca):
            with open(part) as f:
                out.write(f.read())

    results = {k: [] for k in ("install", "install peak", "tools", "tools peak", "there", "tools there",
                               "there, report unresolved", "there, report stalls", "installed, report server",
                               "installed, report closed", "installed, report unresolved", "installed, report stalls",
                               "list service unreachable")}
    for n in range(1, ARGS.rounds + 1):
        print("round %d of %d..." % (n, ARGS.rounds), flush=True)
        one_round(n, results)

    total = sum(os.path.getsize(os.path.join(ARGS.shm, "www", n + ".7z")) for n in ARGS.names)
    median_table("Installation on a fresh machine", results["install"], results["tools"], "installer",
                 "curl+md5+7zz")
    median_table("Archives already there", results["there"], results["tools there"], "installer", "md5+bsdtar")
    installed, unpacked = results["sizes"]
    print("\narchives: %d, %.1f MiB; unpacked: installer %.1f MiB, tools %.1f MiB; %d processors" % (
        len(ARGS.names), total / 1048576, int(installed) / 1048576, int(unpacked) / 1048576, os.cpu_count()))
    ratio_line("installation / (curl + md5sum + 7zz x)", results["install"], results["tools"], "goal <= 1.0, aim 0.8")
    ratio_line("archives there / (md5sum + bsdtar)", results["there"], results["tools there"], "goal <= 1.2")
    # The full tools' run with bsdtar in place of 7zz x, from the same round's steps.
    with_bsdtar = [dict(t, total=t["total"] - sum(t["unpack " + n] for n in ARGS.names) +
                        sum(b["unpack " + n] for n in ARGS.names))
                   for t, b in zip(results["tools"], results["tools there"])]
    ratio_line("installation / (curl + md5sum + bsdtar)", results["install"], with_bsdtar, "")
    v = results["there, report unresolved"]
    print("shut-down with the report server's name unknown (archives there; the stop wait of 1000 ms runs): "
          "median %.3f s, spread %.3f-%.3f" % (statistics.median(v), min(v), max(v)))
    v = results["there, report stalls"]
    print("shut-down with a report server that never answers (archives there): "
          "median %.3f s, spread %.3f-%.3f" % (statistics.median(v), min(v), max(v)))
    print("nothing to do, from the last step to the end (goal <= 0.2 s unless a required wait runs):")
    for k in ("installed, report server", "installed, report closed", "installed, report unresolved",
              "installed, report stalls", "list service unreachable"):
        v = results[k]
        print("  %-30s median %.3f s, spread %.3f-%.3f" % (k, statistics.median(v), min(v), max(v)))
    print("peak memory (largest process, median): installer %.1f MiB, tools %.1f MiB" % (
        statistics.median(results["install peak"]) / 1024, statistics.median(results["tools peak"]) / 1024))
    print("traces of every run: %s/trace.*" % ARGS.work)


if __name__ == "__main__":
    main()
