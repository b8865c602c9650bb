#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Fetches and unpacks Debian's EDK II source for the installed OVMF into a
cache folder and builds its BaseTools; a rerun reuses both without network.

  fetch-edk2.py [--work DIR] [--jobs N] [--no-basetools]

Prints the unpacked tree's path last. As root, missing build packages are
installed; otherwise the message names the command that installs them.
"""
import argparse
import os
import sys

import treepath  # noqa: F401  (the tree on the import path)
from bench.ovmf.edk2 import edk2tree


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", default="build/edk2", help="the cache folder (build/edk2)")
    parser.add_argument("--jobs", "-j", type=int, default=len(os.sched_getaffinity(0)),
                        help="BaseTools' make jobs (the CPUs this process may use)")
    parser.add_argument("--no-basetools", action="store_true", help="fetch and unpack only")
    args = parser.parse_args()
    try:
        edk2tree.ensure_packages()
        tree = edk2tree.fetch(os.path.abspath(args.work))
        if not args.no_basetools:
            edk2tree.build_basetools(tree, args.jobs)
    except edk2tree.Edk2Error as error:
        print(f"fetch-edk2: {error}", file=sys.stderr)
        sys.exit(1)
    print(tree)


if __name__ == "__main__":
    main()
