#!/usr/bin/env python3
"""The card as a screen reader reads it: the real program's accessibility tree over AT-SPI, in a
desktop session of its own (run by run_in_session.sh, which this test gives an accessibility
bus). The settings panel is opened and the automatic-updates switch flipped through the tree's
own actions, as a screen-reader user does; the update check that follows reaches a local release
server, so the update banner comes up through the page's own path.

The release server: the program only trusts the system's certificate authorities and asks the
configured endpoint's host name, so the program runs in a mount namespace of its own in which
/etc/hosts points that name at a loopback address and the system's certificate bundle holds only
this test's authority. Nothing outside the program's namespace changes.

Usage: accessibility_test.py PROGRAM ARTIFACT_FOLDER UPDATE_ENDPOINT
"""
import http.server
import json
import os
import random
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import program_test as e2e  # noqa: E402

UPDATE_ENDPOINT = ""
NEW_VERSION = "6.1.0"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# Row title and hint of every switch of the settings panel.
SWITCHES = {
    "Stay behind apps": "Stays behind other windows, out of your way.",
    "Auto-hide when idle": "Fades after 8 seconds idle. Hover to bring it back.",
    "Launch on startup": "Ready the moment you sign in.",
    "Hide from taskbar": "Lives in your tray instead of your taskbar.",
    "Automatic updates": "Checks for updates. Always asks before installing.",
}
# What the web view reports for a switch (a checkbox with the switch role).
SWITCH_ROLES = {Atspi.Role.TOGGLE_BUTTON, Atspi.Role.CHECK_BOX}
BANNER_TEXT = f"Version {NEW_VERSION} is available."
STATUS_TEXT = f"Update available: v{NEW_VERSION}"
LARGEST = (640, 560)


def openssl(*arguments, folder):
    subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True)


class ReleaseServer:
    """An https server that answers every request with a release manifest for NEW_VERSION, under
    a certificate of the endpoint's host name from an authority of its own."""

    def __init__(self, host_name, port):
        self.folder = tempfile.mkdtemp(prefix="quillet-release-")
        self.address = f"127.{random.randint(1, 254)}.{random.randint(1, 254)}.{random.randint(2, 254)}"
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test authority",
                "-keyout", "ca.key", "-out", "ca.pem", folder=self.folder)
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={host_name}", "-keyout", "server.key",
                "-out", "server.csr", folder=self.folder)
        with open(os.path.join(self.folder, "san.ext"), "w") as out:
            out.write(f"subjectAltName=DNS:{host_name}\n")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-extfile", "san.ext", "-out", "server.pem", folder=self.folder)
        with open(os.path.join(self.folder, "hosts"), "w") as out:
            out.write(f"127.0.0.1 localhost\n{self.address} {host_name}\n")
        self.requests = []

        manifest = json.dumps({
            "version": NEW_VERSION,
            "notes": "",
            "platforms": {key: {"url": f"https://{host_name}/Quillet.AppImage", "signature": "c2ln"}
                          for key in ("linux-x86_64", "linux-x86_64-deb", "linux-x86_64-rpm",
                                      "linux-x86_64-appimage")},
        }).encode()
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(manifest)))
                self.end_headers()
                self.wfile.write(manifest)

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer((self.address, port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(self.folder, "server.pem"), os.path.join(self.folder, "server.key"))
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def launcher(self, program):
        """A script that starts the program in a mount namespace that sees this server."""
        path = os.path.join(self.folder, "start-quillet.sh")
        with open(path, "w") as out:
            out.write(
                "#!/bin/sh\n"
                "exec unshare --mount --propagation private sh -c '"
                f'mount --bind "{self.folder}/hosts" /etc/hosts && '
                f'mount --bind "{self.folder}/ca.pem" {SYSTEM_BUNDLE} && exec "$0"\' '
                f'"{program}"\n')
        os.chmod(path, 0o755)
        return path

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        subprocess.run(["rm", "-rf", self.folder], check=False)


def walk(node, depth=0):
    """Every node of the tree below node, node included."""
    if node is None or depth > 60:
        return
    yield node
    for index in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(index), depth + 1)


def text_of(node):
    if "Text" not in node.get_interfaces():
        return ""
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def extents(node):
    box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    return (box.x, box.y, box.width, box.height)


def press(node):
    if "Action" not in node.get_interfaces() or Atspi.Action.get_n_actions(node) == 0:
        raise AssertionError(f"{node.get_name()!r} offers no action")
    Atspi.Action.do_action(node, 0)


class Tree:
    """The accessibility tree of one process, read afresh on every question. It also holds what is
    scrolled out of view."""

    def __init__(self, pid):
        self.pid = pid

    def application(self):
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(index)
            if application is not None and application.get_process_id() == self.pid:
                return application
        return None

    def nodes(self):
        application = self.application()
        if application is None:
            return []
        application.clear_cache()
        return list(walk(application))

    def find(self, roles, name):
        return next((node for node in self.nodes() if node.get_role() in roles and node.get_name() == name), None)

    def find_text(self, text):
        return next((node for node in self.nodes() if text_of(node).strip() == text), None)

    def dump(self):
        return "\n".join(f"{node.get_role_name()} {node.get_name()!r} {text_of(node)!r}" for node in self.nodes())


