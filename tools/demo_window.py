#!/usr/bin/env python3
"""Clicks through the installer's windows on an X display the way a person
would (xdotool: real mouse clicks at the places where the windows show their
controls, real key strokes) and saves a picture of each card.

usage: demo_window.py --machine M --installer EXE --pictures DIR

DISPLAY names the X display. The store-replacement announcement (install
mode 1) is shown first and closed, so nothing is installed then; then the
normal window: the terms ticked, the custom panel opened, a folder typed into
the folder picker, the installation watched, the complete button clicked.
"""
import argparse
import glob
import json
import os
import subprocess
import sys
import time

MAIN = "kelvars_install"
PICKER = "folder_picker"
ANNOUNCEMENT = "kelvar_install_update_announcement"


def state(machine, pid, window_class):
    try:
        with open(os.path.join(machine, "ui", "%d-%s.json" % (pid, window_class))) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def wait(what, condition, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    sys.exit("demo: %s did not happen" % what)


def xdotool(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], check=True, capture_output=True,
                          text=True).stdout.strip()


class Window:
    def __init__(self, machine, pid, window_class):
        self.machine, self.pid, self.cls = machine, pid, window_class
        self.state()  # published already
        self.xid = wait("the %s window on the screen" % window_class, self.on_screen)

    def on_screen(self):
        try:
            found = xdotool("search", "--onlyvisible", "--pid", self.pid, "--class", self.cls).split()
        except subprocess.CalledProcessError:
            return None
        return found[-1] if found else None

    def state(self, condition=lambda s: True, what="its state"):
        return wait("%s of %s" % (what, self.cls),
                    lambda: (lambda s: s if s and s.get("state") == "open" and condition(s) else None)(
                        state(self.machine, self.pid, self.cls)))

    def click(self, control):
        left, top, right, bottom = self.state()["controls"][control]["rect"]
        xdotool("mousemove", "--window", self.xid, (left + right) // 2, (top + bottom) // 2, "click", "1")

    def press(self, control):
        left, top, right, bottom = self.state()["controls"][control]["rect"]
        xdotool("mousemove", "--window", self.xid, (left + right) // 2, (top + bottom) // 2, "mousedown", "1")
        self.state(lambda s: s["controls"][control]["pushed"], "%s pressed" % control)
        xdotool("mouseup", "1")

    def picture(self, path, x_snapshot):
        # The screen shows a state before the window publishes it.
        time.sleep(0.2)
        subprocess.run([x_snapshot, path, self.xid], check=True)
        print("   %s" % path)


def control(name, key, value):
    return lambda s: s["controls"][name][key] == value


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--machine", required=True)
    p.add_argument("--installer", required=True)
    p.add_argument("--pictures", required=True)
    p.add_argument("--x-snapshot", required=True)
    a = p.parse_args()
    os.makedirs(a.pictures, exist_ok=True)
    env = dict(os.environ, KELVARS_MACHINE=a.machine)
    shot = lambda w, name: w.picture(os.path.join(a.pictures, name), a.x_snapshot)

    # The announcement of install mode 1; closed as the system closes it, it installs nothing.
    announcement = subprocess.Popen([a.installer, "--mode", "1"], env=env)
    w = Window(a.machine, announcement.pid, ANNOUNCEMENT)
    shot(w, "6-store-replacement-announcement.png")
    with open(os.path.join(a.machine, "ui", "%d-%s.commands" % (announcement.pid, ANNOUNCEMENT)), "a") as f:
        f.write('{"close": true}\n')
    announcement.wait(timeout=30)

    installer = subprocess.Popen([a.installer], env=env)
    main = Window(a.machine, installer.pid, MAIN)
    shot(main, "1-start.png")
    main.click("authorize_option")
    main.state(control("install_btn", "enabled", True), "the install button enabled")
    main.click("expand_btn")
    main.state(lambda s: s["size"] == [664, 580], "the custom panel")

    main.click("browse_btn")
    picker = Window(a.machine, installer.pid, PICKER)
    # The keys wait until the press has reached the box: a window manager
    # looks at a click first, and keys meanwhile would overtake it.
    picker.press("picker_path_edit")
    xdotool("key", "End", "BackSpace", "BackSpace", "BackSpace")
    xdotool("type", "--delay", "20", "C:\\Games")
    picker.state(control("picker_path_edit", "text", "C:\\Games"), "the typed folder")
    shot(picker, "3-folder-picker.png")
    picker.click("picker_ok_btn")
    main.state(control("install_path_edit", "text", "C:\\Games\\Kelvars"), "the chosen folder")
    shot(main, "2-custom-panel.png")

    main.click("install_btn")
    main.state(lambda s: 20 <= s["controls"]["installing_progress"]["value"] < 100, "progress")
    shot(main, "4-installing.png")
    main.state(control("install_complete_card", "shown", True), "the complete card")
    shot(main, "5-complete.png")
    main.click("complete_btn")
    return installer.wait(timeout=60)


if __name__ == "__main__":
    sys.exit(main())
