#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of the FFS packer: exact bytes for tiny records worked out by hand,
the depex grammar, volumes, and the command line (make-ffs.py writes the
bytes worked out here, and a refused packing leaves no older file behind).
The bench's decoder and image rebuild are tested on these fixtures in
bench/ovmf/image/test_firmware_image.py."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import treepath  # noqa: F401  (the tree on the import path)
from package.ffs import ffs
from package.ffs.ffs import FormatError

HERE = os.path.dirname(os.path.abspath(__file__))

VARIABLE = "1E5668E2-8481-11D4-BCF1-0080C73C8881"
VARIABLE_WRITE = "6441F818-6362-4E44-B570-7DBA31DD2453"
DRIVER = "68805550-7FE5-41ED-A710-0A7126788E7C"
STANDIN = "0D1E2F3A-4B5C-4D6E-8F90-A1B2C3D4E5F6"  # a second driver, which goes before the first
DRIVER_DEPEX = f"PUSH {VARIABLE} PUSH {VARIABLE_WRITE} AND END"
DXE_NAME = "9C6B0E1D-2A3F-4B58-8C7D-6E5F4A3B2C1D"  # the DXE volume's name


def tiny_pe32():
    """A PE32+ header with no sections, enough for readers that look at the
    image: DOS header pointing at 0x40, COFF header (x86-64), optional
    header (PE32+, boot-service driver); 783 bytes, so sections end
    unaligned."""
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 0, 0, 0, 0, 0xF0, 0x22)
    optional = bytearray(0xF0)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<H", optional, 68, 11)
    image = dos + coff + bytes(optional)
    return image + bytes(i & 0xFF for i in range(783 - len(image)))


PE32 = tiny_pe32()


def pack_driver(guid=DRIVER, depex=DRIVER_DEPEX, pe32=PE32, ui="Tiny", erase_polarity=1):
    """A driver file as make-ffs.py packs it."""
    return ffs.encode_file(guid, ffs.FILE_TYPE_CODES["DRIVER"], [
        ffs.encode_section(ffs.SECTION_TYPE_CODES["DXE_DEPEX"], ffs.encode_depex(ffs.parse_depex(depex))),
        ffs.encode_section(ffs.SECTION_TYPE_CODES["PE32"], pe32),
        ffs.encode_section(ffs.SECTION_TYPE_CODES["USER_INTERFACE"], ffs.encode_ui(ui)),
    ], erase_polarity)


def run_script(name, *args):
    return subprocess.run([sys.executable, os.path.join(HERE, name), *args],
                          capture_output=True, text=True)


