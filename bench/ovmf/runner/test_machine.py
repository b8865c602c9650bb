#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of how the one QEMU runner tells a hung machine from a slow one,
on stand-in processes instead of QEMU: one that writes its "store" without
a word (a firmware reclaiming its variable store) is not hung, one that
neither speaks nor writes is; a machine that waits for a CPU is slow. And
that the firmwares it boots are the ones the host side has facts of.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import treepath  # noqa: F401  (the tree on the import path)
from bench.tables import tables
from bench.ovmf.runner import machine


def wait(script, stall, timeout=30, cpu=None, niceness=0):
    """Machine._wait on a Python process running script (with STORE and LOG
    set to its files), on CPU cpu alone when given and niceness above this
    process; returns (status, why hung, quiet store writes)."""
    def confine():
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
        os.nice(niceness)

    with tempfile.TemporaryDirectory() as work:
        store, log, serial = (os.path.join(work, name) for name in ("vars.fd", "debug.log", "serial.log"))
        open(store, "wb").close()
        process = subprocess.Popen([sys.executable, "-c", f"STORE, LOG = {store!r}, {log!r}\n" + script],
                                   preexec_fn=confine)
        try:
            return machine.Machine._wait(process, time.monotonic(), timeout, log, serial, store, None, stall)
        finally:
            process.kill()
            process.wait()


def processes_naming(text):
    """The pids of the processes whose command line holds text."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as source:
                if text.encode() in source.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


@unittest.skipUnless(os.environ.get("FEATURESYNC_TPM_TEST"), "the build runs no QEMU tests")
class TpmTest(unittest.TestCase):
    """A machine's TPM (swtpm) on Debian's OVMF: it ends with each QEMU run,
    however the run ends, and its state stays in the machine's folder. About
    11 s, 6 of them CPU."""

    def test_the_tpm_ends_with_every_run_and_keeps_its_state(self):
        with tempfile.TemporaryDirectory() as work:
            one = machine.Machine(work, machine.find_firmware("OVMF_CODE_4M.fd"),
                                  machine.find_firmware("OVMF_VARS_4M.fd"), {"readme.txt": __file__}, tpm=True)
            # (how the run ends, the boot, QEMU's status and how swtpm ended)
            ends = [
                # a power cut: QEMU killed by SIGKILL while the firmware runs
                ("cut", lambda: one.boot(60, watch=lambda elapsed, _text: elapsed > 4),
                 machine.QEMU_KILLED, "on its own"),
                # a hang: the time limit, QEMU killed too
                ("hang", lambda: one.boot(2), None, "on its own"),
                # QEMU gone at once (its ESP folder missing: it prints why),
                # before it ever spoke to swtpm, which the runner then stops
                ("no start", lambda: shutil.rmtree(one.esp) or one.boot(60), 1, "terminated"),
            ]
            for name, boot, status, ended in ends:
                with self.subTest(name):
                    self.assertEqual((boot()[0], one.tpm.ended), (status, ended))
                    self.assertIsNone(one.tpm.process)
                    self.assertEqual(processes_naming(one.tpm.socket), [], "swtpm outlived the run")
                    self.assertGreater(os.path.getsize(os.path.join(one.tpm.state, "tpm2-00.permall")), 0)


class SilenceTest(unittest.TestCase):
    def test_a_machine_writing_its_store_without_a_word_is_not_hung(self):
        status, hang, (quiet, since) = wait(
            "import time\nend = time.monotonic() + 3\n"
            "while time.monotonic() < end:\n"
            "    open(STORE, 'ab').write(b'x'); time.sleep(0.01)\n"
            "open(LOG, 'w').write('featuresync-report 1 standin 1\\n')\n", stall=1.5)
        self.assertEqual((status, hang), (0, None))
        self.assertGreater(quiet, 2.5)

    def test_a_machine_neither_speaking_nor_writing_hangs_at_the_stall_limit(self):
        began = time.monotonic()
        status, hang, _ = wait("import time\ntime.sleep(20)\n", stall=1.5)
        self.assertIsNone(status)
        self.assertIn("silent", hang)
        self.assertLess(time.monotonic() - began, 5)

    def test_a_machine_starved_of_a_cpu_is_slow_not_hung(self):
        """A machine that must compute a quarter second before its first word,
        niced and on one CPU beside a busy loop that gets most of it: in its
        own time it speaks well inside the stall limit, though the wall clock
        runs past the limit several times over."""
        cpu = max(os.sched_getaffinity(0))
        hog = subprocess.Popen([sys.executable, "-c", "while True: pass"],
                               preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
        try:
            began = time.monotonic()
            status, hang, _ = wait(
                "import time\nwhile time.process_time() < 0.25:\n    pass\n"
                "open(LOG, 'w').write('featuresync-report 1 standin 1\\n')\n",
                stall=1.0, timeout=20, cpu=cpu, niceness=10)
            wall = time.monotonic() - began
        finally:
            hog.kill()
            hog.wait()
        self.assertEqual((status, hang), (0, None))
        self.assertGreater(wall, 2.0, "the machine was not starved: the test shows nothing")

    def test_limits_count_the_machine_own_time(self):
        hang = machine.Machine._hang
        # 300 s wall of which 270 s waiting for a CPU: slow, not hung.
        self.assertIsNone(hang(300, 30, timeout=200, stall=60, spoke=0, spoke_own=0, halted=None))
        self.assertIn("silent", hang(300, 70, timeout=200, stall=60, spoke=0, spoke_own=5, halted=None))
        self.assertIn("not shut down", hang(300, 201, timeout=200, stall=None, spoke=0, spoke_own=0, halted=None))
        self.assertIn("CPU exception", hang(10, 10, timeout=200, stall=60, spoke=9, spoke_own=9, halted=7))

    def test_the_scheduler_figures_are_read(self):
        self.assertIsNotNone(machine.waited_seconds(os.getpid()))


class FirmwareFactsTest(unittest.TestCase):
    def test_every_firmware_booted_has_facts_and_no_other(self):
        machine._held_against_facts()
        saved = dict(machine.FIRMWARES)
        try:
            for change in (lambda: machine.FIRMWARES.pop("strict"),
                           lambda: machine.FIRMWARES.update(extra=machine.FIRMWARES["spliced"])):
                machine.FIRMWARES.clear()
                machine.FIRMWARES.update(saved)
                change()
                with self.subTest(firmwares=sorted(machine.FIRMWARES)), self.assertRaises(SystemExit):
                    machine._held_against_facts()
        finally:
            machine.FIRMWARES.clear()
            machine.FIRMWARES.update(saved)
        self.assertEqual(machine.DEFAULT_FIRMWARE, next(iter(tables.FIRMWARES)))


if __name__ == "__main__":
    unittest.main()
