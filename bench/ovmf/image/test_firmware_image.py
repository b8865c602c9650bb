#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of the firmware-image code: the decoder rejecting one corrupted
byte in each part of a packed file (and of the produced files the build
names in FEATURESYNC_FFS_FILES), the checker's expectations and command
line, the image rebuild on a small image laid out like OVMF's, and
UEFIExtract's faults failing the check. The files are packed as the
packer's own tests pack them (package/ffs/test_ffs.py)."""
import os
import random
import shutil
import struct
import subprocess
import sys
import unittest

import treepath  # noqa: F401  (the tree on the import path)
from bench.ovmf.image import check_firmware_files as checker
from bench.ovmf.image import fdimage
from package.ffs import ffs
from package.ffs.ffs import FormatError
from package.ffs.test_ffs import (DRIVER, DRIVER_DEPEX, DXE_NAME, PE32, STANDIN, VARIABLE, VARIABLE_WRITE,
                                  ScratchFiles, pack_driver)

HERE = os.path.dirname(os.path.abspath(__file__))


def run_script(name, *args):
    return subprocess.run([sys.executable, os.path.join(HERE, name), *args],
                          capture_output=True, text=True)


def produced_files():
    """(label, bytes) for the in-test driver and any files the build names."""
    files = [("packed here", pack_driver())]
    for path in filter(None, os.environ.get("FEATURESYNC_FFS_FILES", "").split(":")):
        with open(path, "rb") as source:
            files.append((os.path.basename(path), source.read()))
    return files


def repair_data_checksum(data):
    data[17] = ffs.checksum8(data[ffs.FILE_HEADER_SIZE:])


class CorruptedFileTest(unittest.TestCase):
    """One byte changed in a packed file: the decoder names the fault. With
    'repaired', the data checksum is made right again so the fault behind it
    (a bad depex, name or section) must be found on its own."""

    def corruptions(self, data):
        decoded = ffs.decode_file(data)
        depex, pe32, ui = decoded.sections()
        base = ffs.FILE_HEADER_SIZE
        end_opcode = base + len(depex.raw) - 1
        return [
            ("header: name byte", 3, 0x01, False, "header checksum"),
            ("header: type", 18, 0x01, False, "header checksum"),
            ("header: size", 20, 0x04, False, "header checksum"),
            ("header: attributes", 19, ffs.FFS_ATTRIB_CHECKSUM, False, "header checksum"),
            ("header: state", 23, 0x04, False, "state"),
            ("data: PE32 byte", base + pe32.offset + 100, 0x01, False, "data checksum"),
            ("data: UI byte", base + ui.offset + 4, 0x01, False, "data checksum"),
            ("depex: first opcode", base + depex.offset + 4, 0x01, False, "data checksum"),
            ("depex: GUID byte", base + depex.offset + 6, 0x80, False, "data checksum"),
            ("depex: unknown opcode, repaired", base + depex.offset + 4, 0x0A ^ data[base + depex.offset + 4],
             True, "depex: unknown opcode"),
            ("depex: END made AND, repaired", end_opcode, 0x08 ^ 0x03, True, "depex: does not end with END"),
            ("UI: terminating NUL, repaired", len(data) - 1, 0x41, True, "user interface"),
            ("section size past the end, repaired", base + ui.offset, 0x10, True, "does not fit"),
        ]

    def test_each_corruption_is_rejected(self):
        for label, data in produced_files():
            checker.check_ffs_data(data, [])  # pristine: accepted
            for what, offset, flip, repair, fault in self.corruptions(data):
                with self.subTest(file=label, corruption=what):
                    bad = bytearray(data)
                    bad[offset] ^= flip
                    if repair:
                        repair_data_checksum(bad)
                    with self.assertRaisesRegex(FormatError, fault):
                        checker.check_ffs_data(bytes(bad), [])

    def test_trailing_byte_is_rejected(self):
        with self.assertRaisesRegex(FormatError, "after its end"):
            checker.check_ffs_data(pack_driver() + b"\xFF", [])

    def test_polarity_mismatch_is_rejected(self):
        with self.assertRaisesRegex(FormatError, "state 0x07"):
            ffs.decode_file(pack_driver(erase_polarity=0), 0, 1)


