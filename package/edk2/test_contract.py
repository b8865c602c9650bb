#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The platform contract's table against its inputs: a scratch copy of the
tree's declarations, driver sources and manifest, with one fault planted in
each case; and the check of a written table, hand edits and lost markers
planted the same way.
"""
import json
import os
import shutil
import tempfile
import unittest

import treepath
from package.edk2 import contract

ROOT = treepath.ROOT
DOCUMENT = os.path.join(ROOT, "docs", "INTEGRATING.md")


class ScratchTree(unittest.TestCase):
    """A copy of platform/, the driver's sources and its manifest, for faults."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="test_contract.")
        self.addCleanup(shutil.rmtree, self.root)
        with open(os.path.join(ROOT, "FeatureSyncDxe.json")) as source:
            self.manifest = json.load(source)
        for folder in {"platform"} | {os.path.dirname(path) for path in self.manifest["sources"]}:
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(self.root, folder))
        self.write_manifest(self.manifest)

    def write_manifest(self, manifest):
        with open(os.path.join(self.root, "FeatureSyncDxe.json"), "w") as out:
            json.dump(manifest, out)

    def plant(self, path, old, new):
        path = os.path.join(self.root, path)
        with open(path) as source:
            text = source.read()
        self.assertIn(old, text, f"{path} no longer holds the text the fault replaces")
        with open(path, "w") as out:
            out.write(text.replace(old, new, 1))

    def table(self):
        return contract.table_text(os.path.join(self.root, "FeatureSyncDxe.json"))


class TableFromItsInputs(ScratchTree):
    def test_the_tree_gives_the_documents_table(self):
        table = self.table()
        contract.check_file(DOCUMENT, table)
        for value in ("byte 1119 (0x45F)", "bit 13 (0x2000)", "bit 5 (0x20)", "`TPL_CALLBACK` (8)",
                      "`TPL_NOTIFY` (16)", "E0000h-FFFFFh", "(0xF0)", "NON_VOLATILE \\| BOOTSERVICE_ACCESS (0x3)",
                      self.manifest["file_guid"], "F2FD1544-9794-4A2C-992E-E5BBCF20E394"):
            self.assertIn(value, table)

    def test_a_changed_input_changes_the_table(self):
        """Each value of a row moves with its declaration, call or manifest fact."""
        cases = [
            # (what, file, old, new, what the table then shows)
            ("the state byte's distance", "platform/FeatureSyncRecords.h", "STATE_BYTE_DISTANCE              = 20",
             "STATE_BYTE_DISTANCE              = 21", "its state byte 21 bytes"),
            ("a GUID", "platform/FeatureProtocols.h", "0xDBC9FD21", "0xDBC9FD22", "DBC9FD22-FAD8"),
            ("the feature state's place", "platform/FeatureProtocols.h", "PlatformData[1119]", "PlatformData[1118]",
             "byte 1118 (0x45E)"),
            ("the ready-to-boot callback's TPL", "core/DriverEntry.cpp", "TPL_CALLBACK, OnReadyToBoot",
             "TPL_NOTIFY, OnReadyToBoot", "`TPL_NOTIFY` (16) that runs `OnReadyToBoot`"),
            ("a TPL's value", "platform/UefiBaseTypes.h", "TPL_CALLBACK    = 8", "TPL_CALLBACK    = 9",
             "`TPL_CALLBACK` (9)"),
            ("an unwritable attribute less", "platform/FeatureSyncRecords.h",
             " | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;", ";", "APPEND_WRITE (0x70)"),
        ]
        before = self.table()
        for what, path, old, new, shown in cases:
            with self.subTest(what):
                self.setUp()
                self.plant(path, old, new)
                table = self.table()
                self.assertNotEqual(table, before)
                self.assertIn(shown, table)
                with self.assertRaises(contract.ContractError):
                    contract.check_file(DOCUMENT, table)
        with self.subTest("the manifest's file GUID"):
            self.setUp()
            self.write_manifest(dict(self.manifest, file_guid="68805550-7FE5-41ED-A710-0A7126788E7D"))
            self.assertIn("68805550-7FE5-41ED-A710-0A7126788E7D", self.table())

    def test_inputs_the_table_cannot_be_written_from(self):
        cases = [
            # (what, file, old, new, words the error must hold)
            ("a GUID the driver uses without a row", "core/DriverEntry.cpp", "  InitServiceTables(ImageHandle",
             "  (void)gEfiEndOfDxeEventGroupGuid;\n  InitServiceTables(ImageHandle",
             "gEfiEndOfDxeEventGroupGuid, which no row"),
            ("a row's GUID the driver no longer uses", "smbios/Smbios3Table.cpp",
             "VendorGuid, gEfiSmbios3TableGuid)", "VendorGuid, gEfiSmbiosTableGuid)",
             "does not look gEfiSmbios3TableGuid up"),
            ("a protocol no longer located", "recording/OnFeatureReady.cpp",
             "LocateProtocol(&gFeatureStateProtocolGuid", "HandleProtocol(&gFeatureStateProtocolGuid",
             "does not locate gFeatureStateProtocolGuid"),
            ("a callback no longer registered", "core/DriverEntry.cpp",
             "RegisterProtocolCallback(&gFeatureReadyProtocolGuid", "Register(&gFeatureReadyProtocolGuid",
             "no callback for installations of gFeatureReadyProtocolGuid"),
            ("a declaration renamed", "platform/FeatureSyncRecords.h", "constexpr UINT8        STATE_BIT ",
             "constexpr UINT8        STATE_MASK ", "no constant STATE_BIT"),
            # The reader's layouts are held to the headers' static_asserts.
            ("a record laid out against its static_assert",
             "platform/SmbiosTableProtocol.h", "  UINT16 TableLength;\n  UINT32 TableAddress;",
             "  UINT32 TableLength;\n  UINT32 TableAddress;", "the headers assert 31, this reader works out 33"),
            ("a mask of two bits", "platform/FeatureSyncRecords.h", "CAPABILITY_BIT                   = 0x2000",
             "CAPABILITY_BIT                   = 0x2001", "not one bit"),
        ]
        for what, path, old, new, words in cases:
            with self.subTest(what):
                self.setUp()
                self.plant(path, old, new)
                with self.assertRaises(contract.ContractError) as caught:
                    self.table()
                self.assertIn(words, str(caught.exception))
        with self.subTest("a depex protocol without words"):
            self.setUp()
            self.write_manifest(dict(self.manifest, depex="PUSH 81D1675C-86F6-48DF-BD95-9A6E4F0925C3 END"))
            with self.assertRaises(contract.ContractError) as caught:
                self.table()
            self.assertIn("81D1675C-86F6-48DF-BD95-9A6E4F0925C3", str(caught.exception))


