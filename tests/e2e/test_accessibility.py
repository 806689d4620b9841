#!/usr/bin/python3
"""The window as a screen reader sees it, through AT-SPI (tests/e2e/under_atspi.sh runs this
inside a private D-Bus session with its own accessibility bus and X server).

Starts a simulated module that never answers and the tool, later one that answers, then:
- the accessible tree: no description carries markup, each value label is labelled by its
  caption ("波特率：") and named by its own text, the message line is a notification;
- a failed connect, a connect and two saves, driven with the keyboard and mouse (xdotool):
  each is announced by notification events named by its message, also a message with the
  same text as the one before; the line emptied by its timer announces nothing;
- a module that stops answering, then one that answers: the status field (a notification too)
  announces each once, though every poll writes it.
Usage: test_accessibility.py TK4D9P_BINARY TK4D9P_SIM_BINARY
"""
import os
import subprocess
import sys
import time

import pyatspi

import atspi_support
from atspi_support import descendants, labelled_by, pump, xdotool

tool_binary, sim_binary = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


def start_sim(*args):
    return atspi_support.start_sim(sim_binary, *args)


# The message line's "showing" events, each with the line's text as it is when the event is
# read. Qt 6.4's bridge may send such an event more than once, so a message is announced by
# one or more events; what counts is that each message, after a quiet line, gets an event that
# carries its text.
notifications = []
# The status field's, apart: it is a notification too, announced when polls start failing and
# when they succeed again. Each as (name, description) when the event is read.
status_announcements = []


def is_status_field(node):
    return "状态：" in labelled_by(node)


def on_showing(event):
    if event.detail1 == 1 and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
        if is_status_field(event.source):
            # A screen reader reads it by its caption and its description.
            status_announcements.append((event.source.name, event.source.description))
        else:
            notifications.append(event.source.name)


pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")

# Changes of the message line's description, and of the device list's entries (each is read out
# by a screen reader on the focused field): counted to show that the emptied line and an
# unchanged device list raise none.
line_descriptions = []
list_changes = []


def on_description(event):
    if event.source.getRole() == pyatspi.ROLE_NOTIFICATION and not is_status_field(event.source):
        line_descriptions.append(event.source.description)


def in_device_field(node):
    while node is not None:
        if node.getRole() == pyatspi.ROLE_COMBO_BOX:
            return True
        node = node.parent
    return False


def on_list_event(event):
    if in_device_field(event.source):
        list_changes.append(f"{event.type} {event.source.getRoleName()}")


pyatspi.Registry.registerEventListener(on_description,
                                       "object:property-change:accessible-description")
pyatspi.Registry.registerEventListener(on_list_event, "object:children-changed",
                                       "object:text-changed", "object:property-change",
                                       "object:selection-changed", "object:active-descendant-changed")

