#!/usr/bin/env python3
"""The real program keeps its own page whatever is dropped onto it (run by run_in_session.sh).

A small GTK window offers a file or a link for dragging, as a file manager or a browser would;
xdotool drags it onto the card. The card must go on showing its own page, and a tray link must
still reach that page and open in the browser.

Usage: hardening_test.py PROGRAM ARTIFACT_FOLDER
"""
import http.server
import os
import subprocess
import sys
import threading
import time
import unittest

import program_test as e2e

DRAG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")
# A page nothing like the card: white all over, so that a card replaced by it reads bright.
FOREIGN_PAGE = b"<!doctype html><html><body style='background:#fff;margin:0'><h1>foreign page</h1></body></html>"


class ForeignSite:
    """An http server on loopback that serves the foreign page at every path."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(FOREIGN_PAGE)))
                self.end_headers()
                self.wfile.write(FOREIGN_PAGE)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/page.html"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def drag_and_drop(start, end, steps=24):
    """Presses at start, moves to end in small steps, rests there so the target can answer, releases."""
    e2e.run("xdotool", "mousemove", str(start[0]), str(start[1]))
    e2e.run("xdotool", "mousedown", "1")
    time.sleep(0.3)
    for step in range(1, steps + 1):
        e2e.run("xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * step // steps),
                str(start[1] + (end[1] - start[1]) * step // steps))
        time.sleep(0.05)
    for wiggle in (3, -3, 0):
        e2e.run("xdotool", "mousemove", str(end[0] + wiggle), str(end[1]))
        time.sleep(0.3)
    e2e.run("xdotool", "mouseup", "1")


class DropOntoTheCard(unittest.TestCase):
    def setUp(self):
        self.profile = e2e.Profile()
        self.opened_urls = self.profile.record_https_links()
        self.site = ForeignSite()
        self.program = e2e.Program(self.profile, "drop")
        self.card = self.program.card()
        self.tray = e2e.TrayMenu(self.program.process.pid)

    def tearDown(self):
        self.program.kill()
        self.site.stop()
        self.profile.remove()

    def painted(self, name):
        x, y, _, _ = e2e.FIRST_RUN_PLACE
        shot = e2e.screenshot(name)
        return e2e.mean_brightness(e2e.region_pixels(shot, x + 40, y + 60, 170, 120)) < 110

    def drop(self, uri):
        source = subprocess.Popen(["/usr/bin/python3", DRAG_SOURCE, uri], stdout=subprocess.PIPE, text=True,
                                  env=self.profile.environment())
        said = []
        reader = threading.Thread(target=lambda: said.extend(line.strip() for line in source.stdout), daemon=True)
        reader.start()
        try:
            e2e.wait_for("the drag source", lambda: "ready" in said, timeout=30)
            time.sleep(0.5)
            x, y, width, height = e2e.FIRST_RUN_PLACE
            drag_and_drop((100, 100), (x + width // 2, y + height // 2))
            e2e.wait_for("the drag to end", lambda: "dropped" in said, timeout=20)
        finally:
            source.terminate()
            source.wait()
            reader.join(timeout=5)
            source.stdout.close()

    def test_a_dropped_file_or_link_leaves_the_card_on_its_own_page(self):
        e2e.wait_for("the page's first-run place", lambda: e2e.geometry(self.card) == e2e.FIRST_RUN_PLACE)
        e2e.wait_for("the card painted", lambda: self.painted("drop-before.png"))
        foreign_file = os.path.join(self.profile.root, "foreign.html")
        with open(foreign_file, "wb") as out:
            out.write(FOREIGN_PAGE)
        for name, uri in (("file", "file://" + foreign_file), ("link", self.site.url)):
            self.drop(uri)
            # A load of the foreign document would have replaced the card within this time.
            time.sleep(3)
            self.assertTrue(self.painted(f"drop-{name}-after.png"), f"the dropped {name} replaced the card's page")

        self.tray.click("Send Feedback")
        e2e.wait_for("the feedback link opened", lambda: os.path.exists(self.opened_urls), timeout=20)
        e2e.wait_for("the recorded URL", lambda: e2e.read_text(self.opened_urls).strip() == e2e.FEEDBACK_URL,
                     timeout=10)
        self.assertEqual(self.program.end(), 0, self.program.output())


if __name__ == "__main__":
    e2e.PROGRAM, e2e.ARTIFACTS = sys.argv[1], sys.argv[2]
    os.makedirs(e2e.ARTIFACTS, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