def overlaps(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def window_shot(window, name):
    x, y, width, height = e2e.geometry(window)
    path = os.path.join(e2e.ARTIFACTS, name)
    subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", path], check=True)
    return path


class CardThroughAtspi(unittest.TestCase):
    def setUp(self):
        endpoint = urllib.parse.urlsplit(UPDATE_ENDPOINT)
        self.server = ReleaseServer(endpoint.hostname, endpoint.port or 443)
        self.profile = e2e.Profile()
        e2e.PROGRAM = self.server.launcher(PROGRAM)
        self.program = e2e.Program(self.profile, "accessibility")
        self.tree = Tree(self.program.process.pid)

    def tearDown(self):
        self.program.kill()
        self.profile.remove()
        self.server.stop()

    def drawn_blue(self, card, name, nodes):
        shot = window_shot(card, name)
        left, top, _, _ = e2e.geometry(card)
        for node in nodes:
            x, y, _, height = extents(node)
            pixels = e2e.region_pixels(shot, x - left + 3, y - top + height // 2 - 1, 3, 3)
            if not pixels or not all(abs(r - 96) < 40 and abs(g - 115) < 40 and abs(b - 212) < 40 for r, g, b in pixels):
                return False
        return True

    def wait_for_node(self, what, find):
        try:
            return e2e.wait_for(what, find, timeout=30, interval=0.2)
        except AssertionError as error:
            raise AssertionError(f"{error}; the tree shows:\n{self.tree.dump()}") from None

    def test_switches_banner_and_status_line_are_named_and_clear_of_each_other(self):
        card = self.program.card()
        e2e.wait_for("the page's first-run place", lambda: e2e.geometry(card) == e2e.FIRST_RUN_PLACE)
        settings = self.wait_for_node("the settings button in the tree",
                                      lambda: self.tree.find({Atspi.Role.PUSH_BUTTON}, "Settings"))
        self.assertIsNotNone(self.tree.find({Atspi.Role.PUSH_BUTTON}, "Open Quillet"))
        self.assertIsNotNone(self.tree.find({Atspi.Role.PUSH_BUTTON}, "New prompt"))
        press(settings)

        for name, hint in SWITCHES.items():
            switch = self.wait_for_node(f"the switch {name!r}", lambda: self.tree.find(SWITCH_ROLES, name))
            self.assertTrue(switch.get_description().startswith(hint), switch.get_description())
        self.assertEqual(self.tree.find({Atspi.Role.COMBO_BOX}, "Background effect").get_description(),
                         "Pick how the card blends into your desktop.")

        press(self.tree.find(SWITCH_ROLES, "Automatic updates"))
        banner_text = self.wait_for_node("the banner's text", lambda: self.tree.find({Atspi.Role.LINK}, BANNER_TEXT))
        status = self.wait_for_node("the status line", lambda: self.tree.find_text(STATUS_TEXT))
        self.assertEqual(status.get_role(), Atspi.Role.STATUS_BAR)
        self.assertTrue(self.server.requests, "the page's update check reached the release server")
        banner = banner_text.get_parent()
        self.assertEqual(banner.get_attributes().get("live"), "polite")

        for size, name in ((e2e.FIRST_RUN_PLACE[2:], "panel-with-banner-250x250.png"),
                           (LARGEST, "panel-with-banner-640x560.png")):
            if e2e.geometry(card)[2:] != size:
                # Up and left first, so that the larger card stays on the screen.
                place = (e2e.SCREEN[0] - 12 - size[0], e2e.SCREEN[1] - 12 - size[1], *size)
                e2e.run("xdotool", "windowmove", card, str(place[0]), str(place[1]))
                e2e.run("xdotool", "windowsize", card, str(size[0]), str(size[1]))
                e2e.wait_for(f"the card at {place}", lambda: e2e.geometry(card) == place, timeout=20)
            # Each scrolled into view as a screen reader does it, then nothing of it under the banner
            # (asked again while the card may still be drawing its new state).
            for what, find in (("switch", lambda: self.tree.find(SWITCH_ROLES, "Automatic updates")),
                               ("status line", lambda: self.tree.find_text(STATUS_TEXT))):
                def clear_of_banner():
                    Atspi.Component.scroll_to(find(), Atspi.ScrollType.ANYWHERE)
                    time.sleep(0.3)
                    return not overlaps(extents(find()), extents(banner))
                try:
                    e2e.wait_for(f"the {what} clear of the banner at {size}", clear_of_banner, timeout=20)
                except AssertionError as error:
                    raise AssertionError(f"{error}: {what} {extents(find())}, banner {extents(banner)}") from None
            # The web view may draw well after its tree has changed on a busy machine: wait for the
            # blue of the install button and of the switch where the tree says they are.
            e2e.wait_for(f"the panel with the banner drawn at {size}", lambda: self.drawn_blue(
                card, name, [self.tree.find({Atspi.Role.PUSH_BUTTON}, "Install & restart"),
                             self.tree.find(SWITCH_ROLES, "Automatic updates")]), timeout=30)

        self.assertEqual(self.program.end(), 0, self.program.output())


if __name__ == "__main__":
    PROGRAM, e2e.ARTIFACTS, UPDATE_ENDPOINT = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(e2e.ARTIFACTS, exist_ok=True)
    # The program reads the accessibility bus started here, and reaches the release server directly.
    os.environ.pop("NO_AT_BRIDGE", None)
    for proxy in ("https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(proxy, None)
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    try:
        e2e.wait_for("the accessibility bus", lambda: "org.a11y.Bus" in e2e.run(
            "gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.ListNames"), timeout=30)
        unittest.main(argv=sys.argv[:1], verbosity=2)
    finally:
        bus.terminate()
        bus.wait()
