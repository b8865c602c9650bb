#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Writes or checks the platform contract's table (package/edk2/contract.py)
between the marker lines of Markdown files.

  make-contract.py [--manifest FeatureSyncDxe.json] --write docs/INTEGRATING.md
  make-contract.py [--manifest FeatureSyncDxe.json] --check docs/INTEGRATING.md build/FeatureSyncPkg/README.md

--check fails when a file's table is not the one the declarations, the
driver's sources and the manifest give, a hand edit of it included.
"""
import argparse
import os
import sys

import treepath  # the tree on the import path, and its root
from package.edk2 import contract


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--manifest", default=os.path.join(treepath.ROOT, "FeatureSyncDxe.json"),
                        help="the driver's manifest; platform/ and the sources are beside it")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--write", metavar="FILE", help="replace the table between FILE's marker lines")
    group.add_argument("--check", metavar="FILE", nargs="+", help="fail unless each FILE's table is the written one")
    args = parser.parse_args()
    try:
        table = contract.table_text(args.manifest)
        if args.write:
            changed = contract.write_file(args.write, table)
            print(f"make-contract: {args.write} {'written' if changed else 'already up to date'}")
        else:
            for path in args.check:
                contract.check_file(path, table)
            print(f"make-contract: the table in {', '.join(args.check)} is the one the declarations give")
    except (contract.ContractError, OSError) as error:
        print(f"make-contract: {error}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
