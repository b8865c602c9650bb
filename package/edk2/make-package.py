#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Writes the driver as an EDK II binary module package, every fact taken
from the module manifest.

  make-package.py --manifest FeatureSyncDxe.json --efi build/FeatureSyncDxe.efi
                  [--module variablepolicy/FeatureSyncVariablePolicyDxe.json
                            build/FeatureSyncVariablePolicyDxe.efi]...
                  --out build/FeatureSyncPkg

Writes <out>/<package>.dec, <out>/<module>/<module>.inf (PE32 and DXE_DEPEX
binaries), the image and the depex as its raw bytes beside the INF, and
<out>/README.md with the platform contract's table (contract.py, from the
declarations and sources beside the manifest) and the integrator's DSC
line, FDF line and FDF rule. Each
--module is a further module of the package (its manifest names the
package --manifest describes), written the same way, with its own lines in
the README.
"""
import argparse
import os
import sys

import treepath  # noqa: F401  (the tree on the import path)
from package.edk2 import contract, edk2package
from package.ffs import ffs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--manifest", required=True, help="the module manifest (FeatureSyncDxe.json)")
    parser.add_argument("--efi", required=True, help="the driver's PE32 image")
    parser.add_argument("--module", nargs=2, action="append", default=[], metavar=("MANIFEST", "EFI"),
                        help="a further module of the package: its manifest and its PE32 image")
    parser.add_argument("--out", required=True, help="the package folder to write")
    args = parser.parse_args()
    try:
        module = edk2package.Module.from_manifest(args.manifest)
        further = [(edk2package.Module.from_manifest(manifest, package_of=module), efi)
                   for manifest, efi in args.module]
        if os.path.basename(os.path.normpath(args.out)) != module.package_name:
            raise edk2package.PackageError(f"--out must end in the package's name, {module.package_name}: "
                                           "DSC and FDF lines name the module by that folder")
        written = edk2package.write_package(module, args.efi, args.out, further,
                                            contract.table_text(args.manifest))
    except (edk2package.PackageError, contract.ContractError, ffs.FormatError, OSError) as error:
        print(f"make-package: {error}", file=sys.stderr)
        sys.exit(1)
    print(f"make-package: {module.package_name} in {args.out} ({len(written)} files)")


if __name__ == "__main__":
    main()
