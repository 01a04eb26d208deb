#!/usr/bin/env python3
"""The real program under the window managers of Debian's two big desktops, started by this script
inside run_in_session.sh's session: GNOME's mutter and KDE's KWin, each as a headless Wayland
compositor with XWayland, the program seeing both WAYLAND_DISPLAY and XWayland's DISPLAY as in a
desktop session. Each window manager runs on a session bus of its own; the program and the test
share run_in_session's, where the tray menu is. Checked from outside with xwininfo, xprop and the
tray menu: first starts with fresh profiles (the card must land in the corner every time, also
at scale 2), the stacking order after the card is activated while another window overlaps it,
the rectangle restored at the next start, the tray's Show / Hide, and the title bar's minimize
and close buttons. The numbers seen are printed to standard error.

Usage: window_managers_test.py PROGRAM ARTIFACT_FOLDER CASE   (CASE: one of the test classes below)
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import desktops_test as desktops
import program_test as e2e

MARGIN = 12
# Fresh profiles started one after another: the first-run placement must never miss.
FIRST_STARTS = 10
# The session command each window manager runs: it writes the display environment it was given
# and its own process id, and lives until the test ends it, which ends the window manager too.
HOLDER = """#!/bin/sh
{ env | grep -E '^(DISPLAY|XAUTHORITY|WAYLAND_DISPLAY)='; echo "HOLDER=$$"; } > "$0.env.part"
mv "$0.env.part" "$0.env"
exec sleep 3600
"""


def say(*words):
    print(*words, file=sys.stderr, flush=True)


class WindowManager:
    """A window manager with XWayland, on a session bus of its own, until the test class ends."""

    def __init__(self, name, command, width, height):
        self.folder = tempfile.mkdtemp(prefix=f"quillet-{name}-")
        holder = os.path.join(self.folder, "session")
        with open(holder, "w") as out:
            out.write(HOLDER)
        os.chmod(holder, 0o755)
        # XWayland listens under /tmp/.X11-unix, and refuses to start unless anyone may write there.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)
        self.log_path = os.path.join(self.folder, f"{name}.log")
        self.log = open(self.log_path, "w")
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS")}
        self.process = subprocess.Popen(["dbus-run-session", "--", *command(holder)], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT, env=environment)
        announced = e2e.wait_for(f"{name}'s session command", lambda: self.announced(holder + ".env"), timeout=60)
        self.environment = dict(line.split("=", 1) for line in announced.splitlines())
        self.size = (width, height)

    def announced(self, path):
        if self.process.poll() is not None:
            raise AssertionError(f"the window manager ended:\n{e2e.read_text(self.log_path)}")
        return e2e.read_text(path) if os.path.exists(path) else None

    def use(self, test, **more):
        """Points this process, and so the program and the X tools, at the window manager."""
        desktops.use_display(test, DISPLAY=self.environment["DISPLAY"],
                             WAYLAND_DISPLAY=self.environment["WAYLAND_DISPLAY"], **more)
        previous = os.environ.get("XAUTHORITY")
        test.addCleanup(lambda: os.environ.__setitem__("XAUTHORITY", previous) if previous is not None
                        else os.environ.pop("XAUTHORITY", None))
        if self.environment.get("XAUTHORITY"):
            os.environ["XAUTHORITY"] = self.environment["XAUTHORITY"]
        else:
            os.environ.pop("XAUTHORITY", None)

    def stop(self):
        try:
            os.kill(int(self.environment["HOLDER"]), signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def mutter(holder, width=1920, height=1080):
    return ["mutter", "--wayland", "--headless", "--virtual-monitor", f"{width}x{height}",
            f"--wayland-display=quillet-mutter-{os.getpid()}", "--", holder]


def kwin_binary():
    """A plain copy of kwin_wayland: Debian gives the installed file a capability, and a sandbox that
    refuses such files refuses to run it."""
    folder = tempfile.mkdtemp(prefix="quillet-kwin-binary-")
    copy = os.path.join(folder, "kwin_wayland")
    shutil.copyfile(shutil.which("kwin_wayland"), copy)
    os.chmod(copy, 0o755)
    return copy


def root_property(name):
    return e2e.run("xprop", "-root", name)


def stacking():
    """The managed windows from bottom to top, as the window manager keeps them."""
    return [int(window, 16) for window in re.findall(r"0x[0-9a-f]+", root_property("_NET_CLIENT_LIST_STACKING"))]


def active_window():
    found = re.search(r"window id # (0x[0-9a-f]+)", root_property("_NET_ACTIVE_WINDOW"))
    return int(found.group(1), 16) if found else 0


def settled_geometry(window, quiet=1.0, timeout=e2e.PATIENCE):
    """The window's rectangle once it has stayed the same for quiet seconds."""
    deadline = time.monotonic() + timeout
    last = e2e.geometry(window)
    since = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = e2e.geometry(window)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return now
    raise AssertionError(f"the window never settled; last at {last}")


