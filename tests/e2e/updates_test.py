#!/usr/bin/env python3
"""Updates from the real program, end to end, in a desktop session of its own (run_in_session.sh)
with a test certificate authority in the system's trust store (with_test_ca.sh).

The program under test is the build with test update settings (tests/e2e/updates.cmake): it asks
https://127.0.0.1:PORT/files/latest.json, trusts the key of tests/fixtures/updater/e2e/, and
starts the stand-in after a Debian upgrade. The user's side is played with xdotool on the real
card: switch automatic updates on in the settings panel, start again, click "Install & restart".

Releases are made as the maker makes them, with scripts/release and the test key (its release
checks built for the test configuration: RELEASE_CHECK); the program copies carry the package kind
that the release names for them.

DebianThroughRealPackageKit runs under with_private_system_bus.sh, with Debian's packagekitd and
polkitd, and installs packages on this machine for real (it removes them again); PROGRAM_6_0_0 and
PROGRAM_6_1_0 are builds of those versions that start the program where their package puts it.

Usage: updates_test.py PROGRAM STAND_IN PORT ARTIFACT_FOLDER SCENARIO RELEASE_CHECK PROGRAM_6_0_0 PROGRAM_6_1_0
"""
import base64
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import program_test as e2e

PROGRAM = ""
STAND_IN = ""
RELEASE_CHECK = ""
PROGRAMS = {}
PORT = 0
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "updater")
RELEASE_KEY = os.path.join(FIXTURES, "e2e", "release.key")
ROOT = os.path.join(HERE, "..", "..")
# Debian's interpreter, which has the D-Bus bindings the stand-in PackageKit needs.
SYSTEM_PYTHON = "/usr/bin/python3"
CARD = e2e.FIRST_RUN_PLACE
INSTALL_BUTTON = (101, 120, 216)   # #6578d8
SWITCH_OFF = (58, 63, 77)          # #3a3f4d
PROGRESS_FILL = (141, 162, 255)    # #8da2ff
DEBIAN_PACKAGE_START = b"!<arch>\ndebian-binary   1702000000  0     0     100644  4         `\n2.0\n"


def matching_pixels(path, region, colour, tolerance=10):
    """[(x, y)] on the screen of the region's pixels within tolerance of colour."""
    x0, y0, width, height = region
    text = e2e.run("convert", path, "-crop", f"{width}x{height}+{x0}+{y0}", "+repage", "-depth", "8", "txt:-")
    found = []
    for line in text.splitlines()[1:]:
        place, _, rest = line.partition(": (")
        values = [int(float(v)) for v in rest.split(")")[0].split(",")[:3]]
        if all(abs(a - b) <= tolerance for a, b in zip(values, colour)):
            x, y = (int(v) for v in place.split(","))
            found.append((x0 + x, y0 + y))
    return found


