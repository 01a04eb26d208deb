#!/usr/bin/env python3
"""The real program in a desktop session of its own (run by run_in_session.sh), checked from
outside as a user and a tray host see it: X window properties, the screen, the session bus and
the default URL handler.

Usage: program_test.py PROGRAM ARTIFACT_FOLDER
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

PROGRAM = ""
ARTIFACTS = ""
SCREEN = (1920, 1080)
# The machine may be busy: a start-up waits this long before it counts as failed.
PATIENCE = 90
MENU_LABELS = ["Show / Hide", "Settings", "Send Feedback", "Report Bug", "Join Forum", "Shop", "Quit"]
FEEDBACK_URL = "https://quillet.example/journal-app-feedback"
TRAY_PATH = "/org/ayatana/NotificationItem/main_tray"
# Where the page puts the card at its first run on this screen: the responsive size for
# 1920 x 1080, 12 pixels from the work area's right and bottom edges (no panels here: the work
# area is the screen).
FIRST_RUN_PLACE = (SCREEN[0] - 12 - 250, SCREEN[1] - 12 - 250, 250, 250)
# A critical or warning logged by GTK, GDK, GLib (GObject, GIO) or WebKit, in GLib's log format:
# "(quillet:1234): Gtk-CRITICAL **: 12:00:00.000: ...".
TOOLKIT_COMPLAINT = re.compile(r"^.*\b(Gtk|Gdk|GLib(-\w+)?|WebKit\w*)-(CRITICAL|WARNING) \*\*.*$", re.M)


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False).stdout


def read_text(path):
    with open(path) as text:
        return text.read()


def wait_for(what, condition, timeout=PATIENCE, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}")


class Profile:
    """A fresh HOME and XDG folders; one profile may serve several starts."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quillet-e2e-")
        self.folders = {name: os.path.join(self.root, name) for name in ("home", "config", "data", "cache")}
        for folder in self.folders.values():
            os.makedirs(folder)

    def environment(self):
        environment = dict(os.environ)
        environment.update(
            HOME=self.folders["home"],
            XDG_CONFIG_HOME=self.folders["config"],
            XDG_DATA_HOME=self.folders["data"],
            XDG_CACHE_HOME=self.folders["cache"],
        )
        return environment

    def record_https_links(self):
        """Makes a recording script the default handler for https links; answers its log."""
        log = os.path.join(self.root, "opened-urls.txt")
        script = os.path.join(self.root, "record-url.sh")
        with open(script, "w") as out:
            out.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{log}"\n')
        os.chmod(script, 0o755)
        applications = os.path.join(self.folders["data"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "record-url.desktop"), "w") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Record URL\n"
                      f"Exec={script} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n")
        with open(os.path.join(self.folders["config"], "mimeapps.list"), "w") as out:
            out.write("[Default Applications]\nx-scheme-handler/https=record-url.desktop\n")
        return log

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    def __init__(self, profile, name):
        self.log_path = os.path.join(profile.root, f"{name}.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([PROGRAM], env=profile.environment(), stdout=self.log, stderr=self.log)

    def output(self):
        return read_text(self.log_path)

    def windows(self):
        """The program's visible windows titled "Quillet"."""
        found = run("xdotool", "search", "--onlyvisible", "--name", "^Quillet$").split()
        return [window for window in found if int(run("xdotool", "getwindowpid", window) or 0) == self.process.pid]

    def card(self):
        """The card window, once it is mapped."""
        def mapped_card():
            for window in self.windows():
                if "IsViewable" in run("xwininfo", "-id", window):
                    return window
            return None
        return wait_for("the card window", mapped_card)

    def end(self, how=signal.SIGTERM):
        """Ends the program (or waits for it when how is None); answers its exit code. Fails when
        its standard error holds a critical or a warning from the toolkit."""
        if how is not None:
            self.process.send_signal(how)
        try:
            code = self.process.wait(timeout=PATIENCE)
        finally:
            self.log.close()
        assert_no_toolkit_complaints(self.output())
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()


def assert_no_toolkit_complaints(output):
    complaints = [match.group(0) for match in TOOLKIT_COMPLAINT.finditer(output)]
    if complaints:
        raise AssertionError("the program's standard error holds toolkit complaints:\n" + "\n".join(complaints))


def geometry(window):
    """(x, y, width, height) of the window on the screen."""
    info = run("xwininfo", "-id", window)
    values = {key: int(value) for key, value in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info)}
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])


