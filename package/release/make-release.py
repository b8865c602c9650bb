#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Writes the versioned release archive of the driver's package
(release.py says what it holds and how it is made the same bytes every
time).

  make-release.py --manifest FeatureSyncDxe.json
                  [--module variablepolicy/FeatureSyncVariablePolicyDxe.json]...
                  --package build/FeatureSyncPkg
                  --ffs build/FeatureSyncDxe.ffs [build/FeatureSyncVariablePolicyDxe.ffs]...
                  --licence LICENSE --changelog CHANGELOG.md --out build/release

The version is the package's in the manifest, and CHANGELOG.md's newest
section must be that version's, dated: the date is every member's time.
"""
import argparse
import sys

import treepath  # noqa: F401  (the tree on the import path)
from package.edk2 import edk2package
from package.release import release


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--manifest", required=True, help="the driver's manifest (FeatureSyncDxe.json)")
    parser.add_argument("--module", action="append", default=[], metavar="MANIFEST",
                        help="the manifest of a further module of the package")
    parser.add_argument("--package", required=True, help="the package folder (make-package.py's --out)")
    parser.add_argument("--ffs", nargs="+", required=True, help="the FFS files to ship")
    parser.add_argument("--licence", required=True, help="LICENSE")
    parser.add_argument("--changelog", required=True, help="CHANGELOG.md")
    parser.add_argument("--out", required=True, help="the folder the archive is written to")
    args = parser.parse_args()
    try:
        driver = edk2package.Module.from_manifest(args.manifest)
        modules = [driver] + [edk2package.Module.from_manifest(path, package_of=driver) for path in args.module]
        path = release.write_release(args.out, modules, args.package, args.ffs, args.licence, args.changelog)
    except (release.ReleaseError, edk2package.PackageError, OSError) as error:
        print(f"make-release: {error}", file=sys.stderr)
        sys.exit(1)
    print(f"make-release: {path}")


if __name__ == "__main__":
    main()
