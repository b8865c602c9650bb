#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Packs a PE32 image as an FFS file: sections DXE_DEPEX (when a depex is
given), PE32, USER_INTERFACE (when a name is given), each 4-byte aligned;
header and data checksums (FFS_ATTRIB_CHECKSUM set) and the state of a
completely written file for the volume's erase polarity.

  make-ffs.py --guid GUID --type DRIVER --depex "PUSH <guid> PUSH <guid> AND END"
              --pe32 Driver.efi --ui Driver -o Driver.ffs

The depex is its opcodes in order: PUSH/BEFORE/AFTER take a GUID; AND, OR,
NOT, TRUE, FALSE, SOR, END take nothing. It is checked before it is written.

The output, and each --stale file (an image built from an older output), is
removed before anything is packed, so that a refused packing leaves no older
file behind for a later step to take for this one.
"""
import argparse
import os
import sys

import treepath  # noqa: F401  (the tree on the import path)
from package.ffs import ffs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--guid", required=True, help="the file name GUID")
    parser.add_argument("--type", default="DRIVER", help="file type name or number (DRIVER)")
    parser.add_argument("--depex", help="dependency expression text")
    parser.add_argument("--pe32", required=True, help="the PE32 image")
    parser.add_argument("--ui", help="the user-interface name")
    parser.add_argument("--erase-polarity", type=int, choices=(0, 1), default=1,
                        help="erase polarity of the target volume (1)")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--stale", action="append", default=[], metavar="FILE",
                        help="a file built from an older output, removed with it (repeatable)")
    args = parser.parse_args()

    for old in [args.output, *args.stale]:
        if os.path.exists(old):
            os.remove(old)
    try:
        sections = []
        if args.depex:
            sections.append(ffs.encode_section(ffs.SECTION_TYPE_CODES["DXE_DEPEX"],
                                               ffs.encode_depex(ffs.parse_depex(args.depex))))
        with open(args.pe32, "rb") as image:
            sections.append(ffs.encode_section(ffs.SECTION_TYPE_CODES["PE32"], image.read()))
        if args.ui:
            sections.append(ffs.encode_section(ffs.SECTION_TYPE_CODES["USER_INTERFACE"],
                                               ffs.encode_ui(args.ui)))
        encoded = ffs.encode_file(args.guid, ffs.file_type_code(args.type), sections,
                                  args.erase_polarity)
    except (ffs.FormatError, OSError) as error:
        sys.exit(f"make-ffs: {error}")
    ffs.write_whole(args.output, encoded)


if __name__ == "__main__":
    main()
