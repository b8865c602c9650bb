#!/usr/bin/env python3
"""Tests of where a cut lands: the place a killed run's trace gives, the
variable writes of a timeline, and the watch that kills inside a write,
which must not fire for a write that ended before its delay.
"""
import unittest

import benchpath  # noqa: F401  (the tree on the import path)
from ovmf.runner.lines import report_line
from ovmf.sweep import cuts


def trace(*events):
    """The report lines of (boot, key, word) events, as the debug console has them."""
    return [(boot, key, str(word)) for boot, key, word in events]


class WhereCutTest(unittest.TestCase):
    def test_places(self):
        start = [(1, "standin", 1)]
        for events, place in (
                ([], (None, "start")),
                (start, (1, "between calls")),
                (start + [(1, "call", "V")], (1, "write:driver")),
                (start + [(1, "call", "V"), (1, "returned", "ok")], (1, "between calls")),
                (start + [(1, "call", "G")], (1, "call:G")),
                (start + [(1, "fwvar", "Setup")], (1, "write:setup")),
                (start + [(1, "fwvar", "Setup"), (1, "fwvar_done", "Setup")], (1, "between calls")),
                (start + [(1, "fwvar", "BootOrder")], (1, "write:firmware")),
                (start + [(1, "done", 1), (1, "fwvar", "FeatureSyncRunBoot")], (1, "write:counter")),
                (start + [(1, "done", 1)], (1, "after the report")),
                (start + [(1, "done", 1), (2, "standin", 1), (2, "call", "A")], (2, "call:A"))):
            with self.subTest(events=events):
                self.assertEqual(cuts.where_cut(trace(*events)), place)
                self.assertTrue(cuts.place_text(place[1]))


class CutEquivalentsTest(unittest.TestCase):
    def test_what_a_kill_may_equal(self):
        start = [(2, "standin", 1)]
        called = start + [(2, "call", "A"), (2, "returned", "ok")]
        for events, equivalents in (
                ([], [None]),
                (start, [None]),  # before the driver's first call: the boot again from its start
                (start + [(2, "call", "A")], [None]),
                (called, [(2, "", 1)]),
                (called + [(2, "call", "G")], [(2, "", 1)]),  # a read leaves nothing
                (called + [(2, "call", "V")], [(2, "", 1), (2, "", 2)]),  # the write taken or not
                (called + [(2, "call", "V"), (2, "returned", "ok")], [(2, "", 2)]),
                (called + [(2, "done", 1)], [(2, "", 1), None]),  # the counter on or not
                (called + [(2, "done", 1), (3, "standin", 1)], [None])):
            with self.subTest(events=events):
                self.assertEqual(cuts.cut_equivalents(trace(*events)), equivalents)


class WatchTest(unittest.TestCase):
    def feed(self, watch, timeline):
        """Feeds (seconds, line) pairs; returns the first instant the watch kills, or None."""
        for when, line in timeline:
            if watch(when, line + "\n"):
                return when
        return None

    def test_aimed_kill_waits_for_a_write_still_open_after_its_delay(self):
        timeline = [(0.000, report_line(2, "standin", 1)),
                    (0.010, report_line(2, "call", "V")),  # a 2 ms rewrite of the same bytes
                    (0.012, report_line(2, "returned", "ok")),
                    (0.020, report_line(2, "call", "V")),  # a real write
                    (0.021, "firmware log"), (0.022, "firmware log"), (0.024, "firmware log"),
                    (0.040, report_line(2, "returned", "ok"))]
        self.assertEqual(self.feed(cuts.AimedKillWatch("driver", 2, 1, 0.003), timeline), 0.024)
        self.assertIsNone(self.feed(cuts.AimedKillWatch("driver", 3, 1, 0.003), timeline))
        self.assertIsNone(self.feed(cuts.AimedKillWatch("setup", 2, 1, 0.003), timeline))
        self.assertIsNone(self.feed(cuts.AimedKillWatch("driver", 2, 3, 0.003), timeline))

    def test_kill_after_an_anchor(self):
        timeline = [(0.1, report_line(1, "standin", 1)), (0.2, report_line(1, "call", "A")),
                    (0.3, report_line(1, "call", "A")), (0.5, "firmware log")]
        self.assertEqual(self.feed(cuts.KillWatch(report_line(1, "call", "A"), 2, 0.15), timeline), 0.5)
        self.assertEqual(self.feed(cuts.KillWatch(None, 1, 0.25), timeline), 0.3)

    def test_write_windows(self):
        timeline = [(0.00, report_line(1, "fwvar", "Setup")), (0.10, report_line(1, "call", "V")),
                    (0.12, report_line(1, "returned", "ok")), (0.13, report_line(1, "fwvar_done", "Setup")),
                    (0.20, report_line(1, "call", "V")), (0.30, report_line(1, "call", "G"))]
        windows = cuts.write_windows(timeline)
        self.assertEqual(sorted(windows), ["driver", "setup"])
        self.assertEqual([(boot, place, round(seconds, 3)) for boot, place, seconds in windows["driver"]],
                         [(1, 1, 0.02)])  # the second write never returned: a call cut it short
        self.assertEqual(round(windows["setup"][0][2], 3), 0.13)


if __name__ == "__main__":
    unittest.main()