class HandComputedBytesTest(unittest.TestCase):
    """Packed records against bytes worked out by hand."""

    NAME = "00112233-4455-6677-8899-AABBCCDDEEFF"
    # The name in EFI_GUID order: first three fields little-endian.
    NAME_BYTES = bytes.fromhex("33221100 5544 7766 8899AABBCCDDEEFF")

    def test_tiny_file_checksums(self):
        # One RAW section of 3 bytes: 07 00 00 19 01 02 03, a 31-byte file.
        # Header sum with both checksums and state zero: name bytes 0x7F8,
        # type 0x07, attributes 0x40, size 0x1F -> 0x85E, so the header
        # checksum is 0x100 - 0x5E = 0xA2. Data sum 0x26, checksum 0xDA.
        # State: construction|header valid|data valid = 0x07, inverted 0xF8.
        section = ffs.encode_section(ffs.SECTION_TYPE_CODES["RAW"], b"\x01\x02\x03")
        cases = [
            (ffs.FFS_ATTRIB_CHECKSUM, 1, bytes.fromhex("A2 DA 07 40 1F0000 F8")),
            # Attribute clear: the fixed 0xAA; header sum 0x81E -> 0xE2.
            (0, 1, bytes.fromhex("E2 AA 07 00 1F0000 F8")),
            # Erase polarity 0: the state bits stored as they are.
            (ffs.FFS_ATTRIB_CHECKSUM, 0, bytes.fromhex("A2 DA 07 40 1F0000 07")),
        ]
        for attributes, polarity, header_tail in cases:
            with self.subTest(attributes=attributes, polarity=polarity):
                packed = ffs.encode_file(self.NAME, 0x07, [section], polarity, attributes)
                self.assertEqual(packed, self.NAME_BYTES + header_tail + bytes.fromhex("07000019 010203"))
                decoded = ffs.decode_file(packed, 0, polarity)
                self.assertEqual((decoded.name, decoded.size, decoded.state), (self.NAME, 31, 0x07))

    def test_depex_and_ui_payloads(self):
        variable = bytes.fromhex("E268561E 8184 D411 BCF10080C73C8881")
        variable_write = bytes.fromhex("18F84164 6263 444E B5707DBA31DD2453")
        driver = bytes.fromhex("50558068 E57F ED41 A7100A7126788E7C")
        self.assertEqual(ffs.encode_depex(ffs.parse_depex(DRIVER_DEPEX)),
                         b"\x02" + variable + b"\x02" + variable_write + b"\x03\x08")
        self.assertEqual(ffs.encode_depex(ffs.parse_depex(f"BEFORE {DRIVER} END")), b"\x00" + driver + b"\x08")
        self.assertEqual(ffs.encode_ui("Ab"), b"A\0b\0\0\0")

    def test_sections_start_4_byte_aligned(self):
        # A 7-byte section, one pad byte, the next section at offset 8.
        first = ffs.encode_section(0x19, b"abc")
        second = ffs.encode_section(0x15, ffs.encode_ui("A"))
        joined = ffs.join_sections([first, second])
        self.assertEqual(joined, first + b"\0" + second)
        self.assertEqual([(s.offset, s.type) for s in ffs.decode_sections(joined)], [(0, 0x19), (8, 0x15)])

    def test_volume_header(self):
        volume = ffs.encode_volume([pack_driver()], 0x2000, DXE_NAME)
        self.assertEqual(volume[40:44], b"_FVH")
        self.assertEqual(ffs.sum16(volume[:72]), 0)
        decoded = ffs.decode_volume(volume)
        self.assertEqual((decoded.name, decoded.length, decoded.block_map), (DXE_NAME, 0x2000, [(2, 0x1000)]))
        self.assertEqual([f.offset for f in decoded.files], [96])  # after the 20-byte extended header


class DepexGrammarTest(unittest.TestCase):
    def test_valid_expressions_round_trip(self):
        for text in [DRIVER_DEPEX, f"BEFORE {DRIVER} END", f"AFTER {DRIVER} END", "TRUE END",
                     f"SOR PUSH {VARIABLE} END", f"PUSH {VARIABLE} NOT END",
                     f"PUSH {VARIABLE} PUSH {VARIABLE_WRITE} OR FALSE AND END"]:
            with self.subTest(text=text):
                ops = ffs.parse_depex(text)
                self.assertEqual(ffs.decode_depex(ffs.encode_depex(ops)), ops)

    def test_invalid_expressions(self):
        for text, fault in [
            ("", "does not end with END"),
            (f"PUSH {VARIABLE}", "does not end with END"),
            ("AND END", "fewer than two operands"),
            (f"PUSH {VARIABLE} AND END", "fewer than two operands"),
            ("NOT END", "no operand"),
            (f"PUSH {VARIABLE} PUSH {VARIABLE_WRITE} END", "2 values left"),
            ("END", "0 values left"),
            (f"PUSH {VARIABLE} BEFORE {DRIVER} END", "allowed only as the first"),
            (f"BEFORE {DRIVER} PUSH {VARIABLE} END", "only opcode before END"),
            (f"PUSH {VARIABLE} SOR END", "SOR at opcode 1"),
            (f"TRUE END TRUE END", "END before the last opcode"),
            ("PUSH", "needs a GUID"),
            ("PUSH not-a-guid END", "not a GUID"),
            ("XOR END", "unknown opcode"),
        ]:
            with self.subTest(text=text):
                with self.assertRaisesRegex(FormatError, fault):
                    ffs.parse_depex(text)

    def test_invalid_payloads(self):
        good = ffs.encode_depex(ffs.parse_depex(DRIVER_DEPEX))
        for payload, fault in [
            (good + b"\x08", "after END"),
            (good[:10], "cut short"),
            (b"\x0A\x08", "unknown opcode 0x0A"),
            (b"", "does not end with END"),
        ]:
            with self.subTest(payload=payload.hex()):
                with self.assertRaisesRegex(FormatError, fault):
                    ffs.decode_depex(payload)


