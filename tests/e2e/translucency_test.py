#!/usr/bin/env python3
"""The real program's translucent card stays as it was painted while its page repaints (run by
run_in_session.sh).

The pointer passes over the card a few times, so that the page repaints its translucent parts
(the card's shadow and background change on hover). Each repaint must replace what was there:
the transparent margin around the card shows the desktop before and after, rather than a shadow
drawn over itself until it turns black.

Usage: translucency_test.py PROGRAM ARTIFACT_FOLDER
"""
import os
import sys
import time
import unittest

import program_test as e2e

# A strip of the window's transparent margin beside the card: desktop and the card's soft shadow.
MARGIN = (2, 60, 6, 140)


class TranslucentRepaints(unittest.TestCase):
    def setUp(self):
        self.profile = e2e.Profile()
        self.program = e2e.Program(self.profile, "translucency")
        self.card = self.program.card()

    def tearDown(self):
        self.program.kill()
        self.profile.remove()

    def margin(self, shot):
        x, y, _, _ = e2e.FIRST_RUN_PLACE
        left, top, width, height = MARGIN
        return e2e.region_pixels(shot, x + left, y + top, width, height)

    def test_repaints_of_the_translucent_card_do_not_pile_up(self):
        e2e.wait_for("the page's first-run place", lambda: e2e.geometry(self.card) == e2e.FIRST_RUN_PLACE)
        x, y, width, height = e2e.FIRST_RUN_PLACE
        e2e.wait_for("the card painted", lambda: e2e.mean_brightness(e2e.region_pixels(
            e2e.screenshot("translucency-before.png"), x + 40, y + 60, 170, 120)) < 110)
        # The page's own transitions (the prompt fading in) end within this time.
        time.sleep(2)
        before = self.margin(e2e.screenshot("translucency-before.png"))
        for _ in range(4):
            e2e.run("xdotool", "mousemove", str(x + width // 2), str(y + height // 2))
            time.sleep(0.8)
            e2e.run("xdotool", "mousemove", "200", "200")
            time.sleep(0.8)
        after = self.margin(e2e.screenshot("translucency-after.png"))
        self.assertLess(e2e.differing_share(before, after), 0.05,
                        f"the margin went from brightness {e2e.mean_brightness(before):.0f} "
                        f"to {e2e.mean_brightness(after):.0f}")
        self.assertEqual(self.program.end(), 0, self.program.output())


if __name__ == "__main__":
    e2e.PROGRAM, e2e.ARTIFACTS = sys.argv[1], sys.argv[2]
    os.makedirs(e2e.ARTIFACTS, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
