#!/usr/bin/env python3
"""The real program on the desktops people have besides a bare X server at scale 1, each case in
display servers of its own that this script starts inside run_in_session.sh's session (whose
session bus and fresh profile folders it uses): a Wayland session with XWayland (weston,
headless), a Wayland session without any X server, an X screen of 3840 x 2160 at scale 2, and two
monitors side by side (Xorg's dummy driver). Checked from outside with xprop, xwininfo, xdotool,
the tray menu on the session bus and the placement file's bytes.

Usage: desktops_test.py PROGRAM ARTIFACT_FOLDER CASE   (CASE: one of the test classes below)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import program_test as e2e

WAYLAND_NOTICE = ("quillet: no X server in this Wayland session: the card cannot be placed or kept behind other "
                  "windows here")
# The page's first-run placement margin, 12 logical pixels.
MARGIN = 12
WM_STATE_REQUESTS = ""  # the wm_state_requests program


def placement_file(profile):
    return os.path.join(profile.folders["config"], "com.corvane.quillet", ".window-state.json")


def card_record(profile):
    """(width, height, x, y) of the card's record in the placement file."""
    with open(placement_file(profile)) as text:
        record = json.load(text)["main"]
    return (record["width"], record["height"], record["x"], record["y"])


def write_placement(profile, rectangle):
    """A placement file with the card's record at (width, height, x, y)."""
    width, height, x, y = rectangle
    os.makedirs(os.path.dirname(placement_file(profile)), exist_ok=True)
    with open(placement_file(profile), "w") as out:
        json.dump({"main": {"width": width, "height": height, "x": x, "y": y, "prev_x": x, "prev_y": y,
                            "maximized": False, "visible": True, "decorated": False, "fullscreen": False}}, out)


class Server:
    """A helper process the test starts (display server, compositor, stand-in tray host); its
    output goes to a log of its own, so that only the program's own standard error is checked for
    toolkit complaints. With display_pipe, an X server that announces its display number."""

    def __init__(self, test, command, environment=None, display_pipe=False):
        folder = tempfile.mkdtemp(prefix="quillet-server-")
        test.addCleanup(shutil.rmtree, folder, True)
        self.log_path = os.path.join(folder, "server.log")
        log = open(self.log_path, "w")
        test.addCleanup(log.close)
        read_end, write_end = os.pipe() if display_pipe else (None, None)
        if display_pipe:
            command = [*command, "-displayfd", str(write_end)]
        self.process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=environment,
                                        pass_fds=(write_end,) if display_pipe else ())
        test.addCleanup(self.stop)
        self.display = None
        if display_pipe:
            os.close(write_end)
            with os.fdopen(read_end) as announced:
                number = announced.readline().strip()
            if not number:
                raise AssertionError(f"{command[0]} did not start:\n{self.log()}")
            self.display = f":{number}"

    def log(self):
        return e2e.read_text(self.log_path)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def use_display(test, **variables):
    """Points this process (and so the program and the X tools) at the given displays; a value of
    None unsets the variable."""
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_SCALE"):
        previous = os.environ.get(name)
        test.addCleanup(lambda n=name, p=previous: os.environ.__setitem__(n, p) if p is not None
                        else os.environ.pop(n, None))
    for name, value in variables.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value


