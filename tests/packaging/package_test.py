#!/usr/bin/env python3
"""The Debian package as built by CPack, checked from outside: its file list, control fields,
icons, the packaged program's installer kind, and the desktop entry and AppStream metadata as
their validators see them.

Usage: package_test.py PACKAGE_FOLDER SOURCE_FOLDER
"""
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

PACKAGE_FOLDER = ""
SOURCE = ""
APP_ID = "com.corvane.quillet"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
EXPECTED_FILES = sorted(
    ["usr/bin/quillet",
     f"usr/share/applications/{APP_ID}.desktop",
     f"usr/share/metainfo/{APP_ID}.metainfo.xml",
     f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
     "usr/share/man/man1/quillet.1.gz",
     "usr/share/doc/quillet/copyright",
     "usr/share/doc/quillet/changelog.Debian.gz"]
    + [f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png" for size in ICON_SIZES])
MARKER = b"QUILLET-PACKAGE-KIND:"


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def package_path():
    found = glob.glob(os.path.join(PACKAGE_FOLDER, "quillet_*.deb"))
    if len(found) != 1:
        raise AssertionError(f"expected one package in {PACKAGE_FOLDER}, found {found}")
    return found[0]


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", header[16:24])


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.package = package_path()
        cls.root = tempfile.mkdtemp(prefix="quillet-package-")
        subprocess.run(["dpkg-deb", "--extract", cls.package, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name):
        return output("dpkg-deb", "--field", self.package, name).strip()

    def test_holds_exactly_the_installed_files(self):
        files = sorted(os.path.relpath(os.path.join(folder, name), self.root)
                       for folder, _, names in os.walk(self.root) for name in names)
        self.assertEqual(files, EXPECTED_FILES)

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "quillet")
        self.assertEqual(self.field("Version"), "6.0.0-1")
        self.assertEqual(self.field("Section"), "utils")
        self.assertEqual(self.field("Priority"), "optional")
        self.assertEqual(self.field("Homepage"), "https://quillet.example")
        self.assertRegex(self.field("Maintainer"), r"^[^<]+ <[^>]+@[^>]+>$")
        # Computed from the program's libraries, not written by hand.
        depends = self.field("Depends")
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libayatana-appindicator3-1", "libsodium23",
                        "libzip4", "libcurl4", "libc6"):
            self.assertRegex(depends, rf"(^|, ){re.escape(library)} \(>= [^)]+\)", depends)
        # The synopsis, then the README's first paragraph, rewrapped for the control file.
        description = self.field("Description").split("\n")
        self.assertEqual(description[0], "journaling prompt on a card behind your windows")
        with open(os.path.join(SOURCE, "README.md")) as readme:
            paragraph = " ".join(readme.read().split("\n\n")[1].split())
        self.assertEqual(" ".join(line.strip() for line in description[1:]), paragraph)
        self.assertLessEqual(max(len(line) for line in description), 80)

    def test_icons_are_the_project_icon_at_every_size(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                path = os.path.join(self.root, f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
                self.assertEqual(png_size(path), (size, size))
        with open(os.path.join(SOURCE, "host/icons/icon.svg"), "rb") as source, \
                open(os.path.join(self.root, f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"), "rb") as packed:
            self.assertEqual(packed.read(), source.read())

    def test_packaged_program_knows_it_came_in_a_debian_package(self):
        with open(os.path.join(self.root, "usr/bin/quillet"), "rb") as program:
            data = program.read()
        payloads = [data[at + len(MARKER):at + len(MARKER) + 16] for at in
                    (match.start() for match in re.finditer(re.escape(MARKER), data))]
        self.assertIn(b"deb".ljust(16, b"\0"), payloads)

    def test_desktop_entry_validates(self):
        result = subprocess.run(["desktop-file-validate", os.path.join(self.root, f"usr/share/applications/{APP_ID}.desktop")],
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_appstream_metadata_validates(self):
        result = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic",
                                 os.path.join(self.root, f"usr/share/metainfo/{APP_ID}.metainfo.xml")],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        print(result.stdout.strip(), file=sys.stderr)


if __name__ == "__main__":
    PACKAGE_FOLDER, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
