#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Decodes an FFS file or a whole firmware image back and checks it; exits
non-zero with the fault on the first one found.

  check_firmware_files.py ffs FILE [--expect GUID TYPE UI PE32 DEPEX] [-q]
  check_firmware_files.py image FILE [--dxe-volume GUID] [--base ORIGINAL]
                          [--expect GUID TYPE UI PE32 DEPEX]... [-q]

(UEFIExtract from PATH, or --uefiextract PROGRAM; --no-uefiextract skips it.)

ffs: the file's header checksum, data checksum, state and size; every
section's type and size; the depex decoded into opcodes and GUIDs; the UI
name. image: every volume, file and section on the way (the outer volume,
the LZMA section and its header, the compressed volumes, the DXE volume and
its erased free space), every depex in the DXE volume decoded. Each --expect
names a file that must be there with that type, sections DXE_DEPEX, PE32,
USER_INTERFACE in that order, that depex and UI name, and a PE32 section
byte-identical to the PE32 file; in an image the expected files must be in
the DXE volume in the order given. --base: the image must be the original
with only those files added (every other byte of every volume the same).

Then UEFIExtract, an independent reader, reports on the image (or on the
file wrapped in a minimal test volume: it reads only volumes and images);
any fault it prints fails the check, and its report must list each expected
file with its GUID and UI name.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass

if __name__ == "__main__":
    import treepath  # noqa: F401  (run as a program: the tree on the import path)
from bench.ovmf.image import fdimage
from bench.tables import tables
from package.ffs import ffs
from package.ffs.ffs import FormatError

# The test volume that carries a lone file to UEFIExtract has no reset
# vector, so the reader's note that it found no volume top file is expected.
UEFIEXTRACT_TEST_VOLUME_NOTE = "parse: not a single Volume Top File is found"
# Its name: any GUID no platform uses.
TEST_VOLUME_NAME = "00000000-0000-0000-0000-46464643484B"
# UEFIExtract's subtype column for the file types this project ships.
UEFIEXTRACT_FILE_TYPES = {ffs.FILE_TYPE_CODES["DRIVER"]: "DXE driver"}


# Where the decoded listing goes; -q sends it nowhere.
say = print


def quiet(*_args, **_kwargs):
    pass


@dataclass
class Expected:
    guid: str
    type: int
    ui: str
    pe32_path: str
    pe32: bytes
    depex: list

    @classmethod
    def parse(cls, values):
        guid, type_name, ui, pe32_path, depex = values
        with open(pe32_path, "rb") as image:
            pe32 = image.read()
        return cls(ffs.guid_text(ffs.guid_bytes(guid)), ffs.file_type_code(type_name), ui,
                   pe32_path, pe32, ffs.parse_depex(depex))


def describe_sections(ffs_file, indent="  "):
    """Lines naming each section of the file, depex and UI decoded; raises
    FormatError on a section or depex that does not decode."""
    lines = []
    for section in ffs_file.sections():
        at = ffs_file.header_size + section.offset
        line = f"{indent}section {section.type_name} at 0x{at:X} in the file, {len(section.raw)} bytes"
        if section.type == ffs.SECTION_TYPE_CODES["DXE_DEPEX"]:
            line += ": " + ffs.format_depex(decode_depex(ffs_file, section))
        elif section.type == ffs.SECTION_TYPE_CODES["USER_INTERFACE"]:
            line += f': "{decode_ui(ffs_file, section)}"'
        elif section.type == ffs.SECTION_TYPE_CODES["GUID_DEFINED"]:
            line += f": {ffs.guid_label(section.guid)}, attributes 0x{section.attributes:X}"
        lines.append(line)
    return lines


def decode_section(ffs_file, section, decode):
    """decode(section.payload), a fault named with the section's place in the file."""
    try:
        return decode(section.payload)
    except FormatError as error:
        raise FormatError(f"file {ffs_file.name}: section at 0x{ffs_file.header_size + section.offset:X} "
                          f"in the file: {error}") from None


def decode_depex(ffs_file, section):
    return decode_section(ffs_file, section, ffs.decode_depex)


