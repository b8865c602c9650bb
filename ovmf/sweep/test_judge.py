#!/usr/bin/env python3
"""Tests of how the sweep judges a machine's life: a kill read as the
stand-in cuts it may equal, against the rules' model and the host model
(FEATURESYNC_HOSTRUN, the build's FeatureSyncHostRun). The boots stand in
for OVMF's: the host model's own report for the cuts that really came.
"""
import argparse
import importlib.util
import os
import shutil
import sys
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.util.spec_from_file_location("firmware_sweep", os.path.join(HERE, "firmware-sweep.py"))
sweep_module = importlib.util.module_from_spec(loader)
loader.loader.exec_module(sweep_module)
lines = sweep_module.lines
HOSTRUN = os.environ.get("FEATURESYNC_HOSTRUN")


@unittest.skipUnless(HOSTRUN, "FEATURESYNC_HOSTRUN not set")
class JudgeTest(unittest.TestCase):
    def setUp(self):
        args = argparse.Namespace(build=HERE, hostrun=HOSTRUN, keep=False, firmware="spliced")
        self.sweep = sweep_module.Sweep.__new__(sweep_module.Sweep)
        self.sweep.args = args

    def life(self, truth, readings):
        """A life whose boots are the host model's with the cuts truth, its
        cuts read as readings (one list of equivalents per cut)."""
        life = sweep_module.Life("life")
        boots = lines.Report(sweep_module.run_tool(HOSTRUN, life.plan, sweep_module.signals(life.plan),
                                                   "--cut", truth)).boots
        life.completed = {number: seen for number, seen in boots.items() if "done" in seen}
        life.cuts = [{"equivalents": equivalents} for equivalents in readings]
        return life

    def test_a_reading_the_rules_accept_but_the_host_model_does_not_is_passed_over(self):
        # A kill inside boot 1's state write that took effect, then a cut
        # after the boot's close of its event: the rules cannot tell from
        # the boots whether the write took effect (the boot ran again and
        # wrote the state anyway); the host model can (Setup's bytes at the
        # boot's start), and only the second reading is the machine's.
        kill = [(1, "", 7), (1, "", 8)]
        life = self.life("1.8,1.Z1", [kill, [(1, "Z", 1)]])
        self.assertEqual(self.sweep.rules_differences(life, ["--cut", "1.7,1.Z1"]), [])
        self.assertNotEqual(self.sweep.host_differences(life, ["--cut", "1.7,1.Z1"]), [])
        self.sweep.judge(life)
        self.assertEqual(life.problems, [])

    def test_boots_no_reading_explains_are_problems(self):
        life = self.life("1.8,1.Z1", [[(1, "", 7), (1, "", 8)], [(1, "Z", 1)]])
        life.completed[3] = dict(life.completed[3], cap_after=1 - life.completed[3]["cap_after"])
        self.sweep.judge(life)
        self.assertTrue(any("boot 3: cap_after" in problem for problem in life.problems), life.problems)


if __name__ == "__main__":
    unittest.main()
