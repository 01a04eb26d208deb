#!/usr/bin/env python3
"""The program as installed from the Debian package, in a desktop session of its own (run by
package_install_test.sh through run_in_session.sh): started from its desktop entry, found by its
window class, its icon looked up through the icon theme, and launch at login switched on in the
settings panel.

Usage: installed_program_test.py ARTIFACT_FOLDER
"""
import configparser
import os
import signal
import subprocess
import sys
import time
import unittest

import program_test as e2e

APP_ID = "com.corvane.quillet"
INSTALLED_PROGRAM = "/usr/bin/quillet"
DESKTOP_ENTRY = f"/usr/share/applications/{APP_ID}.desktop"
# The settings panel opens with the journal URL field focused; the launch-on-startup switch is
# the fifth control after it (interval, stay behind, background effect, auto-hide, launch).
TABS_TO_LAUNCH_SWITCH = 5


def desktop_entry(path):
    entry = configparser.ConfigParser(interpolation=None, strict=False)
    entry.optionxform = str
    entry.read(path)
    return entry["Desktop Entry"]


def icon_file(name, size):
    """The file GTK's default icon theme answers for the icon name at this size, or "". Asked
    through Debian's Python, which has the GObject bindings (python3-gi)."""
    script = ("import sys, gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
              "info = Gtk.IconTheme.get_default().lookup_icon(sys.argv[1], int(sys.argv[2]), 0); "
              "print(info.get_filename() if info else '')")
    return e2e.run("/usr/bin/python3", "-c", script, name, str(size)).strip()


class InstalledProgram(unittest.TestCase):
    def setUp(self):
        self.profile = e2e.Profile()
        self.pid = None

    def tearDown(self):
        if self.pid is not None and self.running():
            os.kill(self.pid, signal.SIGKILL)
        self.profile.remove()

    def running(self):
        try:
            with open(f"/proc/{self.pid}/stat") as stat:
                return stat.read().split(") ")[1][0] != "Z"
        except OSError:
            return False

    def card_started_from_the_menu_entry(self):
        """Starts the program the way a menu does and answers its mapped card window."""
        # The started program keeps gtk-launch's standard error, so its complaints land in the log.
        self.log_path = os.path.join(self.profile.root, "installed.log")
        with open(self.log_path, "w") as log:
            subprocess.run(["gtk-launch", APP_ID], env=self.profile.environment(), check=True, timeout=e2e.PATIENCE,
                           stdout=log, stderr=log)

        def installed_card():
            for window in e2e.run("xdotool", "search", "--onlyvisible", "--name", "^Quillet$").split():
                pid = int(e2e.run("xdotool", "getwindowpid", window) or 0)
                if pid and os.path.realpath(f"/proc/{pid}/exe") == INSTALLED_PROGRAM and e2e.is_mapped(window):
                    self.pid = pid
                    return window
            return None
        return e2e.wait_for("the installed program's card", installed_card)

    def test_menu_entry_starts_the_card_and_launch_at_login_names_the_installed_program(self):
        card = self.card_started_from_the_menu_entry()
        entry = desktop_entry(DESKTOP_ENTRY)
        # Desktops match the window to its menu entry by the class in WM_CLASS.
        self.assertIn(f'"{entry["StartupWMClass"]}"', e2e.run("xprop", "-id", card, "WM_CLASS"))

        place = e2e.FIRST_RUN_PLACE
        e2e.wait_for("the first-run place", lambda: e2e.geometry(card) == place)
        e2e.wait_for("the card painted", lambda: e2e.mean_brightness(e2e.region_pixels(
            e2e.screenshot("installed-start.png"), place[0] + 40, place[1] + 60, 170, 120)) < 110)

        for size in (16, 48, 256):
            with self.subTest(icon_size=size):
                self.assertEqual(icon_file(entry["Icon"], size),
                                 f"/usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")

        tray = e2e.TrayMenu(self.pid)
        before = e2e.region_pixels(e2e.screenshot("installed-card.png"), *place)
        tray.click("Settings")
        e2e.wait_for("the settings panel", lambda: e2e.differing_share(
            before, e2e.region_pixels(e2e.screenshot("installed-settings.png"), *place)) > 0.05)
        e2e.run("xdotool", "windowfocus", "--sync", card)
        for _ in range(TABS_TO_LAUNCH_SWITCH):
            e2e.run("xdotool", "key", "--clearmodifiers", "Tab")
            time.sleep(0.1)
        e2e.run("xdotool", "key", "--clearmodifiers", "space")

        autostart = os.path.join(self.profile.folders["config"], "autostart", "Quillet.desktop")
        e2e.wait_for("the launch-at-login entry", lambda: os.path.exists(autostart), timeout=20)
        login = desktop_entry(autostart)
        self.assertEqual(login["Exec"].strip(), f'"{INSTALLED_PROGRAM}"')
        self.assertEqual((login["Name"], login["Icon"]), (entry["Name"], entry["Icon"]))
        validation = subprocess.run(["desktop-file-validate", autostart], capture_output=True, text=True)
        self.assertEqual(validation.returncode, 0, validation.stdout + validation.stderr)

        os.kill(self.pid, signal.SIGTERM)
        e2e.wait_for("the program to end", lambda: not self.running())
        e2e.assert_no_toolkit_complaints(e2e.read_text(self.log_path))


if __name__ == "__main__":
    e2e.ARTIFACTS = sys.argv[1]
    os.makedirs(e2e.ARTIFACTS, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