class WrittenTable(unittest.TestCase):
    """check_file and write_file on a scratch copy of the document."""

    def setUp(self):
        scratch = tempfile.mkdtemp(prefix="test_contract.")
        self.addCleanup(shutil.rmtree, scratch)
        self.path = os.path.join(scratch, "INTEGRATING.md")
        shutil.copyfile(DOCUMENT, self.path)
        with open(self.path) as source:
            self.text = source.read()
        self.table = contract.table_text(os.path.join(ROOT, "FeatureSyncDxe.json"))

    def put(self, text):
        with open(self.path, "w") as out:
            out.write(text)

    def test_hand_edits_and_lost_markers_are_refused(self):
        cases = [
            ("a value edited", self.text.replace("bit 13 (0x2000)", "bit 12 (0x1000)"), "is not the written one"),
            ("a row dropped", "".join(line for line in self.text.splitlines(keepends=True)
                                      if not line.startswith("| **Legacy BIOS region**")), "is not the written one"),
            ("a row added", self.text.replace(contract.END, "| **More** | | | | |\n" + contract.END),
             "is not the written one"),
            ("no end marker", self.text.replace(contract.END + "\n", ""), "0 end marker"),
            ("the table twice", self.text + self.table, "2 begin and 2 end"),
        ]
        for what, text, words in cases:
            with self.subTest(what):
                self.put(text)
                with self.assertRaises(contract.ContractError) as caught:
                    contract.check_file(self.path, self.table)
                self.assertIn(words, str(caught.exception))

    def test_write_replaces_the_table_only(self):
        stale = self.text.replace("bit 13 (0x2000)", "bit 12 (0x1000)")
        self.put(stale)
        self.assertTrue(contract.write_file(self.path, self.table))
        with open(self.path) as source:
            self.assertEqual(source.read(), self.text)
        self.assertFalse(contract.write_file(self.path, self.table))


if __name__ == "__main__":
    unittest.main()
