# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The one path setup of the tree's Python, the package's and the bench's:
puts the repository's root (ROOT) first on the import path, so that every
module imports the others by their place in the tree (package.ffs.ffs,
bench.tables.tables, bench.ovmf.runner.lines), whichever program runs. A
program runs with its own folder first on the path, so each folder that
holds programs links this file (treepath.py -> ../treepath.py in package/,
-> ../../../package/treepath.py in bench/ovmf/) and each program imports it
before the tree's modules. Modules themselves never touch the path. No
bytecode is left in the source tree.
"""
import os
import sys

sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)


def library(folder):
    """Puts a library outside the tree (EDK II's BaseTools) on the path after the tree's root."""
    if folder not in sys.path:
        sys.path.insert(1, folder)
