#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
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
                     [--module variablepolicy/FeatureSyncVariablePolicyDxe.json]...]
                    [--flavour strict --kept build/platform/strict
                     --readme build/FeatureSyncPkg/README.md]]

build-platform.py keeps GenFds's file, the report, the DSC and FDF copies and
the command it ran under --out/<flavour>/. With --flavour, the report's PCD
section must show the flavour's PCD values in every module, and the package
README's lines must be where the build put them, its command the one it ran.
"""
import argparse
import os
import sys

import treepath  # noqa: F401  (the tree on the import path)
from bench.ovmf.edk2 import edk2tree, packagecheck
from package.edk2 import edk2package, platformedits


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
    parser.add_argument("--flavour", choices=sorted(platformedits.FLAVOURS),
                        help="the flavour whose build --kept holds")
    parser.add_argument("--kept", help="what build-platform.py kept of the flavour's build (--out/<flavour>)")
    parser.add_argument("--readme", help="the package's README.md")
    args = parser.parse_args()
    if (args.report or args.edk2) and not args.manifest:
        parser.error("--report and --edk2 need --manifest")
    if bool(args.edk2) != bool(args.package):
        parser.error("--edk2 and --package go together")
    if bool(args.flavour) != bool(args.kept) or bool(args.flavour) != bool(args.readme) or \
            (args.flavour and not args.manifest):
        parser.error("--flavour, --kept and --readme go together, with --manifest")
    try:
        tree = edk2tree.cached_tree(args.edk2) if args.edk2 else None
        lines = packagecheck.check(args.genfds, args.ffs, args.report, args.manifest, tree, args.package,
                                   args.module)
        if args.flavour:
            flavour = platformedits.FLAVOURS[args.flavour]
            driver = edk2package.Module.from_manifest(args.manifest)
            further = {one.name: one for one in (edk2package.Module.from_manifest(path, package_of=driver)
                                                 for path in args.module)}
            lines += packagecheck.check_flavour(args.kept, flavour, os.path.abspath(args.readme), driver,
                                                [further[name] for name in flavour.ahead if name in further])
    except (packagecheck.CheckError, edk2package.PackageError, edk2tree.Edk2Error, OSError) as error:
        print(f"check-package: FAULT: {error}", file=sys.stderr)
        sys.exit(1)
    for line in lines:
        print(f"  {line}")
    print(f"check-package: {args.genfds} is {args.ffs} as GenFds writes it")


if __name__ == "__main__":
    main()