silent, silent_path = start_sim("--drop", "1")
good = None
environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
tool = subprocess.Popen([tool_binary], env=environment)
try:
    app = atspi_support.find_app("tk4d9p")
    if app is None:
        raise SystemExit("the tool did not appear on the accessibility bus")
    # The device list's first refill, two seconds after the window opens.
    pump(3)

    nodes = list(descendants(app))
    by_name = {node.name: node for node in nodes}
    for node in nodes:
        check("<" not in node.description and ">" not in node.description,
              f"{node.getRoleName()} {node.name!r}: description with markup {node.description!r}")
    # Each value is labelled by its caption and named by its own text, so that reading the row
    # (caption, then value, as a screen reader's flat review does) says the caption once.
    for caption in ("状态：", "波特率："):
        values = [node for node in nodes if caption in labelled_by(node)]
        check([node.name for node in values] == ["未连接"],
              f"the labels labelled by {caption!r} are {[node.name for node in values]}")
        check(not [node for node in nodes if caption in node.name and node.name != caption],
              f"{caption!r} is in the name of a label other than the caption")
    announcing = [n for n in nodes if n.getRole() == pyatspi.ROLE_NOTIFICATION]
    check(len(announcing) == 2 and sum(map(is_status_field, announcing)) == 1,
          f"the notifications in the window are {[n.name for n in announcing]},"
          " not the message line and the status")

    device_field = next(n for n in nodes if n.getRole() == pyatspi.ROLE_COMBO_BOX)
    save = next(n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "保存")

    def pick_last(path, gone=None):
        check(atspi_support.pick_last(device_field, path, gone), f"{path} never listed alone")

    def settle():
        """Waits until no notification has come for a second (the events of the message before
        come late on a loaded machine), so that what follows an action is that action's."""
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            count = len(notifications)
            pump(1.0)
            if len(notifications) == count:
                return

    def announced(action, what, matches):
        """Runs `action` once the line is quiet; returns the first notification it raised that
        `matches`, or None."""
        settle()
        start = len(notifications)
        action()
        found = pump(20, lambda: any(matches(name) for name in notifications[start:]))
        check(found, f"{what}: not announced (got {notifications[start:]})")
        return next((name for name in notifications[start:] if matches(name)), None)

    failed = announced(lambda: pick_last(silent_path), "failed connect",
                       lambda name: name.startswith(silent_path + "（4800 波特）："))
    # Its headline is read once: the line's description holds only the advice after it.
    line = next(n for n in descendants(app)
                if n.getRole() == pyatspi.ROLE_NOTIFICATION and not is_status_field(n))
    check(line.name and line.name not in line.description,
          f"the headline {line.name!r} is in the description {line.description!r} too")

    # The answering module's port is the only simulator's, so the last entry.
    silent.terminate()
    silent.wait(10)
    good, good_path = start_sim()
    connected = announced(lambda: pick_last(good_path, gone=silent_path), "connect",
                          lambda name: name == "Success.")
    # An entry's path is its name and nowhere in its description.
    for entry in descendants(device_field):
        if entry.getRole() in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_MENU_ITEM) and entry.name:
            check(entry.name not in entry.description,
                  f"entry {entry.name!r}: the path again in its description {entry.description!r}")
    # The list's refills after the pick find it unchanged (two of them: 2 s apart) and leave it.
    changes_from = len(list_changes)
    pump(4.5)
    check(len(list_changes) == changes_from,
          f"an unchanged device list changed its entries: {list_changes[changes_from:]}")
    rates = [node.name for node in descendants(app) if "波特率：" in labelled_by(node)]
    check(len(rates) == 1 and rates[0].isdigit(),
          f"the rate's label is named {rates}, not by the rate, after the connect")

    def click_save():
        atspi_support.click(save)

    # Two saves: the same text as the connect's, announced each time.
    for n in (1, 2):
        announced(click_save, f"save {n}", lambda name: name == "Success.")

    # Enter on the focused save button presses it, as Space does.
    def enter_on_save():
        check(save.queryComponent().grabFocus(), "the save button took no focus")
        pump(0.3)
        xdotool("key", "Return")

    announced(enter_on_save, "save by Enter", lambda name: name == "Success.")

    # The line emptied by the one-second timer (five to six seconds on) is no message.
    settle()
    quiet_from = len(notifications)
    pump(7)
    check(len(notifications) == quiet_from,
          f"announced without a message: {notifications[quiet_from:]}")
    # Empty now: the timer's further ticks leave its description alone.
    descriptions_from = len(line_descriptions)
    pump(3)
    check(len(line_descriptions) == descriptions_from,
          f"the empty line changed its description: {line_descriptions[descriptions_from:]}")
    print("announced:", failed, connected, "Success.", "Success.", "Success.", flush=True)

    # The module answered every poll so far: the status field said nothing. Once it stops
    # answering, the field is announced once, though every poll (twice a second) writes it;
    # a module that answers again, once more.
    check(status_announcements == [], f"the status field announced {status_announcements}")
    good.terminate()
    good.wait(10)
    check(pump(20, lambda: status_announcements),
          "the status field did not announce that the module stopped answering")
    pump(4)
    check(status_announcements == [("NOT SUPPORT", "NOT SUPPORT")],
          f"a module that stopped answering: the status field announced {status_announcements}")
    del status_announcements[:]
    good, again_path = start_sim()
    announced(lambda: pick_last(again_path, gone=good_path), "connect again",
              lambda name: name == "Success.")
    check(pump(20, lambda: status_announcements),
          "the status field did not announce the module's answering again")
    pump(4)
    check(status_announcements == [("", "")],
          f"a module that answers again: the status field announced {status_announcements}")
    print("status announced:", status_announcements, flush=True)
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
