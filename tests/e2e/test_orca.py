#!/usr/bin/python3
"""What the Orca screen reader says of the window, read from Orca's debug log
(tests/e2e/under_atspi.sh runs this with tests/e2e/with_orca.sh, which starts Orca).

Starts a simulated module and the tool, then, with the keyboard and mouse (xdotool):
- connects COUNT times (10 unless given): Orca says "Success." once after each, and after the
  pick says the field's path once as its value;
- reads the window with Orca's flat review: each caption once, the channel rows by name;
- stops the module, then picks another: Orca says the status field once when the module stops
  answering ("状态：", then "NOT SUPPORT") and once when one answers again.
Prints how many connects Orca announced. Usage: test_orca.py TK4D9P TK4D9P_SIM [COUNT]
"""
import os
import re
import subprocess
import sys

import pyatspi

import atspi_support
from atspi_support import descendants, pump, xdotool

tool_binary, sim_binary = sys.argv[1], sys.argv[2]
count = int(sys.argv[3]) if len(sys.argv) > 3 else 10
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


class OrcaSpeech:
    """What Orca said since the last mark(), as its debug log has it (one utterance a line)."""
    utterance = re.compile(r"SPEECH OUTPUT: '(.*)'\s*[\[{]")

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def mark(self):
        self.offset = os.path.getsize(self.path)

    def said(self):
        with open(self.path, encoding="utf-8", errors="replace") as log:
            log.seek(self.offset)
            return [m.group(1) for m in map(self.utterance.search, log) if m]

    def wait_for(self, words, seconds=20):
        return pump(seconds, lambda: words in self.said())


speech = OrcaSpeech(os.environ["ORCA_LOG"])
sims = []


def start_sim():
    sim, path = atspi_support.start_sim(sim_binary)
    sims.append(sim)
    return sim, path


sim, path = start_sim()
tool = subprocess.Popen([tool_binary], env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
try:
    app = atspi_support.find_app("tk4d9p")
    if app is None:
        raise SystemExit("the tool did not appear on the accessibility bus")
    device_field = next(n for n in descendants(app) if n.getRole() == pyatspi.ROLE_COMBO_BOX)

    announced = 0
    for n in range(1, count + 1):
        speech.mark()
        check(atspi_support.pick_last(device_field, path), f"{path} never listed")
        heard = speech.wait_for("notification Success.")
        announced += heard
        # Quiet again (the refresh's second half, the first polls) before the next pick.
        pump(1.5)
        said = speech.said()
        check(said.count("notification Success.") == 1,
              f"connect {n}: 'Success.' said {said.count('notification Success.')} times: {said}")
        # After the Return that picks, the field is read with its value once.
        after_pick = said[said.index("return ") + 1:] if "return " in said else said
        check(after_pick.count(path + ".") == 1,
              f"connect {n}: the path said {after_pick.count(path + '.')} times as the value")
    print(f"Orca announced {announced} of {count} connects", flush=True)
    check(announced == count, f"Orca announced {announced} of {count} connects")

    # Flat review (the desktop keypad layout): to the top line, then every line down.
    for _ in range(12):
        xdotool("key", "KP_Home")
    pump(1)
    speech.mark()
    for key in ["KP_Up"] + ["KP_Page_Up"] * 14:
        xdotool("key", key)
        pump(0.6)
    lines = speech.said()
    print("flat review:", lines, flush=True)
    for caption in ("状态：", "波特率："):
        check(sum(line.count(caption) for line in lines) == 1,
              f"flat review reads {caption!r} other than once: {lines}")
    for row in ("输入通道1:", "输出通道1:"):
        check(any(line.startswith(row) for line in lines), f"no line reads {row!r}: {lines}")

    # The module stops answering: said once, though every poll (twice a second) writes it.
    speech.mark()
    sim.terminate()
    sim.wait(10)
    check(speech.wait_for("NOT SUPPORT."), f"not said that the module stopped answering:"
          f" {speech.said()}")
    pump(4)
    said = speech.said()
    check(said.count("notification 状态：") == 1 and said.count("NOT SUPPORT.") == 1,
          f"a module that stopped answering: {said}")
    # Another module that answers: the status is said once more.
    speech.mark()
    gone = path
    sim, path = start_sim()
    check(atspi_support.pick_last(device_field, path, gone=gone), f"{path} never listed alone")
    check(speech.wait_for("notification Success."), "the connect to another module not said")
    pump(4)
    said = speech.said()
    check(said.count("notification 状态：") == 1, f"a module that answers again: {said}")
finally:
    tool.terminate()
    tool.wait(10)
    for running in sims:
        if running.poll() is None:
            running.terminate()
            running.wait(10)

if failures:
    print(f"0 passed, {len(failures)} failed")
    sys.exit(1)
print("orca: 1 passed, 0 failed")
