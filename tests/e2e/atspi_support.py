"""What the tests that drive the window over AT-SPI share (tests/e2e/under_atspi.sh runs them):
the event loop, the accessible tree, the simulated modules and the keyboard and mouse."""
import subprocess
import time

import pyatspi
from gi.repository import GLib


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


def labelled_by(node):
    """The names of the labels that label `node`."""
    return [target.name
            for relation in node.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]


def start_sim(sim_binary, *args):
    """A simulated module (unpaced) and the path of its port."""
    sim = subprocess.Popen([sim_binary, "--no-pace", *args], stdout=subprocess.PIPE, text=True)
    return sim, sim.stdout.readline().strip()


def find_app(name, seconds=20):
    """The application named `name` on the accessibility bus, once it is there, or None."""
    found = []

    def look():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            candidate = desktop.getChildAtIndex(i)
            if candidate is not None and candidate.name == name:
                found.append(candidate)
                return True
        return False

    return found[0] if pump(seconds, look) else None


def centre(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def click(node):
    x, y = centre(node)
    xdotool("mousemove", str(x), str(y), "click", "1")


def pick_last(device_field, path, gone=None):
    """Picks the device list's last entry (the one simulator's port: simulators follow the
    system's ports) with the keyboard, as a keyboard user can: open, End, Return. Waits until
    `path` is listed and the port `gone` no longer is; False where that never came."""
    def listed(entry):
        return any(node.name == entry for node in descendants(device_field))

    if not pump(20, lambda: listed(path) and (gone is None or not listed(gone))):
        return False
    click(device_field)
    pump(0.3)
    xdotool("key", "alt+Down")
    pump(0.5)
    xdotool("key", "End")
    pump(0.2)
    xdotool("key", "Return")
    return True