def is_mapped(window):
    return "IsViewable" in run("xwininfo", "-id", window)


def window_states(window):
    return run("xprop", "-id", window, "_NET_WM_STATE")


def screenshot(name):
    path = os.path.join(ARTIFACTS, name)
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def region_pixels(path, x, y, width, height):
    """The region's pixels as (r, g, b) tuples, read through ImageMagick."""
    text = run("convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-depth", "8", "txt:-")
    return [tuple(int(v) for v in match) for match in re.findall(r"^\d+,\d+: \((\d+),(\d+),(\d+)", text, re.M)]


def mean_brightness(pixels):
    return sum(sum(pixel) for pixel in pixels) / (3 * len(pixels))


def differing_share(first, second):
    return sum(1 for a, b in zip(first, second) if max(abs(p - q) for p, q in zip(a, b)) > 24) / len(first)


def gdbus_call(bus_name, path, method, *arguments):
    result = subprocess.run(["gdbus", "call", "--session", "--dest", bus_name, "--object-path", path,
                             "--method", method, "--", *arguments], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise AssertionError(f"{method} failed: {result.stderr}")
    return result.stdout


def bus_name_of(pid):
    names = re.findall(r"'(:[0-9.]+)'", gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus.ListNames"))
    for name in names:
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method",
                                 "org.freedesktop.DBus.GetConnectionUnixProcessID", name],
                                capture_output=True, text=True, check=False).stdout
        if re.search(rf"\buint32 {pid}\b", answer):
            return name
    return None


class TrayMenu:
    """The program's tray icon and menu as a tray host reaches them on the session bus."""

    def __init__(self, pid):
        self.bus_name = wait_for("the program on the session bus", lambda: bus_name_of(pid))
        self.menu_path = wait_for("the exported menu", self.menu_object)

    def menu_object(self):
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", self.bus_name, "--object-path", TRAY_PATH,
                                 "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem",
                                 "Menu"], capture_output=True, text=True, check=False).stdout
        found = re.search(r"objectpath '([^']+)'", answer)
        return found.group(1) if found else None

    def icon_property(self, name):
        answer = gdbus_call(self.bus_name, TRAY_PATH, "org.freedesktop.DBus.Properties.Get",
                            "org.kde.StatusNotifierItem", name)
        return re.search(r"<'([^']*)'>", answer).group(1)

    def items(self):
        layout = gdbus_call(self.bus_name, self.menu_path, "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as []")
        return [(int(number), label) for number, label in re.findall(r"<\((\d+), \{[^}]*'label': <'([^']*)'>", layout)]

    def click(self, label):
        items = dict((text, number) for number, text in self.items())
        gdbus_call(self.bus_name, self.menu_path, "com.canonical.dbusmenu.Event", str(items[label]), "clicked",
                   "<''>", "0")


