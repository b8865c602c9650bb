#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The release writer on a small package: what the archive holds and how
its members are set down, the same bytes from inputs elsewhere and of other
times, and the inputs it refuses, each fault planted once. The archive is
read back with tarfile and gzip's header by hand, its sums with hashlib.
"""
import gzip
import hashlib
import io
import os
import shutil
import tarfile
import tempfile
import unittest

import treepath
from package.edk2 import edk2package
from package.release import release

ROOT = treepath.ROOT
CHANGELOG = """# Changelog

## [Unreleased]

## [{version}] - 2027-01-04

- Something changed.

## [1.0]
"""
DATE = 1799020800  # 2027-01-04 00:00 UTC (date -u -d 2027-01-04 +%s)
IMAGE = b"MZ" + bytes(range(200))


class Release(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="test_release.")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.driver = edk2package.Module.from_manifest(os.path.join(ROOT, "FeatureSyncDxe.json"))
        self.policy = edk2package.Module.from_manifest(
            os.path.join(ROOT, "variablepolicy", "FeatureSyncVariablePolicyDxe.json"), package_of=self.driver)
        self.inputs = self.write_inputs(os.path.join(self.scratch, "inputs"))

    def write_inputs(self, folder):
        """The package, two FFS files, LICENSE and CHANGELOG.md under folder: {what: path}."""
        os.makedirs(folder)
        efi = os.path.join(folder, "image.efi")
        with open(efi, "wb") as out:
            out.write(IMAGE)
        package = os.path.join(folder, self.driver.package_name)
        edk2package.write_package(self.driver, efi, package, [(self.policy, efi)], "| the contract |\n")
        inputs = {"package": package, "ffs": []}
        for name in ("FeatureSyncDxe.ffs", "FeatureSyncVariablePolicyDxe.ffs"):
            inputs["ffs"].append(os.path.join(folder, name))
            with open(inputs["ffs"][-1], "wb") as out:
                out.write(name.encode() * 3)
        inputs["licence"] = os.path.join(folder, "LICENSE")
        shutil.copyfile(os.path.join(ROOT, "LICENSE"), inputs["licence"])
        inputs["changelog"] = os.path.join(folder, "CHANGELOG.md")
        self.put(inputs["changelog"], CHANGELOG.format(version=self.driver.package_version))
        return inputs

    @staticmethod
    def put(path, text):
        with open(path, "w") as out:
            out.write(text)

    def write(self, inputs=None, out=None):
        inputs = inputs or self.inputs
        return release.write_release(out or os.path.join(self.scratch, "out"), [self.driver, self.policy],
                                     inputs["package"], inputs["ffs"], inputs["licence"], inputs["changelog"])

    def test_what_the_archive_holds_and_how(self):
        path = self.write()
        top = f"FeatureSyncPkg-{self.driver.package_version}"
        self.assertEqual(os.path.basename(path), f"{top}.tar.gz")
        with open(path, "rb") as source:
            data = source.read()
        # gzip's header: deflate, no FNAME (flag 0x08) or other flags, MTIME 0.
        self.assertEqual(data[:4], b"\x1f\x8b\x08\x00")
        self.assertEqual(data[4:8], bytes(4))
        with tarfile.open(fileobj=io.BytesIO(gzip.decompress(data))) as tar:
            members = tar.getmembers()
            contents = {member.name: tar.extractfile(member).read() for member in members if member.isfile()}
        names = [member.name for member in members]
        self.assertEqual(names, sorted(names))
        self.assertTrue(all(name == top or name.startswith(top + "/") for name in names))
        for member in members:
            self.assertEqual((member.uid, member.gid, member.uname, member.gname, member.mtime), (0, 0, "", "", DATE))
            self.assertEqual(member.mode, 0o755 if member.isdir() else 0o644, member.name)
            self.assertTrue(member.isdir() or member.isfile(), member.name)
        files = {name[len(top) + 1:]: content for name, content in contents.items()}
        self.assertEqual(sorted(files), sorted([
            "CHANGELOG.md", "LICENSE", "README.md", "SHA256SUMS", "ffs/FeatureSyncDxe.ffs",
            "ffs/FeatureSyncVariablePolicyDxe.ffs", "FeatureSyncPkg/FeatureSyncPkg.dec"] + [
            f"FeatureSyncPkg/{name}/{name}.{kind}" for name in ("FeatureSyncDxe", "FeatureSyncVariablePolicyDxe")
            for kind in ("inf", "efi", "depex")]))
        self.assertEqual(files["FeatureSyncPkg/FeatureSyncDxe/FeatureSyncDxe.efi"], IMAGE)
        self.assertIn(b"| the contract |", files["README.md"])
        # SHA256SUMS: every other file, each hash its own, as sha256sum -c reads them.
        sums = {}
        for line in files["SHA256SUMS"].decode().splitlines():
            digest, name = line.split("  ", 1)
            sums[name] = digest
        self.assertEqual(sorted(sums), sorted(set(files) - {"SHA256SUMS"}))
        for name, digest in sums.items():
            self.assertEqual(digest, hashlib.sha256(files[name]).hexdigest(), name)

    def test_the_same_bytes_from_other_paths_and_times(self):
        first = self.write()
        with open(first, "rb") as source:
            once = source.read()
        elsewhere = self.write_inputs(os.path.join(self.scratch, "another", "place"))
        for folder, _, names in os.walk(os.path.join(self.scratch, "another")):
            for name in names:
                os.utime(os.path.join(folder, name), (12345, 12345))
        again = self.write(elsewhere, os.path.join(self.scratch, "another-out"))
        with open(again, "rb") as source:
            self.assertEqual(source.read(), once)
        # A rerun leaves the archive alone.
        before = os.stat(first).st_mtime_ns
        self.write()
        self.assertEqual(os.stat(first).st_mtime_ns, before)

    def test_inputs_it_refuses(self):
        version = self.driver.package_version
        cases = [
            ("no section for the version", "changelog", CHANGELOG.format(version="9.9"), "newest version is 9.9"),
            ("the version's section undated", "changelog",
             CHANGELOG.format(version=version).replace(f"[{version}] - 2027-01-04", f"[{version}]"), "no date"),
            ("an older section first", "changelog",
             CHANGELOG.format(version=version).replace("## [1.0]", "").replace("## [Unreleased]\n",
                                                                                 "## [Unreleased]\n\n## [1.0]\n"),
             "newest version is 1.0"),
            ("a stray file in the package", "package/notes.txt", "stray", "not expected ['notes.txt']"),
        ]
        for what, where, text, words in cases:
            with self.subTest(what):
                self.setUp()
                self.put(os.path.join(self.inputs["package"], "notes.txt") if where.startswith("package/")
                         else self.inputs[where], text)
                with self.assertRaises(release.ReleaseError) as caught:
                    self.write()
                self.assertIn(words, str(caught.exception))
        with self.subTest("a module's image missing"):
            self.setUp()
            os.remove(os.path.join(self.inputs["package"], self.policy.name, f"{self.policy.name}.efi"))
            with self.assertRaises(release.ReleaseError) as caught:
                self.write()
            self.assertIn(f"{self.policy.name}/{self.policy.name}.efi", str(caught.exception))

    def test_archives_of_other_versions_go(self):
        out = os.path.join(self.scratch, "out")
        os.makedirs(out)
        stale = os.path.join(out, "FeatureSyncPkg-0.9.tar.gz")
        self.put(stale, "old")
        self.write(out=out)
        self.assertEqual(os.listdir(out), [f"FeatureSyncPkg-{self.driver.package_version}.tar.gz"])


if __name__ == "__main__":
    unittest.main()