def decode_ui(ffs_file, section):
    return decode_section(ffs_file, section, ffs.decode_ui)


def describe_file(ffs_file):
    checksum = ("data checksum good" if ffs_file.attributes & ffs.FFS_ATTRIB_CHECKSUM
                else "fixed data checksum")
    return [f"file {ffs_file.name} at 0x{ffs_file.offset:X}: type {ffs_file.type_name} "
            f"(0x{ffs_file.type:02X}), {ffs_file.size} bytes, attributes 0x{ffs_file.attributes:02X}, "
            f"header checksum good, {checksum}, state 0x{ffs_file.raw[23]:02X} ({ffs.state_text(ffs_file.state)})"
            ] + describe_sections(ffs_file)


def check_expected(ffs_file, expected):
    """Raises FormatError unless the file is what expected describes."""
    where = f"file {ffs_file.name}"
    if ffs_file.type != expected.type:
        raise FormatError(f"{where}: type {ffs_file.type_name}, expected {ffs.file_type_name(expected.type)}")
    sections = ffs_file.sections()
    types = [s.type_name for s in sections]
    if types != ["DXE_DEPEX", "PE32", "USER_INTERFACE"]:
        raise FormatError(f"{where}: sections {', '.join(types)}, expected DXE_DEPEX, PE32, USER_INTERFACE")
    depex = decode_depex(ffs_file, sections[0])
    if depex != expected.depex:
        raise FormatError(f"{where}: depex {ffs.format_depex(depex)}, expected {ffs.format_depex(expected.depex)}")
    if sections[1].payload != expected.pe32:
        raise FormatError(f"{where}: PE32 section ({len(sections[1].payload)} bytes) differs from "
                          f"{expected.pe32_path} ({len(expected.pe32)} bytes)")
    ui = decode_ui(ffs_file, sections[2])
    if ui != expected.ui:
        raise FormatError(f'{where}: UI name "{ui}", expected "{expected.ui}"')


def run_uefiextract(tool, data, label, test_volume):
    """UEFIExtract's report on data; raises FormatError on any line it
    prints (it reports faults there and still exits 0). Returns the lines of
    its report file."""
    with tempfile.TemporaryDirectory(prefix="check_firmware_files.") as scratch:
        path = os.path.join(scratch, "image.bin")
        with open(path, "wb") as out:
            out.write(data)
        result = subprocess.run([tool, path, "report"], cwd=scratch, capture_output=True,
                                text=True, errors="replace", timeout=120)
        lines = [line.strip() for line in (result.stdout + result.stderr).splitlines() if line.strip()]
        if test_volume:
            lines = [line for line in lines if not line.startswith(UEFIEXTRACT_TEST_VOLUME_NOTE)]
        if lines:
            raise FormatError(f"UEFIExtract on {label}: " + " | ".join(lines))
        if result.returncode != 0:
            raise FormatError(f"UEFIExtract on {label}: exit status {result.returncode}")
        report = path + ".report.txt"
        if not os.path.exists(report):
            raise FormatError(f"UEFIExtract on {label}: wrote no report")
        with open(report, errors="replace") as text:
            return text.read().splitlines()


def check_report_lists(report, expected, label):
    """Raises FormatError unless UEFIExtract's report has a file line with
    the expected GUID, type and UI name."""
    subtype = UEFIEXTRACT_FILE_TYPES.get(expected.type)
    for line in report:
        columns = [column.strip() for column in line.split("|")]
        if (len(columns) >= 7 and columns[0] == "File" and expected.guid in columns[5]
                and columns[6] == expected.ui and (subtype is None or columns[1] == subtype)):
            return
    raise FormatError(f"UEFIExtract's report on {label} does not list {expected.guid} "
                      f"({subtype or ffs.file_type_name(expected.type)}, {expected.ui})")


def find_uefiextract(args):
    if args.no_uefiextract:
        return None
    tool = args.uefiextract or shutil.which("UEFIExtract")
    if not tool or not os.path.exists(tool):
        raise FormatError("UEFIExtract not found (Debian package uefitool-cli); "
                          "--no-uefiextract checks without it")
    return tool


