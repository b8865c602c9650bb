#!/usr/bin/env python3
"""Checks the integrator's path against the project's: the FFS file EDK II's
GenFds made of the driver's binary package is the project's own FFS file
but for the header bytes GenFfs sets differently (each difference named);
the platform build's report lists the module as the manifest says; and
BaseTools' own parser reads the package's DEC and INFs as the manifests say.

  check-package.py --genfds build/platform/strict/FeatureSyncDxe.ffs
                   --ffs build/FeatureSyncDxe.ffs
                   [--manifest FeatureSyncDxe.json
                    [--report build/platform/strict/build-report.txt]
                    [--edk2 build/edk2 --package build/FeatureSyncPkg
                     [--module variablepolicy/FeatureSyncVariablePolicyDxe.json]...]]

build-platform.py keeps GenFds's file and the report under --out/<flavour>/.
"""
import argparse
import sys

import benchpath  # noqa: F401  (the tree on the import path)
from ovmf.edk2 import edk2tree, packagecheck


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--genfds", required=True, help="the driver's FFS file GenFds wrote")
    parser.add_argument("--ffs", required=True, help="the project's FFS file of the driver")
    parser.add_argument("--report", help="the platform build's report (build -y)")
    parser.add_argument("--manifest", help="the module manifest; needed with --report and --edk2")
    parser.add_argument("--edk2", help="fetch-edk2.py's cache folder (or the unpacked tree in it) whose "
                        "BaseTools parse the package")
    parser.add_argument("--package", help="the driver's package folder (make-package.py's --out)")
    parser.add_argument("--module", action="append", default=[], metavar="MANIFEST",
                        help="the manifest of a further module of the package, whose INF BaseTools read too")
    args = parser.parse_args()
    if (args.report or args.edk2) and not args.manifest:
        parser.error("--report and --edk2 need --manifest")
    if bool(args.edk2) != bool(args.package):
        parser.error("--edk2 and --package go together")
    try:
        tree = edk2tree.cached_tree(args.edk2) if args.edk2 else None
        lines = packagecheck.check(args.genfds, args.ffs, args.report, args.manifest, tree, args.package,
                                   args.module)
    except (packagecheck.CheckError, edk2tree.Edk2Error, OSError) as error:
        print(f"check-package: FAULT: {error}", file=sys.stderr)
        sys.exit(1)
    for line in lines:
        print(f"  {line}")
    print(f"check-package: {args.genfds} is {args.ffs} as GenFds writes it")


if __name__ == "__main__":
    main()
