#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of how the sweep judges a machine's life (readings.py): each
reading of its kills is held against the rules' model and then the host
model, and only a reading both accept clears the life. The stories here are
made up, boot values a key each, so that what is tested is the judging and
not the build's driver or models.
"""
import unittest

import treepath  # noqa: F401  (the tree on the import path)
from bench.tables import tables
from bench.ovmf.runner import hostside, lines
from bench.ovmf.sweep import readings
from bench.ovmf.sweep.lives import Life

# One completed boot as OVMF and the host model report it, a value each.
BOOT = {key: 0 for key in lines.EXPECTED_KEYS + [key for group in lines.HOST_GROUPS for key in tables.keys(group)]}
# A kill inside boot 1's state write: it may equal a cut after call 7 (the
# write not taken) or after call 8 (taken).
KILL = [(1, "", 7), (1, "", 8)]


def life():
    made = Life("life", plan="1")
    made.completed = {1: dict(BOOT)}
    made.cuts = [{"equivalents": KILL}]
    return made


def story(rules=None, host=None):
    """A story that tells, for each --cut list, the boot with the changes given
    for it ({"1.7": {key: value}}): rules for the rules' model, host for the
    host model; a cut list not given tells the boot as OVMF did."""
    def tell(options, of_rules):
        changes = (rules if of_rules else host) or {}
        given = options[options.index("--cut") + 1] if "--cut" in options else ""
        if isinstance(changes.get(given), Exception):
            raise changes[given]
        return {1: dict(BOOT, **changes.get(given, {}))}
    return tell


class JudgeLifeTest(unittest.TestCase):
    def test_a_reading_the_host_model_refutes_gives_way_to_one_both_accept(self):
        # The rules cannot tell the two readings apart; the host model can
        # (Setup's bytes at the boot's start), and only the second is the machine's.
        found = readings.judge_life(life(), story(host={"1.7": {"setup_start_crc": 1}}))
        self.assertEqual(found, [])

    def test_a_reading_the_rules_accept_still_needs_the_host_model(self):
        # Every reading the rules accept, the host model refutes: the life fails on the host model.
        found = readings.judge_life(life(), story(host={"1.7": {"setup_start_crc": 1},
                                                        "1.8": {"call_letters": "A"}}))
        self.assertEqual(len(found), 1, found)
        self.assertIn("boot 1: the host model (--cut 1.7) disagrees with OVMF: setup_start_crc is 0, "
                      "the host model says 1", found[0])

    def test_boots_no_reading_explains_are_the_rules_problems(self):
        found = readings.judge_life(life(), story(rules={"1.7": {"cap_after": 1}, "1.8": {"cap_after": 1}}))
        self.assertEqual(found, ["life (--cut 1.7): boot 1: cap_after is 0, the rules say 1"])

    def test_a_story_that_cannot_be_told_is_a_problem(self):
        failing = hostside.HostSideError("FeatureSyncHostRun crashed (SIGSEGV)")
        found = readings.judge_life(life(), story(rules={"1.7": failing, "1.8": failing}))
        self.assertEqual(found[0], "life (--cut 1.7): the rules' model could not follow: "
                                   "FeatureSyncHostRun crashed (SIGSEGV)")


if __name__ == "__main__":
    unittest.main()
