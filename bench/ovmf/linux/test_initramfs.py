#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of the init's write steps, run by busybox's sh on the host over a
folder that stands in for efivarfs (a remount there does nothing): a step
says ok only when the variable then reads back as it wrote it, differs when
the write went through and the variable holds otherwise (a firmware that
keeps nothing of a write, a delete that leaves the variable), refused when
the write failed. What Linux's efivarfs and the firmware make of each write
(an append, a shorter rewrite, a descriptor taken off) the runs in OVMF
show; here the init's own reading of them is at stake.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import treepath  # noqa: F401  (the tree on the import path)
from bench.tables import tables
from bench.ovmf.linux import initramfs

NAME = "Var-7b77fb8b-1e0d-4d7e-953f-3980a261e076"


class InitStepsTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="featuresync-init-")
        self.efivars = os.path.join(self.work, "efivars")
        self.bin = os.path.join(self.work, "bin")
        os.makedirs(self.efivars)
        os.makedirs(self.bin)
        # The init's commands are busybox's, as in the initramfs.
        subprocess.run([initramfs.BUSYBOX, "--install", "-s", self.bin], check=True)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def step(self, command, words=1, store=""):
        """What the init's helpers say of one step's command: the first words
        after its step number. store, shell code run after the helpers, can
        stand in for the firmware's store (a whole that refuses some writes)."""
        script = "\n".join([
            'say() { echo "$*"; }', "remount() { :; }", "chattr() { :; }",
            f"efivars={self.efivars} tmp={self.work} stage=test boot=1", initramfs.HELPERS, store, command])
        done = subprocess.run([initramfs.BUSYBOX, "sh", "-c", script], capture_output=True, text=True,
                              env={"PATH": self.bin}, timeout=30)
        said = [line.split()[3:] for line in done.stdout.splitlines() if line.startswith("stage test 1 ")]
        self.assertEqual(len(said), 1, done.stdout + done.stderr)
        return " ".join(said[0][:words])

    def file(self, name, body):
        path = os.path.join(self.work, name)
        with open(path, "wb") as out:
            out.write(body)
        return path

    def variable(self):
        with open(os.path.join(self.efivars, NAME), "rb") as source:
            return source.read()

    def test_a_write_is_ok_only_when_it_reads_back_as_written(self):
        self.assertEqual(self.step(f"result 1 write {NAME} 7 0102"), "ok")
        self.assertEqual(self.variable(), b"\x07\0\0\0\x01\x02")
        self.assertEqual(self.step(f"result 1 fill {NAME} 7 ff"), "ok")
        self.assertEqual(self.variable(), b"\x07\0\0\0\xff\xff")
        # A firmware that takes every write and keeps nothing of it.
        os.remove(os.path.join(self.efivars, NAME))
        os.symlink("/dev/null", os.path.join(self.efivars, NAME))
        for command in (f"write {NAME} 7 01", f"append {NAME} 7 01", f"fill {NAME} 7 ff"):
            with self.subTest(command=command):
                self.assertEqual(self.step(f"result 1 {command}"), "differs")

    def test_a_refused_write_changes_nothing_to_read(self):
        os.makedirs(os.path.join(self.efivars, NAME))  # no file can be written there
        self.assertEqual(self.step(f"result 1 write {NAME} 7 01"), "refused")
        self.assertEqual(self.step(f"result 1 append Missing-{NAME[4:]} 7 01"), "refused")

    def test_a_delete_is_ok_only_when_the_variable_is_gone(self):
        self.file(os.path.join("efivars", NAME), b"\x07\0\0\0\x01")
        self.assertEqual(self.step(f"result 1 delete {NAME}"), "ok")
        self.assertEqual(self.step(f"result 1 delete {NAME}"), "refused")

    def test_a_signed_write_is_ok_when_the_new_value_reads_back(self):
        signed = self.file("signed", b"\x27\0\0\0" + b"descriptor" + b"\x01")
        meant = self.file("meant", b"\x27\0\0\0\x01")
        self.assertEqual(self.step(f"result 1 sign {NAME} {meant} {meant}"), "ok")
        # The stand-in efivarfs keeps the descriptor, which the firmware takes off.
        self.assertEqual(self.step(f"result 1 sign {NAME} {signed} {meant}"), "differs")
        # A signed delete that leaves the variable.
        self.assertEqual(self.step(f"result 1 sign {NAME} {signed} -"), "differs")
        self.assertEqual(self.step(f"result 1 sign {NAME} {self.work}/none -"), "refused")

    def test_the_store_is_filled_halving_down_to_the_last_size(self):
        # A store with room for 100000 bytes of data: three of 32 KB, then
        # 1024, 512 and 128 bytes fit, 16 KB ... 2 KB and 256 do not.
        store = ('room=100000\n'
                 'whole() { cat > $tmp/in; got=$(($(wc -c < $tmp/in) - 4));'
                 ' [ $got -le $room ] || return 1; room=$((room - got)); cat $tmp/in > "$1"; }')
        name, guid = tables.OS_TARGETS["Filler"]
        self.assertEqual(self.step(f"fillstore 1 {name} {guid} 7 8000-80", words=5, store=store),
                         "ok 6 variables 99968 bytes")
        sizes = sorted(os.path.getsize(os.path.join(self.efivars, f)) - 4 for f in os.listdir(self.efivars))
        self.assertEqual(sizes, [128, 512, 1024, 32768, 32768, 32768])

    def test_the_store_is_freed_of_the_fillers_only(self):
        name, guid = tables.OS_TARGETS["Filler"]
        for number in range(3):
            self.file(os.path.join("efivars", f"{name}{number}-{guid}"), b"\x07\0\0\0\0")
        self.file(os.path.join("efivars", NAME), b"\x07\0\0\0\x01")
        self.assertEqual(self.step(f"freestore 1 {name} {guid}"), "ok")
        self.assertEqual(os.listdir(self.efivars), [NAME])
        self.assertEqual(self.step(f"freestore 1 {name} {guid}"), "refused")


if __name__ == "__main__":
    unittest.main()