def check_ffs_data(data, expectations, erase_polarity=1):
    """Decodes a lone FFS file and checks it against expectations; returns
    the listing. Raises FormatError."""
    ffs_file = ffs.decode_file(data, 0, erase_polarity)
    if ffs_file.size != len(data):
        raise FormatError(f"file {ffs_file.name}: {len(data) - ffs_file.size} byte(s) after its end")
    lines = describe_file(ffs_file)
    for expected in expectations:
        if ffs_file.name != expected.guid:
            raise FormatError(f"file {ffs_file.name}: expected the name {expected.guid}")
        check_expected(ffs_file, expected)
        lines.append(f"as expected: {expected.guid}, {ffs.file_type_name(expected.type)}, "
                     f'"{expected.ui}", PE32 identical to {expected.pe32_path}')
    return lines


def test_volume(data, erase_polarity=1):
    """A minimal volume holding the one file, for readers that take only
    volumes and images."""
    size = ffs.align(len(data) + 0x1000, 0x1000)
    attributes = 0x0004FEFF if erase_polarity else 0x0004F6FF
    return ffs.encode_volume([data], size, TEST_VOLUME_NAME, attributes)


def check_ffs(args, expectations, tool):
    with open(args.file, "rb") as source:
        data = source.read()
    say(f"{args.file}:")
    say("\n".join("  " + line for line in check_ffs_data(data, expectations, args.erase_polarity)))
    if tool:
        label = f"{args.file} in a test volume"
        report = run_uefiextract(tool, test_volume(data, args.erase_polarity), label, True)
        for expected in expectations:
            check_report_lists(report, expected, label)
        say("  UEFIExtract: no faults (the file in a test volume)")


def check_image(args, expectations, tool):
    with open(args.file, "rb") as source:
        raw = source.read()
    dxe_name = args.dxe_volume.upper()
    image = fdimage.decode_image(raw, dxe_name)
    say(f"{args.file}: {len(raw)} bytes")
    for volume in image.volumes:
        say(f"  volume {volume.label} at 0x{volume.offset:X}, 0x{volume.length:X} bytes, "
              f"{len(volume.files)} file(s), erased from 0x{volume.free_offset:X}")
    props = fdimage.lzma_properties(image.properties)
    say(f"  compressed file {image.volume_file.name} at 0x{image.volume_file.offset:X}: "
          f"LZMA section {len(image.lzma_section.raw)} bytes (lc {props[0]}, lp {props[1]}, "
          f"pb {props[2]}, dictionary 0x{image.dictionary:X}), {len(image.stream)} bytes decompressed; "
          f"0x{image.slack:X} bytes left in the outer volume")
    for section, volume in image.inner_volumes:
        say(f"    volume {volume.label} at 0x{section.offset:X} in the stream, 0x{volume.length:X} "
              f"bytes, {len(volume.files)} file(s), erased from 0x{volume.free_offset:X} "
              f"(0x{volume.length - volume.free_offset:X} free)")

    # Every section of every file decodes; every depex in the DXE volume too.
    volumes = image.volumes + [volume for _, volume in image.inner_volumes]
    depexes = 0
    for volume in volumes:
        for ffs_file in volume.files:
            for section in ffs_file.sections():
                if volume is image.dxe and section.type == ffs.SECTION_TYPE_CODES["DXE_DEPEX"]:
                    decode_depex(ffs_file, section)
                    depexes += 1
    say(f"  every file's checksums, state and sections good; {depexes} DXE depexes decoded")

    offsets = []
    for expected in expectations:
        found = [f for f in image.dxe.files if f.name == expected.guid]
        if len(found) != 1:
            raise FormatError(f"{len(found)} files {expected.guid} in the DXE volume, expected one")
        check_expected(found[0], expected)
        offsets.append(found[0].offset)
        say("\n".join("    " + line for line in describe_file(found[0])))
        say(f"      as expected; PE32 identical to {expected.pe32_path}")
    if offsets != sorted(offsets):
        raise FormatError("the expected files are not in the DXE volume in the order given")

    if args.base:
        with open(args.base, "rb") as source:
            base = fdimage.decode_image(source.read(), dxe_name)
        check_only_added(base, image, expectations)
        say(f"  the same as {args.base} but for {len(expectations)} file(s) added to the DXE volume")

    if tool:
        report = run_uefiextract(tool, raw, args.file, False)
        for expected in expectations:
            check_report_lists(report, expected, args.file)
        say("  UEFIExtract: no faults, every expected file listed")