class FirstAndSecondStart(unittest.TestCase):
    def setUp(self):
        self.profile = Profile()

    def tearDown(self):
        self.profile.remove()

    def test_card_window_first_start_then_a_second_start_keeps_its_place(self):
        program = Program(self.profile, "first-start")
        try:
            card = program.card()
            # As created, before the page may resize it: the definition's size, centred.
            self.assertEqual(geometry(card), ((SCREEN[0] - 350) // 2, (SCREEN[1] - 275) // 2, 350, 275))
            # xdotool can miss a window for a moment while the page resizes it: ask until it answers.
            wait_for("exactly one card window", lambda: len(program.windows()) == 1, timeout=5)
            self.assertIn('"Quillet"', run("xprop", "-id", card, "WM_NAME"))
            # No decorations: the Motif hints carry the decorations flag with no decorations.
            self.assertRegex(run("xprop", "-id", card, "_MOTIF_WM_HINTS"), r"= 0x2, 0x0, 0x0")
            self.assertIn("_NET_WM_STATE_BELOW", window_states(card))
            # The Acrylic backdrop, as a compositor that blurs behind windows reads it.
            self.assertIn("_KDE_NET_WM_BLUR_BEHIND_REGION(CARDINAL)",
                          run("xprop", "-id", card, "_KDE_NET_WM_BLUR_BEHIND_REGION"))
            hints = run("xprop", "-id", card, "WM_NORMAL_HINTS")
            self.assertIn("program specified minimum size: 250 by 250", hints)
            self.assertIn("program specified maximum size: 640 by 560", hints)

            placed = FIRST_RUN_PLACE
            wait_for("the first-run size and place", lambda: geometry(card) == placed)
            shot = wait_for("the card painted", lambda: self.painted(placed, "first-start.png"))
            self.assertLess(mean_brightness(region_pixels(shot, placed[0] + 40, placed[1] + 60, 170, 120)), 110,
                            "the dark card of the embedded page is on the screen")
            self.assertEqual(program.end(signal.SIGTERM), 0, program.output())
        finally:
            program.kill()
        placement = os.path.join(self.profile.folders["config"], "com.corvane.quillet", ".window-state.json")
        self.assertTrue(os.path.exists(placement), "the exit path ran and wrote the placement file")

        again = Program(self.profile, "second-start")
        try:
            card = again.card()
            wait_for("the card painted again", lambda: self.painted(placed, "second-start.png"))
            # The page has run its start-up; it must not move the card a second time.
            time.sleep(3)
            self.assertEqual(geometry(card), placed)
            self.assertEqual(again.end(signal.SIGINT), 0, again.output())
        finally:
            again.kill()

    def painted(self, place, name):
        shot = screenshot(name)
        pixels = region_pixels(shot, place[0] + 40, place[1] + 60, 170, 120)
        return shot if mean_brightness(pixels) < 110 else None


class TrayOnTheSessionBus(unittest.TestCase):
    def setUp(self):
        self.profile = Profile()
        self.opened_urls = self.profile.record_https_links()
        self.program = Program(self.profile, "tray")
        self.card = self.program.card()
        self.tray = TrayMenu(self.program.process.pid)

    def tearDown(self):
        self.program.kill()
        self.profile.remove()

    def test_menu_items_work_through_the_bus(self):
        self.assertEqual([label for _, label in self.tray.items()], MENU_LABELS)
        place = FIRST_RUN_PLACE
        wait_for("the page's first-run place", lambda: geometry(self.card) == place)
        # Let the page finish its start-up, so that its own window requests are done.
        wait_for("the card painted", lambda: mean_brightness(
            region_pixels(screenshot("tray-start.png"), place[0] + 40, place[1] + 60, 170, 120)) < 110)

        # Visible and focused: the toggle hides the card; again, it shows it, no longer pinned below.
        wait_for("the card focused", lambda: run("xdotool", "getwindowfocus").strip() == self.card)
        self.tray.click("Show / Hide")
        wait_for("the card hidden", lambda: not is_mapped(self.card))
        self.tray.click("Show / Hide")
        wait_for("the card shown", lambda: is_mapped(self.card))
        self.assertEqual(geometry(self.card), place, "the card comes back where it was")
        wait_for("always-on-bottom released", lambda: "_NET_WM_STATE_BELOW" not in window_states(self.card))

        before = region_pixels(screenshot("tray-before-settings.png"), *place)
        self.tray.click("Settings")
        wait_for("the settings panel", lambda: differing_share(
            before, region_pixels(screenshot("tray-settings.png"), *place)) > 0.05)

        self.tray.click("Send Feedback")
        wait_for("the feedback link opened", lambda: os.path.exists(self.opened_urls))
        wait_for("the recorded URL", lambda: read_text(self.opened_urls).strip() == FEEDBACK_URL, timeout=10)

        # The page replaced the first picture with its date icon, under a fresh file name.
        icon = self.tray.icon_property("IconName")
        folder = self.tray.icon_property("IconThemePath")
        self.assertNotEqual(icon, "main-tray-1")
        self.assertTrue(os.path.exists(os.path.join(folder, icon + ".png")))
        self.assertEqual(os.listdir(folder), [icon + ".png"])

        self.tray.click("Quit")
        self.assertEqual(self.program.end(how=None), 0, self.program.output())
        self.assertFalse(os.path.exists(folder), "the tray pictures are removed at exit")

    def test_secondary_activation_toggles_the_card(self):
        wait_for("the card focused", lambda: run("xdotool", "getwindowfocus").strip() == self.card)
        gdbus_call(self.tray.bus_name, TRAY_PATH, "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0")
        wait_for("the card hidden", lambda: not is_mapped(self.card))
        self.assertEqual(self.program.end(signal.SIGTERM), 0, self.program.output())


def drag(start, end, steps=8):
    """Presses the left button at start, moves to end and releases it there."""
    run("xdotool", "mousemove", str(start[0]), str(start[1]))
    run("xdotool", "mousedown", "1")
    # The page asks the window to follow the button once its press handler has run.
    time.sleep(0.5)
    for step in range(1, steps + 1):
        run("xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * step // steps),
            str(start[1] + (end[1] - start[1]) * step // steps))
        time.sleep(0.05)
    run("xdotool", "mouseup", "1")


def child_processes(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as children:
        return [int(child) for child in children.read().split()]


def command_name(pid):
    try:
        return read_text(f"/proc/{pid}/comm").strip()
    except OSError:  # the process has just ended
        return ""


class PageProcessCrash(unittest.TestCase):
    def setUp(self):
        self.profile = Profile()
        self.program = Program(self.profile, "crash")

    def tearDown(self):
        self.program.kill()
        self.profile.remove()

    def test_the_card_comes_back_after_its_page_process_crashed(self):
        card = self.program.card()
        x, y, _, _ = FIRST_RUN_PLACE
        painted = lambda name: mean_brightness(region_pixels(screenshot(name), x + 40, y + 60, 170, 120)) < 110
        wait_for("the page's first-run place", lambda: geometry(card) == FIRST_RUN_PLACE)
        wait_for("the card painted", lambda: painted("crash-before.png"))
        page_processes = [pid for pid in child_processes(self.program.process.pid)
                          if command_name(pid).startswith("WebKitWebProces")]
        self.assertEqual(len(page_processes), 1)
        os.kill(page_processes[0], signal.SIGKILL)
        wait_for("the reload", lambda: "web process crashed; loading the page again" in self.program.output())
        wait_for("a new page process", lambda: any(
            command_name(pid).startswith("WebKitWebProces") and pid != page_processes[0]
            for pid in child_processes(self.program.process.pid)))
        wait_for("the card painted again", lambda: painted("crash-after.png"))
        self.assertIsNone(self.program.process.poll())
        self.assertEqual(self.program.end(signal.SIGTERM), 0, self.program.output())


class CardWithTheMouse(unittest.TestCase):
    def setUp(self):
        self.profile = Profile()
        self.program = Program(self.profile, "mouse")

    def tearDown(self):
        self.program.kill()
        self.profile.remove()

    def test_title_bar_moves_the_card_and_a_corner_handle_resizes_it(self):
        card = self.program.card()
        x, y, width, height = FIRST_RUN_PLACE
        wait_for("the page's first-run place", lambda: geometry(card) == FIRST_RUN_PLACE)
        wait_for("the card painted", lambda: mean_brightness(
            region_pixels(screenshot("mouse-start.png"), x + 40, y + 60, 170, 120)) < 110)

        # The title bar is a drag region of the page.
        drag((x + 100, y + 16), (x + 100 - 600, y + 16 - 300))
        moved = (x - 600, y - 300, width, height)
        wait_for("the card moved with the mouse", lambda: geometry(card) == moved, timeout=20)

        # The bottom-right resize handle.
        corner = (moved[0] + width - 4, moved[1] + height - 4)
        drag(corner, (corner[0] + 80, corner[1] + 60))
        wait_for("the card resized with the mouse", lambda: geometry(card) == (moved[0], moved[1], 330, 310),
                 timeout=20)
        screenshot("mouse-resized.png")
        self.assertEqual(self.program.end(signal.SIGTERM), 0, self.program.output())


if __name__ == "__main__":
    PROGRAM, ARTIFACTS = sys.argv[1], sys.argv[2]
    os.makedirs(ARTIFACTS, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
