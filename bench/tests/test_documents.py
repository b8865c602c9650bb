#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The documents' two checks on planted faults: check-documents.py flags a
commit hash and a machine's load but no GUID, address or digest, and a path,
link or make target that is not there; render-docs.py --check refuses a hand
edit of a generated section, a stale marker and a section without its
markers, and --write mends the first."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import treepath  # the tree on the import path, and its root

ROOT = treepath.ROOT
CHECK_DOCUMENTS = os.path.join(ROOT, "bench", "tests", "check-documents.py")
RENDER_DOCS = os.path.join(ROOT, "bench", "scripts", "render-docs.py")


def run(*command):
    done = subprocess.run([sys.executable, *command], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


class CheckDocuments(unittest.TestCase):
    """Each line alone in a README.md of a scratch tree whose Makefile has the target test."""

    def findings(self, line):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "bench"))
            with open(os.path.join(root, "Makefile"), "w") as out:
                out.write("test: all\n\tctest\n")
            with open(os.path.join(root, "README.md"), "w") as out:
                out.write(f"# Title\n\n{line}\n")
            status, output = run(CHECK_DOCUMENTS, root)
        return status, [found for found in output.splitlines() if found.startswith("README.md:")]

    def test_flags(self):
        for line in ["measured on c6b25cf, on 2 cores", "the same run at commit 6765270",
                     "a PCR of 6ab2d74d...d125f", "the load average 7 to 16", "on 15 cores beside the build",
                     "the machine's other cores busy", "see `bench/nothere.py`", "[there](docs/NOTHERE.md)",
                     "[a part](#no-such-part)", "`make nothing`"]:
            with self.subTest(line):
                status, found = self.findings(line)
                self.assertEqual(status, 1)
                self.assertEqual(len(found), 1, found)

    def test_lets_through(self):
        for line in ["GUID 7b77fb8b-1e0d-4d7e-953f-3980a261e076 and 68805550-7FE5-41ED-A710-0A7126788E7C",
                     "at 0x1f51d000, FFC30000h, E0000h-FFFFFh", "sha256 b23562cf074785483c8a20350d1a3246ab26ab6f2"
                     "dd1bc1be1c3f538e66a1380", "2,076,629 combinations, 1234567 runs", "on a 15-core machine",
                     "`bench/mutants/NN-name.patch`, `bench/`", "[up](#title)", "`make test JOBS=6`",
                     "accede deadbeef effaced"]:
            with self.subTest(line):
                self.assertEqual(self.findings(line), (0, []))


class RenderDocs(unittest.TestCase):
    """render-docs.py on a scratch copy of the documents it writes."""

    DOCUMENTS = ["docs/INTEGRATING.md", "docs/TESTING.md", "bench/ovmf/edk2/README.md"]

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="test_documents.")
        self.addCleanup(shutil.rmtree, self.root)
        for name in self.DOCUMENTS:
            os.makedirs(os.path.dirname(os.path.join(self.root, name)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, name), os.path.join(self.root, name))

    def edit(self, name, old, new):
        path = os.path.join(self.root, name)
        with open(path) as source:
            text = source.read()
        self.assertIn(old, text)
        with open(path, "w") as out:
            out.write(text.replace(old, new, 1))

    def check(self):
        return run(RENDER_DOCS, "--check", "--root", self.root)

    def test_the_documents_as_written_pass(self):
        self.assertEqual(self.check()[0], 0)

    def test_a_hand_edit_fails_and_write_mends_it(self):
        self.edit("docs/TESTING.md", "| `DefaultPlan` | `10-` |", "| `DefaultPlan` | `10-1` |")
        status, output = self.check()
        self.assertEqual(status, 1)
        self.assertIn("docs/TESTING.md: its plans section", output)
        self.assertEqual(run(RENDER_DOCS, "--write", "--root", self.root)[0], 0)
        self.assertEqual(self.check()[0], 0)

    def test_markers(self):
        for name, old, new, fault in [
                ("docs/TESTING.md", "## Layout", "<!-- stale: begin -->\n## Layout", "markers of stale"),
                ("docs/INTEGRATING.md", "<!-- platform-lines: end -->", "", "its platform-lines section"),
                ("bench/ovmf/edk2/README.md", "<!-- flavours: begin", "<!-- flavours: begun", "flavours section")]:
            with self.subTest(fault):
                self.setUp()
                self.edit(name, old, new)
                status, output = self.check()
                self.assertEqual(status, 1)
                self.assertIn(fault, output)


if __name__ == "__main__":
    unittest.main()