def check_only_added(base, image, expectations):
    """Raises FormatError unless image is base with the expected files
    appended to its DXE volume and the compressed file rebuilt around it."""
    def differ(what):
        raise FormatError(f"{what} differs from the original image")

    if len(base.raw) != len(image.raw):
        differ("the image size")
    outer_start, outer_end = base.outer.offset, base.outer.offset + base.outer.length
    if base.raw[:outer_start] != image.raw[:outer_start] or base.raw[outer_end:] != image.raw[outer_end:]:
        differ("a volume other than the outer volume")
    old_file, new_file = base.volume_file, image.volume_file
    if (image.outer.offset, new_file.offset) != (outer_start, old_file.offset):
        differ("the compressed file's place")
    if base.outer.raw[:old_file.offset] != image.outer.raw[:old_file.offset]:
        differ("the outer volume's header")
    if (old_file.name, old_file.type, old_file.attributes, old_file.raw[23]) != (
            new_file.name, new_file.type, new_file.attributes, new_file.raw[23]):
        differ("the compressed file's name, type, attributes or state")
    old_section, new_section = base.lzma_section, image.lzma_section
    if (base.properties, base.dictionary, old_section.attributes, old_section.data_offset) != (
            image.properties, image.dictionary, new_section.attributes, new_section.data_offset):
        differ("the LZMA section's settings")
    start, length = base.dxe_payload_offset, base.dxe.length
    if (len(image.stream), image.dxe_payload_offset, image.dxe.length) != (len(base.stream), start, length):
        differ("the decompressed stream's layout")
    if (base.stream[:start] != image.stream[:start]
            or base.stream[start + length:] != image.stream[start + length:]):
        differ("the decompressed stream outside the DXE volume")
    kept = base.dxe.free_offset
    if base.dxe.raw[:kept] != image.dxe.raw[:kept]:
        differ("the DXE volume's original files")
    added = [f.name for f in image.dxe.files[len(base.dxe.files):]]
    if added != [e.guid for e in expectations]:
        raise FormatError(f"files added to the DXE volume: {', '.join(added) or 'none'}; expected "
                          f"{', '.join(e.guid for e in expectations) or 'none'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", choices=("ffs", "image"))
    parser.add_argument("file")
    parser.add_argument("--expect", nargs=5, action="append", default=[],
                        metavar=("GUID", "TYPE", "UI", "PE32", "DEPEX"),
                        help="a file that must be present, as described")
    parser.add_argument("--dxe-volume", default=tables.FACTS["DXE_VOLUME_GUID"],
                        help="image: name GUID of the DXE volume (OVMF's)")
    parser.add_argument("--base", help="image: the original it was made from")
    parser.add_argument("--erase-polarity", type=int, choices=(0, 1), default=1,
                        help="ffs: erase polarity of the target volume (1)")
    parser.add_argument("--uefiextract", help="UEFIExtract program (default: from PATH)")
    parser.add_argument("--no-uefiextract", action="store_true", help="check without UEFIExtract")
    parser.add_argument("-q", "--quiet", action="store_true", help="print only faults and the verdict")
    args = parser.parse_args()
    if args.quiet:
        global say
        say = quiet
    try:
        expectations = [Expected.parse(values) for values in args.expect]
        if args.mode == "ffs" and len(expectations) > 1:
            raise FormatError("ffs: one --expect at most")
        tool = find_uefiextract(args)
        if args.mode == "ffs":
            check_ffs(args, expectations, tool)
        else:
            check_image(args, expectations, tool)
    except (FormatError, OSError, subprocess.TimeoutExpired) as error:
        print(f"check_firmware_files: FAULT: {error}", file=sys.stderr)
        sys.exit(1)
    print(f"check_firmware_files: {args.file} ok")


if __name__ == "__main__":
    main()