def start_xvfb(test, width, height):
    server = Server(test, ["Xvfb", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"], display_pipe=True)
    start_compositor(test, server.display)
    return server


def start_compositor(test, display):
    """xcompmgr, so that the card's transparent pixels are transparent in screenshots."""
    Server(test, ["xcompmgr"], environment={**os.environ, "DISPLAY": display})


def start_weston(test, *options):
    """weston with its own socket; answers (server, socket name)."""
    # XWayland listens under /tmp/.X11-unix, which exists only once some X server has made it.
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    socket = f"quillet-test-{os.getpid()}"
    server = Server(test, ["weston", f"--socket={socket}", "--no-config", "--idle-time=0", *options])
    e2e.wait_for("weston's socket", lambda: os.path.exists(os.path.join(os.environ["XDG_RUNTIME_DIR"], socket)))
    return server, socket


def quit_from_tray(test, program):
    e2e.TrayMenu(program.process.pid).click("Quit")
    test.assertEqual(program.end(how=None), 0, program.output())


def screen_size():
    found = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", e2e.run("xdpyinfo"))
    return int(found.group(1)), int(found.group(2))


def painted(place, name):
    """A screenshot once the card's dark page shows inside place, else None."""
    x, y, width, height = place
    shot = e2e.screenshot(name)
    pixels = e2e.region_pixels(shot, x + width // 6, y + height // 4, width * 2 // 3, height // 2)
    return shot if pixels and e2e.mean_brightness(pixels) < 110 else None


class Case(unittest.TestCase):
    def setUp(self):
        self.profile = e2e.Profile()
        self.addCleanup(self.profile.remove)

    def start(self, name):
        program = e2e.Program(self.profile, name)
        self.addCleanup(program.kill)
        return program


class WaylandWithXWayland(Case):
    """A Wayland session as GNOME and KDE start it: both WAYLAND_DISPLAY and DISPLAY are set.
    weston's window manager decides where X11 windows go, ignores their moves and keeps no
    _NET_WM_STATE_BELOW, so the card's requests are checked as the program sends them."""

    def test_the_card_runs_on_x11_and_asks_to_stay_below(self):
        weston, socket = start_weston(self, "--backend=headless-backend.so", "--xwayland", "--width=1920",
                                      "--height=1080")
        # XWayland starts with its first client; weston's log names its display at once.
        listening = e2e.wait_for("XWayland's display", lambda: re.search(r"xserver listening on display (:\d+)",
                                                                         weston.log()))
        use_display(self, WAYLAND_DISPLAY=socket, DISPLAY=listening.group(1))
        requests = Server(self, [WM_STATE_REQUESTS])
        e2e.wait_for("the state request watcher", lambda: "ready" in requests.log())

        program = self.start("xwayland")
        card = program.card()
        e2e.wait_for("exactly one card window", lambda: len(program.windows()) == 1, timeout=10)
        self.assertIn('"Quillet"', e2e.run("xprop", "-id", card, "WM_NAME"))
        self.assertRegex(e2e.run("xprop", "-id", card, "_MOTIF_WM_HINTS"), r"= 0x2, 0x0, 0x0")
        # The page's responsive first size, then its request to stay below.
        e2e.wait_for("the responsive first size", lambda: e2e.geometry(card)[2:] == (250, 250))
        card_id = f"0x{int(card):x}"
        e2e.wait_for("the request to stay below", lambda: f"{card_id} add _NET_WM_STATE_BELOW" in requests.log())
        time.sleep(2)  # the page's start-up ends
        quit_from_tray(self, program)
        self.assertEqual(card_record(self.profile)[:2], (250, 250))
        self.assertNotIn(WAYLAND_NOTICE, program.output())


class WaylandOnly(Case):
    """A Wayland session without any X server. weston's headless backend has no seat, and GTK 3
    complains about that in any program; its X11 backend (nested in run_in_session's Xvfb, which
    only weston sees) gives the session a keyboard and a pointer as a real one has."""

    # As an X session wrote it at its last exit.
    EARLIER = ('{\n  "main": {\n    "width": 250,\n    "height": 250,\n    "x": 300,\n    "y": 200,\n'
               '    "prev_x": 1658,\n    "prev_y": 818,\n    "maximized": false,\n    "visible": true,\n'
               '    "decorated": false,\n    "fullscreen": false\n  }\n}')

    def test_the_card_runs_without_placement_and_leaves_the_placement_file_alone(self):
        _, socket = start_weston(self, "--backend=x11-backend.so", "--use-pixman", "--width=1280", "--height=800")
        use_display(self, WAYLAND_DISPLAY=socket, DISPLAY=None)
        os.makedirs(os.path.dirname(placement_file(self.profile)))
        with open(placement_file(self.profile), "w") as out:
            out.write(self.EARLIER)
        program = self.start("wayland-only")
        e2e.wait_for("the notice", lambda: WAYLAND_NOTICE in program.output())
        # The page has loaded once it has replaced the tray's first picture with its date icon.
        tray = e2e.TrayMenu(program.process.pid)
        e2e.wait_for("the page's tray picture", lambda: tray.icon_property("IconName") != "main-tray-1")
        time.sleep(2)  # the page's start-up ends
        tray.click("Quit")
        self.assertEqual(program.end(how=None), 0, program.output())
        self.assertEqual(program.output().count(WAYLAND_NOTICE), 1)
        self.assertEqual(e2e.read_text(placement_file(self.profile)), self.EARLIER)


class ScaleTwo(Case):
    """A 3840 x 2160 screen at GDK_SCALE=2: the page works in logical pixels, the placement file
    holds physical ones."""

    def test_first_start_and_restart_keep_the_physical_rectangle(self):
        server = start_xvfb(self, 3840, 2160)
        use_display(self, DISPLAY=server.display, WAYLAND_DISPLAY=None, GDK_SCALE="2")
        # 250 x 250 logical, 24 physical pixels from the right and bottom edges.
        place = (3840 - 2 * MARGIN - 500, 2160 - 2 * MARGIN - 500, 500, 500)

        program = self.start("scale-2")
        card = program.card()
        self.assertEqual(e2e.geometry(card)[2:], (700, 550), "the configured 350 x 275, doubled")
        e2e.wait_for("the first-run place", lambda: e2e.geometry(card) == place)
        e2e.wait_for("the card painted", lambda: painted(place, "scale-2.png"))
        time.sleep(2)  # the page's start-up ends
        shot = e2e.screenshot("scale-2.png")
        subprocess.run(["convert", shot, "-crop", "{2}x{3}+{0}+{1}".format(*place), "+repage",
                        os.path.join(e2e.ARTIFACTS, "scale-2-card.png")], check=True)
        # The tray's picture as tray hosts read it, to look at beside the card.
        tray = e2e.TrayMenu(program.process.pid)
        shutil.copy(os.path.join(tray.icon_property("IconThemePath"), tray.icon_property("IconName") + ".png"),
                    os.path.join(e2e.ARTIFACTS, "scale-2-tray.png"))
        quit_from_tray(self, program)
        self.assertEqual(card_record(self.profile), (500, 500, place[0], place[1]))

        again = self.start("scale-2-again")
        card = again.card()
        e2e.wait_for("the stored place", lambda: e2e.geometry(card) == place)
        time.sleep(3)  # long enough for the page to have moved it, were it going to
        self.assertEqual(e2e.geometry(card), place)
        quit_from_tray(self, again)
        self.assertEqual(card_record(self.profile), (500, 500, place[0], place[1]))


XORG_DUMMY = """Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 1080
  EndSubSection
EndSection
"""
MODE = ["1920x1080", "173.00", "1920", "2048", "2248", "2576", "1080", "1083", "1088", "1120", "-hsync", "+vsync"]


def start_xorg_dummy(test):
    folder = tempfile.mkdtemp(prefix="quillet-xorg-")
    test.addCleanup(shutil.rmtree, folder, True)
    config = os.path.join(folder, "xorg.conf")
    with open(config, "w") as out:
        out.write(XORG_DUMMY)
    return Server(test, ["Xorg", "-config", config, "-logfile", os.path.join(folder, "xorg.log"), "-noreset",
                         "-nolisten", "tcp"], display_pipe=True)


def set_outputs(*outputs):
    """Turns on the named dummy outputs at 1920 x 1080, side by side, and the others off."""
    if "1920x1080" not in e2e.run("xrandr", "--verbose"):
        subprocess.run(["xrandr", "--newmode", *MODE], check=True)
    command = ["xrandr"]
    for index, output in enumerate(["DUMMY0", "DUMMY1"]):
        subprocess.run(["xrandr", "--addmode", output, "1920x1080"], check=False)
        if output in outputs:
            command += ["--output", output, "--mode", "1920x1080", "--pos", f"{1920 * outputs.index(output)}x0"]
        else:
            command += ["--output", output, "--off"]
    subprocess.run(command, check=True)
    # The dummy driver reports an output connected once it has a mode, but the server tells
    # clients that do not probe (GDK) only after the next probe, which plain xrandr makes.
    e2e.run("xrandr")
    e2e.wait_for("the screen's new size", lambda: screen_size() == (1920 * len(outputs), 1080), timeout=10)


class TwoMonitors(Case):
    """Two 1920 x 1080 monitors side by side on Xorg's dummy driver (GTK 3 sees neither Xvfb's
    Xinerama screens nor xrandr --setmonitor monitors)."""

    def test_the_card_follows_the_second_monitor_and_comes_back_when_it_is_gone(self):
        server = start_xorg_dummy(self)
        use_display(self, DISPLAY=server.display, WAYLAND_DISPLAY=None)
        start_compositor(self, server.display)
        set_outputs("DUMMY0", "DUMMY1")

        # GTK centres a new window on the first monitor. A card the placement store opens at its
        # configured size in the middle of the second monitor, with a fresh page that has not
        # placed it yet, gets its first-run place from the second monitor's work area.
        write_placement(self.profile, (350, 275, 1920 + (1920 - 350) // 2, (1080 - 275) // 2))
        program = self.start("second-monitor")
        card = program.card()
        place = (3840 - MARGIN - 250, 1080 - MARGIN - 250, 250, 250)
        e2e.wait_for("the first-run place on the second monitor", lambda: e2e.geometry(card) == place)
        time.sleep(2)  # the page's start-up ends
        moved = (2200, 300, 250, 250)
        e2e.run("xdotool", "windowmove", card, str(moved[0]), str(moved[1]))
        e2e.wait_for("the card moved on the second monitor", lambda: e2e.geometry(card) == moved)
        e2e.wait_for("the card painted", lambda: painted(moved, "two-monitors.png"))
        quit_from_tray(self, program)
        self.assertEqual(card_record(self.profile), (250, 250, moved[0], moved[1]))

        again = self.start("second-monitor-again")
        card = again.card()
        e2e.wait_for("the card back on the second monitor", lambda: e2e.geometry(card) == moved)
        time.sleep(2)
        quit_from_tray(self, again)

        set_outputs("DUMMY0")
        alone = self.start("one-monitor")
        card = alone.card()
        # The stored rectangle touches no monitor left: the position is the system's, the size is
        # the stored one, and the whole card is in sight.
        def in_sight():
            x, y, width, height = e2e.geometry(card)
            return (width, height) == (250, 250) and 0 <= x <= 1920 - width and 0 <= y <= 1080 - height
        e2e.wait_for("the card on the remaining monitor", in_sight)
        print("the card on the remaining monitor:", e2e.geometry(card), file=sys.stderr)
        e2e.wait_for("the card painted there", lambda: painted(e2e.geometry(card), "one-monitor.png"))
        quit_from_tray(self, alone)


class WithoutATrayHost(Case):
    """No StatusNotifierWatcher on the bus and no XEmbed tray, as on GNOME without its tray
    extension (run_in_session's bare Xvfb): the card keeps its taskbar entry although the page
    asks to leave it (its default), leaves it while a tray host shows the icon, and its close
    button ends the program instead of minimizing it out of reach."""

    def test_the_card_stays_reachable_until_a_tray_host_takes_the_icon(self):
        # No window manager runs here to carry state requests out: they are read as sent.
        requests = Server(self, [WM_STATE_REQUESTS])
        e2e.wait_for("the state request watcher", lambda: "ready" in requests.log())
        program = self.start("no-tray-host")
        card = program.card()
        card_id = f"0x{int(card):x}"
        tray = e2e.TrayMenu(program.process.pid)
        # The page asks to skip the taskbar before it sets the tray's picture.
        e2e.wait_for("the page's tray picture", lambda: tray.icon_property("IconName") != "main-tray-1")
        time.sleep(2)  # the page's start-up ends
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", e2e.window_states(card))
        self.assertNotIn(f"{card_id} add _NET_WM_STATE_SKIP_TASKBAR", requests.log())

        # "Minimize to tray" (the default) would strand the card: its close button ends the program
        # through the ordinary exit, which saves the placement.
        x, y, width, _ = e2e.geometry(card)
        e2e.run("xdotool", "mousemove", str(x + width - 21), str(y + 16), "click", "1")
        self.assertEqual(program.end(how=None), 0, program.output())
        self.assertEqual(card_record(self.profile), (250, 250, x, y))

        # A tray host that appears later takes the icon: the page's choice applies.
        again = self.start("tray-host-later")
        card_id = f"0x{int(again.card()):x}"
        time.sleep(5)  # the page's start-up ends
        host = Server(self, ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "tray_host.py")])
        e2e.wait_for("the tray host", lambda: "ready" in host.log())
        e2e.wait_for("the card off the taskbar",
                     lambda: f"{card_id} add _NET_WM_STATE_SKIP_TASKBAR" in requests.log())
        quit_from_tray(self, again)


if __name__ == "__main__":
    e2e.PROGRAM, e2e.ARTIFACTS, case, WM_STATE_REQUESTS = sys.argv[1:5]
    os.makedirs(e2e.ARTIFACTS, exist_ok=True)
    unittest.main(argv=[sys.argv[0], case], verbosity=2)