class ExpectationTest(ScratchFiles, unittest.TestCase):
    """A well-formed file that is not the one the build asked for."""

    def expect(self, guid=DRIVER, type_name="DRIVER", ui="Tiny", depex=DRIVER_DEPEX):
        return checker.Expected.parse([guid, type_name, ui, self.pe32, depex])

    def test_matching_file_passes(self):
        lines = checker.check_ffs_data(pack_driver(), [self.expect()])
        self.assertIn("as expected", lines[-1])

    def test_mismatches(self):
        no_depex = ffs.encode_file(DRIVER, 0x07, [ffs.encode_section(0x10, PE32),
                                                  ffs.encode_section(0x15, ffs.encode_ui("Tiny"))])
        for what, data, expected, fault in [
            ("name", pack_driver(guid=STANDIN), self.expect(), "expected the name"),
            ("type", pack_driver(), self.expect(type_name="APPLICATION"), "type DRIVER, expected APPLICATION"),
            ("depex", pack_driver(), self.expect(depex=f"PUSH {VARIABLE} PUSH {VARIABLE_WRITE} OR END"),
             "expected PUSH"),
            ("UI name", pack_driver(ui="Other"), self.expect(), 'UI name "Other"'),
            ("PE32 one byte off", pack_driver(pe32=PE32[:-1] + b"X"), self.expect(), "differs from"),
            ("sections", no_depex, self.expect(), "sections PE32, USER_INTERFACE"),
        ]:
            with self.subTest(what=what):
                with self.assertRaisesRegex(FormatError, fault):
                    checker.check_ffs_data(data, [expected])


def fv_image_file(name, stream, properties=0x5D, dictionary=1 << 20, header_size=None):
    """A firmware-volume-image file holding the stream as an LZMA section,
    laid out as OVMF's is (attributes 0, fixed data checksum)."""
    compressed = bytearray(fdimage.lzma_compress(stream, properties, dictionary))
    if header_size is not None:
        struct.pack_into("<Q", compressed, 5, header_size)
    section = ffs.encode_guided_section(fdimage.LZMA_GUID, bytes(compressed),
                                        ffs.GUIDED_SECTION_PROCESSING_REQUIRED)
    return ffs.encode_file("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792", 0x0B, [section], 1, 0)


def small_image(dxe_files=(), outer_length=0x10000, pad=b"pad", lzma_size=None):
    """An image laid out like OVMF's code image: an outer volume whose one
    file carries, LZMA-compressed, a pad section, a PEI-like volume and the
    DXE volume; then a second, uncompressed volume."""
    pei = ffs.encode_volume([pack_driver(guid="11111111-0000-0000-0000-000000000001")], 0x2000,
                            "6938079B-B503-4E3D-9D24-B28337A25806")
    dxe = ffs.encode_volume(list(dxe_files) or [pack_driver(guid="22222222-0000-0000-0000-000000000002")],
                            0x8000, DXE_NAME)
    stream = ffs.join_sections([ffs.encode_section(0x19, pad), ffs.encode_section(0x17, pei),
                                ffs.encode_section(0x17, dxe)])
    outer = ffs.encode_volume([fv_image_file("outer", stream, header_size=lzma_size)], outer_length,
                              "48DB5E17-707C-472D-91CD-1613E7EF51B0")
    sec = ffs.encode_volume([pack_driver(guid="33333333-0000-0000-0000-000000000003")], 0x2000)
    return outer + sec


