#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of where a cut lands: the place a killed run's trace gives, the
variable writes of a timeline, the watch that kills inside a write, which
must not fire for a write that ended before its delay, and the reading of
what a kill left written in the variable store.
"""
import os
import tempfile
import unittest

import treepath  # noqa: F401  (the tree on the import path)
from bench.ovmf.runner.lines import report_line
from bench.ovmf.sweep import cuts, varstore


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


def store_image(*records, size=0x1000):
    """A vars image: a volume header whose length is 72, the store's header,
    then records (name, state, data) as the variable driver writes them."""
    image = bytearray(b"\xff" * size)
    image[48:50] = (72).to_bytes(2, "little")
    image[72 + 16:72 + 20] = (size - 72 - 0x200).to_bytes(4, "little")  # the rest: another block
    offset = 72 + varstore.STORE_HEADER_SIZE
    for name, state, data in records:
        encoded = (name + "\0").encode("utf-16-le")
        header = varstore.AUTH_HEADER.pack(varstore.START_ID, state, 0, 7, 0, bytes(16), 0, len(encoded),
                                           len(data), bytes(16))
        body = header + encoded + data
        image[offset:offset + len(body)] = body
        offset = (offset + len(body) + 3) & ~3
    return bytes(image), offset


class StoreChangeTest(unittest.TestCase):
    def test_what_a_kill_left_written(self):
        before, free = store_image(("Setup", 0x3F, bytes(16)))
        # The new copy's header written, its state not yet set, its name not yet written.
        header_only = bytearray(before)
        header_only[free:free + 60] = varstore.AUTH_HEADER.pack(varstore.START_ID, 0xFF, 0, 7, 0, bytes(16), 0,
                                                                12, 16, bytes(16))
        # A header's first two bytes, then its first byte alone.
        started = bytearray(before)
        started[free:free + 2] = varstore.START_ID.to_bytes(2, "little")
        first_byte = bytearray(before)
        first_byte[free] = varstore.START_ID & 0xFF
        # The name's first characters written, the next one half.
        named = bytearray(header_only)
        named[free + 60:free + 65] = "Set".encode("utf-16-le")[:5]
        # The new copy added, and the old one marked for deletion.
        replaced, _ = store_image(("Setup", 0x3E, bytes(16)), ("Setup", 0x3F, bytes(16)))
        # A write past the store: the fault-tolerant write's blocks.
        spare = bytearray(before)
        spare[-1] = 0
        for what, after, found in (
                ("nothing", before, None),
                ("a header", header_only, "the record of a name not yet written (header being written)"),
                ("a name half written", named, "the record of Se... (name partly written)"),
                ("a header's start", started, "a header whose sizes are not yet written (header being written)"),
                ("a header's first byte", first_byte, "past its last whole header"),
                ("an update", replaced, "the record of Setup (added, being deleted), the record of Setup (added)"),
                ("the spare block", spare, "the fault-tolerant write's blocks")):
            with self.subTest(what):
                text = varstore.change_text(before, bytes(after))
                if found is None:
                    self.assertIsNone(text)
                else:
                    self.assertIn(found, text)

    def test_the_watch_kills_once_the_flash_took_some_of_the_write(self):
        with tempfile.TemporaryDirectory() as work:
            store = os.path.join(work, "vars.fd")
            with open(store, "wb") as out:
                out.write(b"before")
            watch = cuts.AimedKillWatch("driver", 1, 1, 0.001, store)
            watch(0.0, report_line(1, "call", "V") + "\n")
            # Past the delay, but the flash has taken nothing of the write yet.
            self.assertFalse(watch(0.01, ""))
            with open(store, "wb") as out:
                out.write(b"during")
            self.assertTrue(watch(0.02, ""))
            self.assertEqual(watch.opened, b"before")


if __name__ == "__main__":
    unittest.main()