OVERLAP = """
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
x, y, width, height = (int(value) for value in sys.argv[1:5])
window = Gtk.Window(title="Overlapping")
window.set_default_size(width, height)
window.move(x, y)
window.connect("destroy", Gtk.main_quit)
window.show_all()
window.move(x, y)
print("ready", flush=True)
Gtk.main()
"""


class UnderARealWindowManager(unittest.TestCase):
    """What a user sees of the card, the same under each window manager."""

    manager = None
    watched = None  # the program and card whose state a failure shows
    SCALE = 1
    STARTS = 3

    @classmethod
    def tearDownClass(cls):
        if cls.manager:
            cls.manager.stop()

    def setUp(self):
        self.manager.use(self, **({"GDK_SCALE": str(self.SCALE)} if self.SCALE != 1 else {}))
        width, height = self.manager.size
        side = 250 * self.SCALE
        margin = MARGIN * self.SCALE
        self.corner = (width - margin - side, height - margin - side, side, side)

    def start(self, profile, name):
        program = e2e.Program(profile, name)
        self.addCleanup(program.kill)
        return program

    def fresh_profile(self):
        profile = e2e.Profile()
        self.addCleanup(profile.remove)
        return profile

    def first_start(self, name):
        """A first start with a fresh profile: (profile, program, card, where the card settled)."""
        profile = self.fresh_profile()
        program = self.start(profile, name)
        card = program.card()
        # The page places the card once it has its first size; a card that missed the corner stays
        # where it landed, and is told after the wait.
        try:
            e2e.wait_for("the card in the corner", lambda: e2e.geometry(card) == self.corner, timeout=30)
        except AssertionError:
            pass
        return profile, program, card, settled_geometry(card)

    def test_first_starts_put_the_card_in_the_corner_every_time(self):
        seen = []
        for number in range(1, self.STARTS + 1):
            _, program, _, rectangle = self.first_start(f"first-start-{number}")
            seen.append(rectangle)
            say(f"{type(self).__name__} first start {number}: {rectangle}")
            self.assertEqual(program.end(signal.SIGTERM), 0, program.output())
        self.assertEqual(seen, [self.corner] * self.STARTS, f"every first start in the corner {self.corner}")

    def test_the_card_stays_below_when_activated_and_comes_back_where_it_was(self):
        profile, program, card, rectangle = self.first_start("below")
        self.assertEqual(rectangle, self.corner)
        e2e.wait_for("the card kept below", lambda: "_NET_WM_STATE_BELOW" in e2e.window_states(card))
        x, y, width, height = self.corner
        overlap = subprocess.Popen(["/usr/bin/python3", "-c", OVERLAP, str(x - 100), str(y - 100), str(width),
                                    str(height)], stdout=subprocess.PIPE, text=True,
                                   env={**os.environ, "GDK_BACKEND": "x11"})
        self.addCleanup(overlap.stdout.close)
        self.addCleanup(overlap.wait)
        self.addCleanup(overlap.terminate)
        self.assertEqual(overlap.stdout.readline().strip(), "ready")
        other = int(e2e.wait_for("the overlapping window", lambda: e2e.run(
            "xdotool", "search", "--onlyvisible", "--name", "^Overlapping$").split()[:1])[0])
        e2e.wait_for("the overlapping window managed", lambda: other in stacking())
        e2e.run("xdotool", "windowactivate", card)
        e2e.wait_for("the card active", lambda: active_window() == int(card), timeout=20)
        time.sleep(1)  # a window manager that raises the active window has done it by now
        order = stacking()
        say(f"{type(self).__name__} stacking after activating the card, bottom to top:",
            ["card" if window == int(card) else "overlapping" if window == other else hex(window)
             for window in order])
        self.assertLess(order.index(int(card)), order.index(other), "the card stays below the other window")
        self.assertIn("_NET_WM_STATE_BELOW", e2e.window_states(card))
        overlap.terminate()

        e2e.TrayMenu(program.process.pid).click("Quit")
        self.assertEqual(program.end(how=None), 0, program.output())
        again = self.start(profile, "below-again")
        card = again.card()
        restored = settled_geometry(card, quiet=3.0)
        say(f"{type(self).__name__} rectangle after a restart: {restored}")
        self.assertEqual(restored, self.corner)
        self.assertEqual(again.end(signal.SIGTERM), 0, again.output())

    def test_show_hide_from_the_tray_and_the_title_bar_buttons(self):
        try:
            self.tray_show_hide_and_the_title_bar_buttons()
        except AssertionError:
            if self.watched:
                program, card = self.watched
                say("states:", e2e.window_states(card).strip(), "active:", hex(active_window()), "geometry:",
                    e2e.geometry(card), "pointer:", e2e.run("xdotool", "getmouselocation").strip())
                say("the program's output:\n" + program.output())
            raise

    def tray_show_hide_and_the_title_bar_buttons(self):
        # A tray host shows the icon, so the card leaves the taskbar and its close button minimizes it.
        # The host comes after the card: with a host already on the bus, libayatana-appindicator
        # sometimes loses a race of its own and prints a GLib critical (about one start in
        # twenty-five; the program then offers the icon again, see GtkShellTest), which this test,
        # about the window manager, would report as a fault of the program.
        profile, program, card, rectangle = self.first_start("tray")
        self.watched = (program, card)
        self.assertEqual(rectangle, self.corner)
        host = desktops.Server(self, ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "tray_host.py")])
        e2e.wait_for("the tray host", lambda: "ready" in host.log())
        e2e.wait_for("the card off the taskbar", lambda: "_NET_WM_STATE_SKIP_TASKBAR" in e2e.window_states(card),
                     timeout=20)
        tray = e2e.TrayMenu(program.process.pid)
        # Shown and active, the toggle hides the card; one not active it brings forward first.
        if active_window() != int(card):
            tray.click("Show / Hide")
            e2e.wait_for("the card brought forward", lambda: active_window() == int(card), timeout=20)
        tray.click("Show / Hide")
        e2e.wait_for("the card hidden", lambda: not e2e.is_mapped(card), timeout=20)
        tray.click("Show / Hide")
        e2e.wait_for("the card shown", lambda: e2e.is_mapped(card), timeout=20)
        self.assertEqual(settled_geometry(card), self.corner, "the card comes back where it was")
        e2e.wait_for("always-on-bottom released", lambda: "_NET_WM_STATE_BELOW" not in e2e.window_states(card))

        # The title bar's minimize and close buttons both minimize the card; the tray brings it back.
        x, y, width, height = self.corner
        scale = self.SCALE
        for button, offset in (("minimize", 45), ("close", 21)):
            e2e.run("xdotool", "mousemove", str(x + width - offset * scale), str(y + 16 * scale), "click", "1")
            # Minimized, or hidden where the window manager minimizes no window off the taskbar (mutter).
            e2e.wait_for(f"the card minimized by its {button} button", lambda: not e2e.is_mapped(card) or
                         "_NET_WM_STATE_HIDDEN" in e2e.window_states(card), timeout=20)
            say(f"{type(self).__name__} after the {button} button:",
                "minimized" if "_NET_WM_STATE_HIDDEN" in e2e.window_states(card) else "hidden")
            tray.click("Show / Hide")
            e2e.wait_for("the card back from the tray", lambda: e2e.is_mapped(card) and
                         "_NET_WM_STATE_HIDDEN" not in e2e.window_states(card), timeout=20)
            self.assertEqual(settled_geometry(card), self.corner)
        tray.click("Quit")
        self.assertEqual(program.end(how=None), 0, program.output())
        self.assertEqual(desktops.card_record(profile), (width, height, x, y))