class VolumeTest(unittest.TestCase):
    def test_files_at_8_byte_offsets_then_erased(self):
        first, second = pack_driver(), pack_driver(guid=STANDIN, depex=f"BEFORE {DRIVER} END")
        volume = ffs.decode_volume(ffs.encode_volume([first, second], 0x2000))
        offsets = [f.offset for f in volume.files]
        self.assertEqual(offsets, [72, ffs.align(72 + len(first), 8)])
        self.assertEqual(volume.free_offset, ffs.align(offsets[1] + len(second), 8))

    def test_faults(self):
        good = bytearray(ffs.encode_volume([pack_driver(), pack_driver(guid=STANDIN)], 0x2000, DXE_NAME))
        first = ffs.decode_volume(bytes(good)).files[0]
        free = ffs.decode_volume(bytes(good)).free_offset
        self.assertNotEqual(first.size % 8, 0)  # so there are alignment bytes after it
        for what, offset, value, fault in [
            ("alignment bytes", first.offset + first.size, 0x00, "alignment bytes"),
            ("signature", 40, 0x00, "no _FVH"),
            ("header checksum", 50, 0x00, "header checksum"),
            ("length", 33, 0x30, "runs past the end"),
            ("free space", free + 40, 0x00, "not erased"),
            ("file header", first.offset + 18, 0x09, "header checksum"),
        ]:
            with self.subTest(what=what):
                bad = bytearray(good)
                bad[offset] = value
                with self.assertRaisesRegex(FormatError, fault):
                    ffs.decode_volume(bytes(bad))


class ScratchFiles:
    """A scratch folder for a test case, with PE32 as Tiny.efi in it (self.pe32)
    and the path Tiny.ffs (self.ffs); mixed into the cases that need files."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp()
        self.pe32 = os.path.join(self.scratch, "Tiny.efi")
        with open(self.pe32, "wb") as out:
            out.write(PE32)
        self.ffs = os.path.join(self.scratch, "Tiny.ffs")

    def tearDown(self):
        shutil.rmtree(self.scratch)


class CommandLineTest(ScratchFiles, unittest.TestCase):

    def test_pack(self):
        made = run_script("make-ffs.py", "--guid", DRIVER, "--type", "DRIVER", "--depex", DRIVER_DEPEX,
                          "--pe32", self.pe32, "--ui", "Tiny", "-o", self.ffs)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(self.ffs, "rb") as source:
            self.assertEqual(source.read(), pack_driver())

    def test_a_refused_packing_leaves_no_older_file(self):
        """An FFS file from an earlier build and the firmware image built from
        it are there; the packer refuses the new file (a bad depex, a missing
        image): neither is left for a later step to take for this build's."""
        image = os.path.join(self.scratch, "OVMF_CODE.fd")
        for refused, fault in ((["--depex", f"PUSH {VARIABLE} END AND", "--pe32", self.pe32], "depex"),
                               (["--pe32", os.path.join(self.scratch, "missing.efi")], "missing.efi")):
            with self.subTest(fault=fault):
                for older in (self.ffs, image):
                    with open(older, "wb") as out:
                        out.write(b"from an earlier build")
                made = run_script("make-ffs.py", "--guid", DRIVER, *refused, "-o", self.ffs, "--stale", image)
                self.assertNotEqual(made.returncode, 0)
                self.assertIn(fault, made.stderr)
                self.assertFalse(os.path.exists(self.ffs))
                self.assertFalse(os.path.exists(image))



if __name__ == "__main__":
    unittest.main()
