#!/usr/bin/python3
"""The window as a screen reader sees it, through AT-SPI (tests/e2e/under_atspi.sh runs this
inside a private D-Bus session with its own accessibility bus and X server).

Starts a simulated module that never answers and the tool, later one that answers, then:
- the accessible tree: no description carries markup, each value label is named with its
  caption ("波特率： 未连接") and related to it, the message line is a notification;
- a failed connect, a connect and two saves, driven with the keyboard and mouse (xdotool):
  each raises exactly one notification event whose name is the message, also a message with
  the same text as the one before.
Usage: test_accessibility.py TK4D9P_BINARY TK4D9P_SIM_BINARY
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

tool_binary, sim_binary = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


def pump(seconds, until=None):
    """Runs the GLib loop (AT-SPI events) for up to `seconds`, or until `until()` holds."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        if until is not None and until():
            return True
        time.sleep(0.02)
    return until() if until is not None else True


def descendants(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def start_sim(*args):
    sim = subprocess.Popen([sim_binary, "--no-pace", *args], stdout=subprocess.PIPE, text=True)
    return sim, sim.stdout.readline().strip()


# Announcements of the message line: its "showing" events, each with the line's text. Qt 6.4's
# bridge sends each such event twice within a millisecond; a repeat within kSameAnnouncement
# of the same text is the same announcement (Orca speaks it once too).
notifications = []
kSameAnnouncement = 0.1
last_event = (None, -1.0)


def on_showing(event):
    global last_event
    if event.detail1 != 1 or event.source.getRole() != pyatspi.ROLE_NOTIFICATION:
        return
    name, now = event.source.name, time.monotonic()
    if not (name == last_event[0] and now - last_event[1] < kSameAnnouncement):
        notifications.append(name)
    last_event = (name, now)


pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")

silent, silent_path = start_sim("--drop", "1")
good = None
environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
tool = subprocess.Popen([tool_binary], env=environment)
try:
    app = None

    def find_app():
        global app
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            candidate = desktop.getChildAtIndex(i)
            if candidate is not None and candidate.name == "tk4d9p":
                app = candidate
        return app is not None

    if not pump(20, find_app):
        raise SystemExit("the tool did not appear on the accessibility bus")
    # The device list's first refill, two seconds after the window opens.
    pump(3)

    nodes = list(descendants(app))
    by_name = {node.name: node for node in nodes}
    for node in nodes:
        check("<" not in node.description and ">" not in node.description,
              f"{node.getRoleName()} {node.name!r}: description with markup {node.description!r}")
    for caption, value in (("状态：", "状态： 未连接"), ("波特率：", "波特率： 未连接")):
        check(value in by_name, f"no label named {value!r}")
        if value in by_name:
            related = [target.name
                       for relation in by_name[value].getRelationSet()
                       if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                       for target in (relation.getTarget(i)
                                      for i in range(relation.getNTargets()))]
            check(caption in related, f"{value!r} is labelled by {related}, not {caption!r}")
    message_lines = [n for n in nodes if n.getRole() == pyatspi.ROLE_NOTIFICATION]
    check(len(message_lines) == 1, f"{len(message_lines)} notifications in the window")

    def centre(node):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x + box.width // 2, box.y + box.height // 2

    def xdotool(*args):
        subprocess.run(["xdotool", *args], check=True)

    device_field = next(n for n in nodes if n.getRole() == pyatspi.ROLE_COMBO_BOX)
    save = next(n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "保存")

    def listed(path):
        return any(node.name == path for node in descendants(device_field))

    def pick_last(path, gone=None):
        """Picks the device list's last entry (the one simulator's port: simulators follow the
        system's ports) with the keyboard, as a keyboard user can: open, End, Return. Waits
        until `path` is listed and the port `gone` no longer is."""
        check(pump(20, lambda: listed(path) and (gone is None or not listed(gone))),
              f"{path} never listed alone")
        x, y = centre(device_field)
        xdotool("mousemove", str(x), str(y), "click", "1")
        pump(0.3)
        xdotool("key", "alt+Down")
        pump(0.5)
        xdotool("key", "End")
        pump(0.2)
        xdotool("key", "Return")

    def expect_notification(count, what):
        check(pump(20, lambda: len(notifications) >= count),
              f"{what}: no notification (got {notifications})")

    pick_last(silent_path)
    expect_notification(1, "failed connect")
    check(bool(notifications) and silent_path in notifications[0],
          f"failed connect announced as {notifications[:1]}")

    # The answering module's port is the only simulator's, so the last entry.
    silent.terminate()
    silent.wait(10)
    good, good_path = start_sim()
    pick_last(good_path, gone=silent_path)
    expect_notification(2, "connect")
    check(notifications[1:2] == ["Success."], f"connect announced as {notifications[1:2]}")
    pump(0.5)
    names = {node.name for node in descendants(app)}
    check(any(name.startswith("波特率： ") and name[len("波特率： "):].isdigit() for name in names),
          "the rate's label is not named 波特率： <rate> after the connect")

    for n in (3, 4):
        x, y = centre(save)
        xdotool("mousemove", str(x), str(y), "click", "1")
        expect_notification(n, f"save {n - 2}")
    check(notifications[2:4] == ["Success.", "Success."], f"saves announced as {notifications[2:]}")
    pump(1)
    check(len(notifications) == 4, f"one event per message: {notifications}")
    print("notifications:", notifications, flush=True)
finally:
    tool.terminate()
    tool.wait(10)
    for sim in (silent, good):
        if sim is not None and sim.poll() is None:
            sim.terminate()
            sim.wait(10)

if failures:
    print(f"0 passed, {len(failures)} failed")
    sys.exit(1)
print("accessibility: 1 passed, 0 failed")