def centre(pixels):
    return (sum(x for x, _ in pixels) // len(pixels), sum(y for _, y in pixels) // len(pixels))


def click(point):
    e2e.run("xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1")


class Child:
    """A helper process whose first output line says it is ready."""

    def __init__(self, *command):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        self.first_line = self.process.stdout.readline().strip()
        if not self.first_line:
            raise AssertionError(f"{command[0]} did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def marked_copy(folder, kind, name=None, program=None):
    """A copy of the program that carries the package kind, as a package of that kind would."""
    path = os.path.join(folder, name or f"quillet-{kind}")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copy2(program or PROGRAM, path)
    subprocess.run([os.path.join(ROOT, "scripts", "set-package-kind"), path, kind], check=True, capture_output=True)
    return path


class Release:
    """The served folder: latest.json naming a release, and its package."""

    NAMES = {"deb": "quillet_6.1.0-1_amd64.deb", "appimage": "Quillet-x86_64.AppImage"}

    def __init__(self, root):
        self.root = root
        self.server = Child(SYSTEM_PYTHON, os.path.join(FIXTURES, "loopback_server.py"),
                            os.environ["QUILLET_E2E_SERVER_CERT"], os.environ["QUILLET_E2E_SERVER_KEY"], root, str(PORT))

    def publish(self, package, kind, how="files", tamper=False, offered_as=None):
        """Release 6.1.0 made with scripts/release; tamper changes a byte of the served package
        afterwards, offered_as rewrites the manifest's version (a server that offers the signed
        6.1.0 under another number)."""
        source = os.path.join(os.path.dirname(self.root), "unsigned")
        os.makedirs(source, exist_ok=True)
        name = self.NAMES[kind]
        with open(os.path.join(source, name), "wb") as out:
            out.write(package)
        subprocess.run([os.path.join(ROOT, "scripts", "release"), "publish", "--key", RELEASE_KEY, "--version", "6.1.0",
                        "--current", "6.0.0", "--base-url", f"https://127.0.0.1:{PORT}/{how}", "--notes",
                        "End-to-end release", "--pub-date", "2026-12-01T10:00:00Z", "--out", self.root,
                        f"{kind}={os.path.join(source, name)}"],
                       check=True, capture_output=True, env=dict(os.environ, QUILLET_RELEASE_CHECK=RELEASE_CHECK))
        if tamper:
            with open(os.path.join(self.root, name), "r+b") as out:
                out.seek(len(package) // 2)
                out.write(bytes([package[len(package) // 2] ^ 0xFF]))
        if offered_as:
            path = os.path.join(self.root, "latest.json")
            with open(path) as manifest_file:
                manifest = json.load(manifest_file)
            manifest["version"] = offered_as
            with open(path, "w") as out:
                json.dump(manifest, out)

    def publish_by_hand(self, package, kind, key):
        """A release signed with another key, which scripts/release refuses to make."""
        name = self.NAMES[kind]
        path = os.path.join(self.root, name)
        with open(path, "wb") as out:
            out.write(package)
        comment = f"timestamp:{int(time.time())}\tfile:{name}\thashed\tversion:6.1.0"
        subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig", "-t", comment],
                       check=True, capture_output=True)
        with open(path + ".minisig", "rb") as signature:
            manifest = {"version": "6.1.0", "platforms": {f"linux-x86_64-{kind}": {
                "url": f"https://127.0.0.1:{PORT}/files/{name}", "signature": base64.b64encode(signature.read()).decode()}}}
        with open(os.path.join(self.root, "latest.json"), "w") as out:
            json.dump(manifest, out)

    def stop(self):
        self.server.stop()


class PrivateSystemBus:
    """A bus of the test in place of the system bus, optionally with the stand-in PackageKit."""

    def __init__(self):
        self.daemon = Child("dbus-daemon", "--session", "--nofork", "--print-address=1")
        self.address = self.daemon.first_line
        self.packagekit = None

    def start_packagekit(self, log, outcome):
        self.packagekit = Child(SYSTEM_PYTHON, os.path.join(FIXTURES, "fake_packagekit.py"), self.address, log, outcome)

    @staticmethod
    def install_files_calls(log):
        """The InstallFiles calls the stand-in PackageKit has logged."""
        if not os.path.exists(log):
            return []
        calls = [json.loads(line) for line in e2e.read_text(log).splitlines()]
        return [call for call in calls if call["call"] == "InstallFiles"]

    def stop(self):
        if self.packagekit:
            self.packagekit.stop()
        self.daemon.stop()


class UpdateProfile(e2e.Profile):
    """A fresh profile whose programs see extra environment variables."""

    def __init__(self, **extra):
        super().__init__()
        self.extra = extra

    def environment(self):
        environment = super().environment()
        environment.update(self.extra)
        return environment


class Tray:
    """The program's tray menu on the session bus."""

    def __init__(self, program):
        self.bus_name = e2e.wait_for("the program on the session bus", lambda: e2e.bus_name_of(program.process.pid))
        self.menu = e2e.wait_for("the exported menu", self.menu_path)

    def menu_path(self):
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", self.bus_name, "--object-path", e2e.TRAY_PATH,
                                 "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem",
                                 "Menu"], capture_output=True, text=True, check=False).stdout
        return answer.split("objectpath '")[1].split("'")[0] if "objectpath '" in answer else None

    def click(self, label):
        layout = e2e.gdbus_call(self.bus_name, self.menu, "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as []")
        number = layout.split(f"'label': <'{label}'>")[0].rsplit("(", 1)[1].split(",")[0]
        e2e.gdbus_call(self.bus_name, self.menu, "com.canonical.dbusmenu.Event", number, "clicked", "<''>", "0")


class UpdateScenario(unittest.TestCase):
    """A profile with automatic updates switched on, a served release and the started-programs log."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quillet-updates-", dir=os.getcwd())
        self.started_log = os.path.join(self.folder, "started.log")
        self.served = os.path.join(self.folder, "served")
        os.makedirs(self.served)
        self.release = Release(self.served)
        self.addCleanup(self.release.stop)
        self.environment = {"QUILLET_E2E_STARTED_LOG": self.started_log, "TMPDIR": self.folder}
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.kill()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, name, executable=None):
        e2e.PROGRAM = executable or PROGRAM
        program = e2e.Program(self.profile, name)
        self.programs.append(program)
        program.card()
        return program

    def painted(self):
        shot = e2e.screenshot("updates-painting.png")
        return e2e.mean_brightness(e2e.region_pixels(shot, CARD[0] + 40, CARD[1] + 60, 170, 120)) < 110

    def open_settings_at_its_end(self, program, name):
        """Settings from the tray, scrolled to the panel's end (the updates row); a screenshot."""
        before = e2e.region_pixels(e2e.screenshot(f"{name}-before.png"), *CARD)
        tray = Tray(program)
        def settings_open():
            # The page may not listen to the tray yet right after its start: ask again until it opens.
            tray.click("Settings")
            time.sleep(1)
            shot = e2e.screenshot(f"{name}.png")
            return e2e.differing_share(before, e2e.region_pixels(shot, *CARD)) > 0.05
        e2e.wait_for("the settings panel", settings_open, interval=1)
        e2e.run("xdotool", "mousemove", str(CARD[0] + CARD[2] // 2), str(CARD[1] + CARD[3] // 2))
        e2e.run("xdotool", "click", "--repeat", "20", "--delay", "30", "5")
        time.sleep(1)
        return e2e.screenshot(f"{name}.png")

    def switch_automatic_updates_on(self, executable):
        """Once per profile, as a user would: Settings from the tray, the last switch of the panel.
        The check that switching on starts finds the release, whose banner then shows."""
        program = self.start("switching-on", executable)
        e2e.wait_for("the card at its first-run place", lambda: e2e.geometry(program.card()) == CARD)
        e2e.wait_for("the card painted", self.painted)
        shot = self.open_settings_at_its_end(program, "updates-settings")
        switches = matching_pixels(shot, (CARD[0] + CARD[2] // 2, CARD[1], CARD[2] // 2, CARD[3]), SWITCH_OFF, tolerance=1)
        self.assertTrue(switches, "the switches of the settings panel are on the screen")
        lowest = max(y for _, y in switches)
        click(centre([(x, y) for x, y in switches if y > lowest - 20]))
        # The switch turns the colour of the install button; the page has stored the setting then.
        self.wait_for_install_button()
        # Let the web view's storage write it out before the program ends.
        time.sleep(2)
        self.assertEqual(program.end(signal.SIGTERM), 0, program.output())

    def wait_for_install_button(self):
        lower_half = (CARD[0], CARD[1] + CARD[3] // 2, CARD[2], CARD[3] // 2)
        def button():
            pixels = matching_pixels(e2e.screenshot("updates-banner.png"), lower_half, INSTALL_BUTTON)
            return centre(pixels) if len(pixels) > 150 else None
        return e2e.wait_for('the "Install & restart" button', button, interval=0.5)

    def start_with_banner(self, name, executable=None):
        program = self.start(name, executable)
        return program, self.wait_for_install_button()

    def started_programs(self):
        """[(time, [argv...])] of the stand-in's starts."""
        if not os.path.exists(self.started_log):
            return []
        lines = [line.split(" ") for line in e2e.read_text(self.started_log).splitlines()]
        return [(float(line[0]), line[1:]) for line in lines]

    def console_says(self, program, text):
        return e2e.wait_for(f"the console line {text!r}", lambda: text in program.output(), timeout=60)


class AppImageUpdate(UpdateScenario):
    """The program run as an AppImage runs it: the executable inside the mounted image (APPDIR),
    APPIMAGE naming the image file, which the update replaces."""

    def setUp(self):
        super().setUp()
        mount = os.path.join(self.folder, "mount")
        os.makedirs(os.path.join(mount, "usr", "bin"))
        self.inside = marked_copy(mount, "appimage", os.path.join("usr", "bin", "quillet"))
        self.image = os.path.join(self.folder, "Quillet-x86_64.AppImage")
        self.profile = UpdateProfile(APPIMAGE=self.image, APPDIR=mount, **self.environment)
        self.addCleanup(self.profile.remove)

    def old_image(self):
        with open(self.image, "wb") as out:
            out.write(b"the AppImage of 6.0.0")
        os.chmod(self.image, 0o750)
        if os.path.exists(self.started_log):
            os.remove(self.started_log)

    def new_image(self, size):
        with open(STAND_IN, "rb") as stand_in:
            program = stand_in.read()
        return program + os.urandom(size - len(program))

    def test_the_image_is_replaced_in_place_and_the_new_one_starts(self):
        self.old_image()
        served = self.new_image(6 * 1024 * 1024)
        self.release.publish(served, "appimage", how="slow")
        self.switch_automatic_updates_on(self.inside)
        program, button = self.start_with_banner("appimage", self.inside)
        e2e.screenshot("updates-appimage-banner.png")

        click(button)
        # The bar's fill, as often as screenshots allow, until the download ends and the card goes.
        bar_row = (CARD[0], CARD[1] + CARD[3] - 45, CARD[2], 40)
        fills = []
        while not self.started_programs() and len(fills) < 60:
            time.sleep(0.5)
            shot = e2e.screenshot(f"updates-appimage-downloading-{len(fills)}.png")
            fills.append(len(matching_pixels(shot, bar_row, PROGRESS_FILL, tolerance=16)))
        moving = [fill for fill in fills if fill > 0]
        self.assertGreaterEqual(len(moving), 2, f"the progress bar shows under the banner's text: {fills}")
        self.assertEqual(moving, sorted(moving), f"the bar only grows: {fills}")
        self.assertGreater(moving[-1], moving[0], f"the progress bar moves: {fills}")

        try:
            e2e.wait_for("the new program", self.started_programs, timeout=120)
        except AssertionError as error:
            raise AssertionError(f"{error}; the program said: {program.output()}") from None
        self.assertEqual(program.end(how=None), 0, program.output())
        [(_, argv)] = self.started_programs()
        self.assertEqual(argv, [self.image])
        self.assert_image_holds(served)

        # The same for 50 MiB at loopback speed, timed from the click to the new process.
        self.old_image()
        served = self.new_image(50 * 1024 * 1024)
        self.release.publish(served, "appimage")
        program, button = self.start_with_banner("appimage-timing", self.inside)
        clicked = time.time()
        click(button)
        [(started, _)] = e2e.wait_for("the new program", self.started_programs, timeout=120)
        self.assertEqual(program.end(how=None), 0, program.output())
        print(f"FIGURE click to new process, 50 MiB AppImage on loopback: {started - clicked:.2f} s", flush=True)
        self.assert_image_holds(served)

    def assert_image_holds(self, served):
        with open(self.image, "rb") as image:
            self.assertEqual(image.read(), served, "the image holds the served bytes")
        self.assertEqual(os.stat(self.image).st_mode & 0o7777, 0o750, "the image keeps its mode")
        self.assertEqual([name for name in os.listdir(self.folder) if name.startswith(".Quillet")], [],
                         "no temporary file is left beside the image")


class DebianThroughPackageKit(UpdateScenario):
    """The installed program's kind: the package goes to PackageKit on the (private) system bus."""

    def setUp(self):
        super().setUp()
        self.bus = PrivateSystemBus()
        self.addCleanup(self.bus.stop)
        self.packagekit_log = os.path.join(self.folder, "packagekit.log")
        self.profile = UpdateProfile(DBUS_SYSTEM_BUS_ADDRESS=self.bus.address, **self.environment)
        self.addCleanup(self.profile.remove)
        self.package = DEBIAN_PACKAGE_START + os.urandom(512 * 1024)

    def install_files_calls(self):
        return self.bus.install_files_calls(self.packagekit_log)

    def test_failure_keeps_the_card_and_success_starts_the_installed_program(self):
        self.bus.start_packagekit(self.packagekit_log, "failure")
        self.release.publish(self.package, "deb")
        program_file = marked_copy(self.folder, "deb")
        self.switch_automatic_updates_on(program_file)
        program, button = self.start_with_banner("debian-refused", program_file)
        click(button)
        self.console_says(program, "Could not install update: Authentication failed: the administrator password was not given")
        self.assertEqual(len(self.install_files_calls()), 1)
        time.sleep(1)
        e2e.screenshot("updates-debian-refused.png")
        # The banner is gone; the status line of the settings panel tells what happened.
        self.open_settings_at_its_end(program, "updates-debian-refused-settings")
        self.assertIsNone(program.process.poll(), "the program keeps running")
        self.assertTrue(e2e.is_mapped(program.card()), "the card stays")
        self.assertEqual(self.started_programs(), [])
        self.assertEqual(program.end(signal.SIGTERM), 0, program.output())

        self.bus.packagekit.stop()
        self.bus.start_packagekit(self.packagekit_log, "success")
        program, button = self.start_with_banner("debian", program_file)
        placement = os.path.join(self.profile.folders["config"], "com.corvane.quillet", ".window-state.json")
        clicked = time.time()
        click(button)
        e2e.wait_for("the installed program", self.started_programs, timeout=120)
        self.assertEqual(program.end(how=None), 0, program.output())
        [(_, argv)] = self.started_programs()
        self.assertEqual(argv, [STAND_IN], "the installed path, not this process's own file")
        self.assertGreater(os.stat(placement).st_mtime, clicked, "the normal exit saved the placement")

        install = self.install_files_calls()[-1]
        self.assertEqual(install["flags"], 0)
        self.assertIn("interactive=true", install["hints"])
        [staged] = install["files"]
        self.assertTrue(staged.endswith("/Quillet-6.1.0-installer.deb"), staged)
        self.assertEqual(install["sha256"], [hashlib.sha256(self.package).hexdigest()],
                         "PackageKit was given the verified, served package")
        self.assertFalse(os.path.exists(os.path.dirname(staged)), "the staging folder is gone after the install")


class RefusedPackages(UpdateScenario):
    def setUp(self):
        super().setUp()
        self.bus = PrivateSystemBus()
        self.addCleanup(self.bus.stop)
        self.packagekit_log = os.path.join(self.folder, "packagekit.log")
        self.bus.start_packagekit(self.packagekit_log, "success")
        self.profile = UpdateProfile(DBUS_SYSTEM_BUS_ADDRESS=self.bus.address, **self.environment)
        self.addCleanup(self.profile.remove)

    def test_tampered_foreign_and_older_packages_change_nothing(self):
        other_key = os.path.join(self.folder, "other.key")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", other_key + ".pub", "-s", other_key], check=True,
                       capture_output=True)
        package = DEBIAN_PACKAGE_START + os.urandom(64 * 1024)
        cases = [
            ("tampered", lambda: self.release.publish(package, "deb", tamper=True), "The signature verification failed"),
            ("foreign", lambda: self.release.publish_by_hand(package, "deb", other_key),
             "The signature was created with a different key than the one provided"),
            # The genuine, signed 6.1.0 offered by the server as 6.2.0.
            ("older-as-newer", lambda: self.release.publish(package, "deb", offered_as="6.2.0"),
             "The signature is for version 6.1.0, not for the offered version 6.2.0"),
        ]
        program_file = marked_copy(self.folder, "deb")
        self.release.publish(package, "deb")
        self.switch_automatic_updates_on(program_file)
        for name, publish, error in cases:
            with self.subTest(name):
                publish()
                program, button = self.start_with_banner(f"refused-{name}", program_file)
                click(button)
                self.console_says(program, f"Could not install update: {error}")
                time.sleep(1)
                e2e.screenshot(f"updates-refused-{name}.png")
                self.assertIsNone(program.process.poll(), "the program keeps running")
                self.assertTrue(e2e.is_mapped(program.card()), "the card stays")
                self.assertEqual(self.started_programs(), [], "nothing started")
                self.assertEqual(self.bus.install_files_calls(self.packagekit_log), [], "nothing handed over")
                self.assertEqual([n for n in os.listdir(self.folder) if "-updater-" in n], [], "nothing staged")
                self.assertEqual(program.end(signal.SIGTERM), 0, program.output())


class DebianThroughRealPackageKit(UpdateScenario):
    """Debian's own PackageKit installs the release: the program of the installed 6.0.0 package
    finds 6.1.0 (made with scripts/release), downloads it, packagekitd installs it, and the
    program of 6.1.0 starts."""

    PACKAGE = "quillet-e2e-update"
    INSTALLED = "/usr/lib/quillet-e2e/quillet"

    def setUp(self):
        super().setUp()
        if not os.environ.get("QUILLET_IN_PRIVATE_NAMESPACE"):
            self.skipTest("needs the private system bus of with_private_system_bus.sh")
        if self.installed_version() is not None:
            self.skipTest(f"{self.PACKAGE} is already on this machine")
        self.profile = UpdateProfile(**self.environment)
        self.addCleanup(self.profile.remove)
        self.addCleanup(lambda: subprocess.run(["dpkg", "--purge", self.PACKAGE], capture_output=True))

    def installed_version(self):
        answer = subprocess.run(["dpkg-query", "-W", "-f", "${Version} ${Status}", self.PACKAGE], capture_output=True,
                                text=True)
        return answer.stdout.split(" ")[0] if "install ok installed" in answer.stdout else None

    def package(self, version):
        """A Debian package of the program of that version, at its installed place."""
        root = os.path.join(self.folder, f"package-{version}")
        os.makedirs(os.path.join(root, "DEBIAN"))
        architecture = e2e.run("dpkg", "--print-architecture").strip()
        with open(os.path.join(root, "DEBIAN", "control"), "w") as control:
            control.write(f"Package: {self.PACKAGE}\nVersion: {version}-1\nArchitecture: {architecture}\n"
                          "Maintainer: Quillet tests <tests@quillet.example>\n"
                          "Description: Quillet for the update test\n The program at its installed place.\n")
        marked_copy(root, "deb", self.INSTALLED.lstrip("/"), PROGRAMS[version])
        path = os.path.join(self.folder, f"{self.PACKAGE}_{version}-1_{architecture}.deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, path], check=True, capture_output=True)
        return path

    def new_processes(self):
        """Processes running the installed program file as it is now (an old one's is deleted)."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink(f"/proc/{pid}/exe") == self.INSTALLED:
                    found.append(int(pid))
            except OSError:
                pass
        return found

    def test_packagekit_installs_the_release_and_the_new_version_runs(self):
        subprocess.run(["dpkg", "-i", self.package("6.0.0")], check=True, capture_output=True)
        before = (self.installed_version(), e2e.run(self.INSTALLED, "--version").strip())
        self.assertEqual(before, ("6.0.0-1", "Quillet 6.0.0"))
        with open(self.package("6.1.0"), "rb") as package:
            self.release.publish(package.read(), "deb")
        self.switch_automatic_updates_on(self.INSTALLED)

        program, button = self.start_with_banner("real-packagekit", self.INSTALLED)
        e2e.screenshot("updates-real-packagekit-banner.png")
        click(button)
        e2e.wait_for("PackageKit to install 6.1.0", lambda: self.installed_version() == "6.1.0-1", timeout=300)
        self.assertEqual(program.end(how=None), 0, program.output())
        [started] = e2e.wait_for("the program of 6.1.0", self.new_processes, timeout=60)
        self.addCleanup(lambda: os.kill(started, signal.SIGTERM))
        after = (self.installed_version(), e2e.run(self.INSTALLED, "--version").strip())
        self.assertEqual(after, ("6.1.0-1", "Quillet 6.1.0"))
        time.sleep(3)
        e2e.screenshot("updates-real-packagekit-after.png")
        self.assertEqual([name for name in os.listdir(self.folder) if "-updater-" in name], [],
                         "the staging folder is gone after the install")
        print(f"FIGURE real PackageKit: before {before}, after {after}", flush=True)


if __name__ == "__main__":
    PROGRAM, STAND_IN, PORT, e2e.ARTIFACTS, scenario = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
    RELEASE_CHECK = sys.argv[6]
    PROGRAMS = {"6.0.0": sys.argv[7], "6.1.0": sys.argv[8]}
    os.makedirs(e2e.ARTIFACTS, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v", scenario])
