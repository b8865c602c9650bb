#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Adds FFS files to the DXE volume of an OVMF code image, in the order
given, and writes the new image. Every volume keeps its size: the files go
into the DXE volume's erased space, the compressed stream that carries the
volume is rebuilt with the same LZMA settings, and the build fails when it
no longer fits the outer volume. Same inputs, same output bytes.

  make-firmware-image.py --base /usr/share/OVMF/OVMF_CODE_4M.fd
                         -o OVMF_CODE.fd First.ffs Second.ffs
"""
import argparse
import sys

import treepath  # noqa: F401  (the tree on the import path)
from bench.ovmf.image import fdimage
from bench.tables import tables
from package.ffs import ffs

OVMF_DXE_VOLUME = tables.FACTS["DXE_VOLUME_GUID"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base", required=True, help="the firmware image to add to")
    parser.add_argument("--dxe-volume", default=OVMF_DXE_VOLUME,
                        help=f"name GUID of the DXE volume ({OVMF_DXE_VOLUME})")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("files", nargs="+", help="FFS files, in volume order")
    args = parser.parse_args()

    try:
        with open(args.base, "rb") as base:
            image = fdimage.decode_image(base.read(), args.dxe_volume.upper())
        files = []
        for path in args.files:
            with open(path, "rb") as ffs_file:
                files.append(ffs_file.read())
        raw = fdimage.add_files(image, files)
        built = fdimage.decode_image(raw, args.dxe_volume.upper())
    except (ffs.FormatError, OSError) as error:
        sys.exit(f"make-firmware-image: {error}")

    ffs.write_whole(args.output, raw)
    old, new = len(image.lzma_section.raw), len(built.lzma_section.raw)
    print(f"make-firmware-image: {args.output}: {len(files)} file(s) added to {built.dxe.label}; "
          f"compressed section {old} -> {new} bytes ({new - old:+}); "
          f"0x{built.slack:X} bytes left in the outer volume")


if __name__ == "__main__":
    main()