class Mutter(UnderARealWindowManager):
    STARTS = FIRST_STARTS

    @classmethod
    def setUpClass(cls):
        cls.manager = WindowManager("mutter", mutter, 1920, 1080)


class MutterScaleTwo(UnderARealWindowManager):
    SCALE = 2
    STARTS = 3

    @classmethod
    def setUpClass(cls):
        cls.manager = WindowManager("mutter", lambda holder: mutter(holder, 3840, 2160), 3840, 2160)


class KWin(UnderARealWindowManager):
    @classmethod
    def setUpClass(cls):
        binary = kwin_binary()
        cls.addClassCleanup(shutil.rmtree, os.path.dirname(binary), True)
        socket = f"quillet-kwin-{os.getpid()}"
        cls.manager = WindowManager("kwin", lambda holder: [
            binary, "--virtual", "--xwayland", "--width", "1920", "--height", "1080", "--socket", socket,
            "--no-lockscreen", "--no-global-shortcuts", "--exit-with-session", holder], 1920, 1080)


if __name__ == "__main__":
    e2e.PROGRAM, e2e.ARTIFACTS, case = sys.argv[1:4]
    os.makedirs(e2e.ARTIFACTS, exist_ok=True)
    unittest.main(argv=[sys.argv[0], case], verbosity=2)