class ImageRebuildTest(unittest.TestCase):
    def setUp(self):
        self.base = small_image()
        self.added = [pack_driver(guid=STANDIN, depex=f"BEFORE {DRIVER} END", ui="PlatformStandIn"),
                      pack_driver(ui="FeatureSyncDxe")]

    def test_files_added_and_nothing_else_changed(self):
        base = fdimage.decode_image(self.base, DXE_NAME)
        raw = fdimage.add_files(base, self.added)
        image = fdimage.decode_image(raw, DXE_NAME)
        self.assertEqual([f.name for f in image.dxe.files],
                         [f.name for f in base.dxe.files] + [STANDIN, DRIVER])
        self.assertTrue(all(f.offset % 8 == 0 for f in image.dxe.files))
        self.assertEqual([f.raw for f in image.dxe.files[-2:]], self.added)
        # The LZMA header holds the real size, not "unknown".
        header = image.lzma_section.guided_data[:13]
        self.assertEqual(fdimage.LZMA_HEADER.unpack(header), (0x5D, 1 << 20, len(base.stream)))
        # The compressed file keeps its name, attributes and state; checksums
        # were taken again (decode_image checked them).
        self.assertEqual((image.volume_file.attributes, image.volume_file.raw[23]),
                         (base.volume_file.attributes, base.volume_file.raw[23]))
        expected = [checker.Expected(STANDIN, 7, "", "", b"", []), checker.Expected(DRIVER, 7, "", "", b"", [])]
        checker.check_only_added(base, image, expected)
        with self.assertRaisesRegex(FormatError, "expected"):
            checker.check_only_added(base, image, expected[1:])

    def test_other_changes_are_caught(self):
        base = fdimage.decode_image(self.base, DXE_NAME)
        changed = fdimage.decode_image(small_image(pad=b"paD"), DXE_NAME)
        image = fdimage.decode_image(fdimage.add_files(changed, self.added), DXE_NAME)
        expected = [checker.Expected(STANDIN, 7, "", "", b"", []), checker.Expected(DRIVER, 7, "", "", b"", [])]
        with self.assertRaisesRegex(FormatError, "stream outside the DXE volume differs"):
            checker.check_only_added(base, image, expected)

    def test_refusals(self):
        noise = random.Random(1).randbytes(0x3000)  # does not compress
        tight = small_image(outer_length=0x2000)
        full_dxe = [pack_driver(guid="22222222-0000-0000-0000-000000000002", pe32=bytes(0x7000))]
        for what, image, files, fault in [
            ("outer volume overflows", tight, [pack_driver(pe32=noise)], "does not fit: the outer volume"),
            ("DXE volume full", small_image(dxe_files=full_dxe), [pack_driver(pe32=bytes(0x1000))],
             "does not fit the DXE volume"),
            ("GUID already there", self.base, [pack_driver(guid="22222222-0000-0000-0000-000000000002")],
             "already in the DXE volume"),
            ("same file twice", self.base, [self.added[1], self.added[1]], "already in the DXE volume"),
            ("polarity 0 file", self.base, [pack_driver(erase_polarity=0)], "not a completely written file"),
            ("bad data checksum", self.base, [bytes(self.added[1][:17]) + b"\x00" + self.added[1][18:]],
             "data checksum"),
        ]:
            with self.subTest(what=what):
                with self.assertRaisesRegex(FormatError, fault):
                    fdimage.add_files(fdimage.decode_image(image, DXE_NAME), files)

    def test_image_faults(self):
        for what, image, fault in [
            ("size unknown in the LZMA header", small_image(lzma_size=fdimage.LZMA_SIZE_UNKNOWN),
             "no uncompressed size"),
            ("wrong size in the LZMA header", small_image(lzma_size=100), "LZMA section"),
        ]:
            with self.subTest(what=what):
                with self.assertRaisesRegex(FormatError, fault):
                    fdimage.decode_image(image, DXE_NAME)
        with self.assertRaisesRegex(FormatError, "0 compressed volumes named"):
            fdimage.decode_image(self.base, "00000000-0000-0000-0000-000000000000")


class CommandLineTest(ScratchFiles, unittest.TestCase):

    def test_check(self):
        """A file as the packer writes it (package/ffs/test_ffs.py holds make-ffs.py to
        pack_driver's bytes) passes the check; one byte changed fails it."""
        with open(self.ffs, "wb") as out:
            out.write(pack_driver())
        expect = ["--expect", DRIVER, "DRIVER", "Tiny", self.pe32, DRIVER_DEPEX]
        checked = run_script("check_firmware_files.py", "ffs", self.ffs, *expect, "--no-uefiextract")
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn("AND, END", checked.stdout)

        with open(self.ffs, "r+b") as target:
            target.seek(200)
            byte = target.read(1)[0]
            target.seek(200)
            target.write(bytes([byte ^ 1]))
        checked = run_script("check_firmware_files.py", "ffs", self.ffs, *expect, "--no-uefiextract")
        self.assertEqual(checked.returncode, 1)
        self.assertIn("FAULT: file 68805550-7FE5-41ED-A710-0A7126788E7C at 0x0: data checksum", checked.stderr)


UEFIEXTRACT = os.environ.get("UEFIEXTRACT") or shutil.which("UEFIExtract")


class UefiExtractTest(unittest.TestCase):
    """The second reader: its printed faults fail the check, and its report
    must list the file. The project installs it: without it these fail."""

    def setUp(self):
        self.assertTrue(UEFIEXTRACT and os.path.exists(UEFIEXTRACT),
                        "UEFIExtract is not installed (Debian package uefitool-cli)")

    def test_clean_file_is_listed(self):
        report = checker.run_uefiextract(UEFIEXTRACT, checker.test_volume(pack_driver()), "tiny", True)
        checker.check_report_lists(report, checker.Expected(DRIVER, 7, "Tiny", "", b"", []), "tiny")
        with self.assertRaisesRegex(FormatError, "does not list"):
            checker.check_report_lists(report, checker.Expected(STANDIN, 7, "Tiny", "", b"", []), "tiny")

    def test_printed_fault_fails(self):
        bad = bytearray(pack_driver())
        bad[ffs.FILE_HEADER_SIZE + 100] ^= 1
        with self.assertRaisesRegex(FormatError, "UEFIExtract on tiny: .*invalid data checksum"):
            checker.run_uefiextract(UEFIEXTRACT, checker.test_volume(bytes(bad)), "tiny", True)


if __name__ == "__main__":
    unittest.main()
