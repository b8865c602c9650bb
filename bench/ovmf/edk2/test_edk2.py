#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The integrator's path without building EDK II: the package writer from a
manifest, the edits to the platform's DSC and FDF copies, and the check that
GenFds's FFS file is the project's but for the header bytes GenFfs sets
differently, each fault of the kind it must catch planted once.

The project's FFS file comes from FEATURESYNC_DRIVER_FFS when set (the
build's FeatureSyncDxe.ffs), else it is packed here from a small image.
With FEATURESYNC_EDK2_TREE (fetch-edk2.py's cache folder or the unpacked
source in it; BaseTools' C tools need not be built) the package is also
read back through BaseTools' own parser.
"""
import json
import os
import tempfile
import unittest

import treepath  # noqa: F401  (the tree on the import path)
from bench.ovmf.edk2 import edk2tree, packagecheck
from bench.tables import tables
from package.edk2 import edk2package, platformedits
from package.ffs import ffs

HERE = os.path.dirname(os.path.abspath(__file__))


MANIFEST = {
    "name": "FeatureSyncDxe",
    "file_guid": "68805550-7FE5-41ED-A710-0A7126788E7C",
    "module_type": "DXE_DRIVER",
    "version": "1.0",
    "depex": "PUSH 1E5668E2-8481-11D4-BCF1-0080C73C8881 PUSH 6441F818-6362-4E44-B570-7DBA31DD2453 AND END",
    "package": {"name": "FeatureSyncPkg", "guid": "94245094-6135-4581-9A25-5439DAEB541A", "version": "1.0"},
}
# A further module of the same package: its manifest names the package only,
# and takes its version.
FURTHER = {
    "name": "FeatureSyncVariablePolicyDxe",
    "summary": "The platform's variable policy for the state variable.",
    "file_guid": "C4DDCEAC-37BC-4BD3-A864-DBD1304E337D",
    "module_type": "DXE_DRIVER",
    "depex": "PUSH 81D1675C-86F6-48DF-BD95-9A6E4F0925C3 END",
    "package": "FeatureSyncPkg",
}
# A PE32 stand-in for the packer: only its bytes travel.
IMAGE = b"MZ" + bytes(range(256)) * 4


def project_ffs():
    path = os.environ.get("FEATURESYNC_DRIVER_FFS")
    if path:
        with open(path, "rb") as source:
            return source.read()
    sections = [ffs.encode_section(ffs.SECTION_TYPE_CODES["DXE_DEPEX"], ffs.encode_depex(ffs.parse_depex(MANIFEST["depex"]))),
                ffs.encode_section(ffs.SECTION_TYPE_CODES["PE32"], IMAGE),
                ffs.encode_section(ffs.SECTION_TYPE_CODES["USER_INTERFACE"], ffs.encode_ui(MANIFEST["name"]))]
    return ffs.encode_file(MANIFEST["file_guid"], ffs.FILE_TYPE_CODES["DRIVER"], sections)


def as_genffs_writes(data, attributes=0, state=ffs.FILE_STATE_COMPLETE):
    """The file as GenFfs writes it (measured on its output): no
    FFS_ATTRIB_CHECKSUM, the fixed data checksum, the state's bits as set."""
    body = data[ffs.FILE_HEADER_SIZE:]
    name = ffs.guid_text(data[:16])
    return ffs.pack_file(name, data[18], attributes, body, state)


def with_byte(data, offset, value):
    return data[:offset] + bytes([value]) + data[offset + 1:]


def with_header_checksum(data):
    """data with its header checksum recomputed (as a writer that changed a
    header field would)."""
    header = bytearray(data[:ffs.FILE_HEADER_SIZE])
    header[16] = header[17] = header[23] = 0
    fixed = bytearray(data)
    fixed[16] = ffs.checksum8(header)
    return bytes(fixed)


class CompareFfs(unittest.TestCase):
    def setUp(self):
        self.project = project_ffs()
        self.genfds = as_genffs_writes(self.project)

    def test_genffs_form_passes_naming_each_difference(self):
        lines = packagecheck.compare_ffs(self.genfds, self.project)
        self.assertEqual([line.split(",")[0] for line in lines[:-1]], ["byte 16", "byte 17", "byte 19", "byte 23"])
        self.assertIn("GenFds 0xAA (fixed)", lines[1])
        self.assertIn("GenFds 0x07", lines[3])
        self.assertIn("project 0xF8", lines[3])

    def test_faults_are_refused(self):
        last = len(self.project) - 1
        ui = last - 4  # inside the UI name
        pe32 = self.project.index(b"MZ")
        cases = [
            # (what, GenFds's file, words the fault must name)
            ("a PE32 byte", with_byte(self.genfds, pe32 + 5, self.genfds[pe32 + 5] ^ 1), "data"),
            ("a UI byte", with_byte(self.genfds, ui, self.genfds[ui] ^ 0x20), "data"),
            ("the depex", with_byte(self.genfds, ffs.FILE_HEADER_SIZE + 4, 0x03), "data"),
            ("the name", with_header_checksum(with_byte(self.genfds, 3, self.genfds[3] ^ 1)), "header name"),
            ("the type", with_header_checksum(with_byte(self.genfds, 18, ffs.FILE_TYPE_CODES["APPLICATION"])),
             "header type"),
            ("one byte longer", as_genffs_writes(self.project + b"\0"), "bytes"),
            ("a stale header checksum", with_byte(self.genfds, 16, self.genfds[16] ^ 1), "header checksum"),
            ("a state already inverted", with_byte(self.genfds, 23, 0xF8), "state"),
            ("the checksum attribute kept",
             as_genffs_writes(self.project, attributes=ffs.FFS_ATTRIB_CHECKSUM), "FFS_ATTRIB_CHECKSUM"),
            ("a fixed checksum not 0xAA", with_byte(self.genfds, 17, 0xAB), "data checksum"),
        ]
        for what, genfds, words in cases:
            with self.subTest(what):
                with self.assertRaises(packagecheck.CheckError) as caught:
                    packagecheck.compare_ffs(genfds, self.project)
                self.assertIn(words, str(caught.exception))

    def test_project_file_without_checksum_attribute_is_refused(self):
        plain = as_genffs_writes(self.project, state=ffs.stored_state(ffs.FILE_STATE_COMPLETE, 1))
        with self.assertRaises(packagecheck.CheckError):
            packagecheck.compare_ffs(self.genfds, plain)


REPORT = """\
>======================================================================================================================<
Module Summary
Module Name:          {name}
Module Arch:          X64
Module INF Path:      FeatureSyncPkg/FeatureSyncDxe/FeatureSyncDxe.inf
File GUID:            {guid}
Driver Type:          {type}
========================================================================================================================
<======================================================================================================================>
"""


class BuildReport(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.manifest = os.path.join(self.scratch.name, "FeatureSyncDxe.json")
        with open(self.manifest, "w") as out:
            json.dump(MANIFEST, out)

    def tearDown(self):
        self.scratch.cleanup()

    def test_cases(self):
        right = {"name": "FeatureSyncDxe", "guid": MANIFEST["file_guid"], "type": "0x7 (DRIVER)"}
        cases = [
            ("as the manifest says", {}, None),
            ("another GUID", {"guid": "68805550-7FE5-41ED-A710-0A7126788E7D"}, "File GUID"),
            ("another name", {"name": "FeatureSync"}, "Module Name"),
            ("another type", {"type": "0x9 (APPLICATION)"}, "Driver Type"),
        ]
        for what, change, fault in cases:
            with self.subTest(what):
                report = REPORT.format(**dict(right, **change))
                if fault is None:
                    self.assertIn("FeatureSyncDxe", packagecheck.check_report(report, self.manifest))
                else:
                    with self.assertRaises(packagecheck.CheckError) as caught:
                        packagecheck.check_report(report, self.manifest)
                    self.assertIn(fault, str(caught.exception))

    def test_module_missing(self):
        report = REPORT.format(name="Other", guid=MANIFEST["file_guid"], type="0x7 (DRIVER)").replace(
            "FeatureSyncPkg/FeatureSyncDxe/FeatureSyncDxe.inf", "OtherPkg/Other/Other.inf")
        with self.assertRaises(packagecheck.CheckError):
            packagecheck.check_report(report, self.manifest)


def write_scratch_package(scratch, manifest, further=()):
    """The package of manifest's module and the further modules' manifests,
    written under scratch with IMAGE as every image; returns its folder."""
    paths = []
    for index, facts in enumerate([manifest, *further]):
        path = os.path.join(scratch, f"manifest{index}.json")
        with open(path, "w") as out:
            json.dump(facts, out)
        paths.append(path)
    efi = os.path.join(scratch, "image.efi")
    with open(efi, "wb") as out:
        out.write(IMAGE)
    module = edk2package.Module.from_manifest(paths[0])
    others = [(edk2package.Module.from_manifest(path, package_of=module), efi) for path in paths[1:]]
    out_dir = os.path.join(scratch, module.package_name)
    edk2package.write_package(module, efi, out_dir, others)
    return out_dir


class Package(unittest.TestCase):
    def write(self, manifest, further=()):
        scratch = tempfile.mkdtemp(prefix="test_edk2.")
        self.addCleanup(lambda: __import__("shutil").rmtree(scratch))
        return write_scratch_package(scratch, manifest, further)

    @staticmethod
    def defines(text):
        """[Defines] KEY = VALUE pairs, as EDK II's parsers read them."""
        values, section = {}, None
        for line in text.splitlines():
            line = line.split("#", 1)[0].strip()
            if line.startswith("["):
                section = line
            elif section == "[Defines]" and "=" in line:
                key, value = (part.strip() for part in line.split("=", 1))
                values[key] = value
        return values

    def test_every_fact_from_the_manifest(self):
        manifest = dict(MANIFEST, name="OtherDxe", file_guid="11111111-2222-3333-4444-555555555555", version="2.3",
                        package={"name": "OtherPkg", "guid": "66666666-7777-8888-9999-AAAAAAAAAAAA", "version": "4.5"})
        out = self.write(manifest)
        with open(os.path.join(out, "OtherDxe", "OtherDxe.inf")) as source:
            inf = source.read()
        self.assertEqual(self.defines(inf), {"INF_VERSION": "0x00010005", "BASE_NAME": "OtherDxe",
                                             "FILE_GUID": "11111111-2222-3333-4444-555555555555",
                                             "MODULE_TYPE": "DXE_DRIVER", "VERSION_STRING": "2.3"})
        self.assertIn("[Packages]\n  OtherPkg/OtherPkg.dec\n", inf)
        self.assertIn("[Binaries.X64]\n  PE32|OtherDxe.efi|*\n  DXE_DEPEX|OtherDxe.depex|*\n", inf)
        with open(os.path.join(out, "OtherPkg.dec")) as source:
            self.assertEqual(self.defines(source.read()), {"PACKAGE_NAME": "OtherPkg",
                                                           "PACKAGE_GUID": "66666666-7777-8888-9999-AAAAAAAAAAAA",
                                                           "PACKAGE_VERSION": "4.5"})
        with open(os.path.join(out, "OtherDxe", "OtherDxe.depex"), "rb") as source:
            depex = source.read()
        self.assertEqual(len(depex), 36)
        self.assertEqual(ffs.format_depex(ffs.decode_depex(depex)), ffs.format_depex(ffs.parse_depex(MANIFEST["depex"])))
        with open(os.path.join(out, "README.md")) as source:
            readme = source.read()
        for line in ("  OtherPkg/OtherDxe/OtherDxe.inf", "INF  OtherPkg/OtherDxe/OtherDxe.inf",
                     "[Rule.Common.DXE_DRIVER.BINARY]"):
            self.assertIn(line, readme)
        # Each written text carries the licence's identifier, as EDK II's own
        # files do: in the INF's and DEC's header comment, atop the README.
        with open(os.path.join(out, "OtherPkg.dec")) as source:
            dec = source.read()
        for text in (inf, dec):
            header = text[:text.index("\n##\n")]
            self.assertTrue(header.startswith("## @file\n"))
            self.assertIn("\n#  SPDX-License-Identifier: BSD-2-Clause-Patent", header)
        self.assertIn("\nSPDX-License-Identifier: BSD-2-Clause-Patent\n", readme[:readme.index("-->")])

    def test_a_further_module(self):
        # The package's version, not the first module's, is the further module's.
        manifest = dict(MANIFEST, version="2.3", package=dict(MANIFEST["package"], version="4.5"))
        out = self.write(manifest, [FURTHER])
        with open(os.path.join(out, FURTHER["name"], f"{FURTHER['name']}.inf")) as source:
            inf = source.read()
        self.assertEqual(self.defines(inf), {"INF_VERSION": "0x00010005", "BASE_NAME": FURTHER["name"],
                                             "FILE_GUID": FURTHER["file_guid"], "MODULE_TYPE": "DXE_DRIVER",
                                             "VERSION_STRING": "4.5"})
        self.assertIn("[Packages]\n  FeatureSyncPkg/FeatureSyncPkg.dec\n", inf)
        with open(os.path.join(out, FURTHER["name"], f"{FURTHER['name']}.depex"), "rb") as source:
            self.assertEqual(ffs.decode_depex(source.read()), ffs.parse_depex(FURTHER["depex"]))
        self.assertEqual(sorted(name for name in os.listdir(out) if name.endswith(".dec")), ["FeatureSyncPkg.dec"])
        with open(os.path.join(out, "README.md")) as source:
            readme = source.read()
        further = readme.index(f"## {FURTHER['name']}")
        for line in ("  FeatureSyncPkg/FeatureSyncDxe/FeatureSyncDxe.inf",
                     "INF  FeatureSyncPkg/FeatureSyncDxe/FeatureSyncDxe.inf"):
            self.assertLess(readme.index(line), further)
        for line in (f"  FeatureSyncPkg/{FURTHER['name']}/{FURTHER['name']}.inf",
                     f"INF  FeatureSyncPkg/{FURTHER['name']}/{FURTHER['name']}.inf", FURTHER["summary"],
                     FURTHER["depex"]):
            self.assertGreater(readme.index(line), further)

    def test_bad_further_modules_are_refused(self):
        cases = [
            ("another package", dict(FURTHER, package="OtherPkg")),
            ("the first module's name", dict(FURTHER, name=MANIFEST["name"])),
            ("the first module's file GUID", dict(FURTHER, file_guid=MANIFEST["file_guid"])),
            ("a version of its own", dict(FURTHER, version=MANIFEST["package"]["version"])),
        ]
        for what, further in cases:
            with self.subTest(what):
                with self.assertRaises(edk2package.PackageError):
                    self.write(MANIFEST, [further])

    def test_bad_manifests_are_refused(self):
        cases = [
            ("a GUID that is none", dict(MANIFEST, file_guid="68805550-7FE5-41ED-A710")),
            ("a module type not written", dict(MANIFEST, module_type="UEFI_APPLICATION")),
            ("a name EDK II cannot take", dict(MANIFEST, name="Feature-Sync")),
            ("a version not MAJOR.MINOR", dict(MANIFEST, version="1")),
            ("no version", {key: value for key, value in MANIFEST.items() if key != "version"}),
            ("a depex that does not evaluate", dict(MANIFEST, depex="PUSH 1E5668E2-8481-11D4-BCF1-0080C73C8881 AND END")),
            ("no package", {key: value for key, value in MANIFEST.items() if key != "package"}),
        ]
        for what, manifest in cases:
            with self.subTest(what):
                with self.assertRaises(edk2package.PackageError):
                    self.write(manifest)


@unittest.skipUnless(os.environ.get("FEATURESYNC_EDK2_TREE"), "FEATURESYNC_EDK2_TREE not set")
class BaseToolsReading(unittest.TestCase):
    """The written package through BaseTools' parser, and one planted fault
    of each kind the platform build itself lets through or stops on."""

    def test_cases(self):
        tree = edk2tree.cached_tree(os.environ["FEATURESYNC_EDK2_TREE"])
        dec = ("FeatureSyncPkg.dec", "")
        inf = (os.path.join("FeatureSyncDxe", "FeatureSyncDxe.inf"), "")
        further = os.path.join(FURTHER["name"], f"{FURTHER['name']}.inf")
        cases = [
            ("as written", None, None, None),
            # The platform build takes this one without a word.
            ("a PACKAGE_GUID cut short", dec[0], "-9A25-5439DAEB541A", "PACKAGE_GUID"),
            ("another FILE_GUID", inf[0], "0A7126788E7C", "FILE_GUID"),
            ("a section header broken", inf[0], "[Binaries.X64]", "cannot parse"),
            ("the depex file renamed", inf[0], "FeatureSyncDxe.depex|", "cannot parse"),
            ("another FILE_GUID in the further module's INF", further, "DBD1304E337D",
             f"{FURTHER['name']}.inf's FILE_GUID"),
        ]
        replacements = {"-9A25-5439DAEB541A": "", "0A7126788E7C": "0A7126788E7D", "[Binaries.X64]": "[Binaries.X64",
                        "FeatureSyncDxe.depex|": "Other.depex|", "DBD1304E337D": "DBD1304E337E"}
        for what, name, text, fault in cases:
            with self.subTest(what):
                scratch = tempfile.mkdtemp(prefix="test_edk2.")
                self.addCleanup(lambda folder=scratch: __import__("shutil").rmtree(folder))
                package = write_scratch_package(scratch, MANIFEST, [FURTHER])
                manifest, further_manifest = (os.path.join(scratch, f"manifest{index}.json") for index in (0, 1))
                if name:
                    path = os.path.join(package, name)
                    with open(path) as source:
                        content = source.read()
                    self.assertIn(text, content)
                    with open(path, "w") as out:
                        out.write(content.replace(text, replacements[text]))
                if fault is None:
                    read = packagecheck.check_package(tree, package, manifest, [further_manifest])
                    self.assertIn("as the manifest says", read)
                    self.assertIn(f"{FURTHER['name']}.inf ({FURTHER['file_guid']}", read)
                else:
                    with self.assertRaises(packagecheck.CheckError) as caught:
                        packagecheck.check_package(tree, package, manifest, [further_manifest])
                    self.assertIn(fault, str(caught.exception))


# A trimmed OVMF FDF: CRLF, relative includes, the DXE volume followed by a
# banner and the next volume, rules at the end.
FDF = "\r\n".join([
    "[Defines]", "!include OvmfPkgDefines.fdf.inc", "",
    "[FV.DXEFV]", f"FvNameGuid         = {tables.FACTS['DXE_VOLUME_GUID']}",
    "INF  MdeModulePkg/Core/Dxe/DxeMain.inf", "!include OvmfPkg/OvmfTpmDxe.fdf.inc", "",
    "################################################################################", "",
    "[FV.FVMAIN_COMPACT]", "!include FvmainCompactScratchEnd.fdf.inc", "",
    "[Rule.Common.UEFI_DRIVER.BINARY]", "  FILE DRIVER = $(NAMED_GUID) {", "  }", ""])
DSC = "\r\n".join([
    "[Defines]", "  OUTPUT_DIRECTORY               = Build/OvmfX64",
    "  FLASH_DEFINITION               = OvmfPkg/OvmfPkgX64.fdf", "",
    "[PcdsFixedAtBuild]", "  gEfiMdePkgTokenSpaceGuid.PcdDebugPropertyMask|0x2F", "",
    "[PcdsDynamicHii]", "!include OvmfPkg/OvmfTpmPcdsHii.dsc.inc", "",
    "[Components]", "  ShellPkg/Application/Shell/Shell.inf {", "    <PcdsFixedAtBuild>",
    "      gEfiMdePkgTokenSpaceGuid.PcdDebugPropertyMask|0xFF", "  }", ""])


class PlatformCopies(unittest.TestCase):
    def setUp(self):
        self.driver = edk2package.Module(MANIFEST["name"], MANIFEST["file_guid"], "DXE_DRIVER", "1.0",
                                         ffs.parse_depex(MANIFEST["depex"]), MANIFEST["depex"],
                                         "FeatureSyncPkg", MANIFEST["package"]["guid"], "1.0")
        self.strict = platformedits.FLAVOURS["strict"]

    def test_measured_copies(self):
        """The measured flavour: EDK II's measurement module in a section of
        its own ahead of the project's, the TPM's HII PCDs made dynamic, and
        the bare image's FDF with the measurement but none of the project's
        modules, built with -f; a DSC without the HII include is refused."""
        measured = platformedits.FLAVOURS["strict-measured"]
        dsc = platformedits.edited_dsc(DSC, "\r\n", measured, [self.driver]).split("\r\n")
        fdf = platformedits.edited_fdf(FDF, "\r\n", measured, [self.driver]).split("\r\n")
        bare = platformedits.edited_fdf(FDF, "\r\n", measured, []).split("\r\n")
        module, volume_line = f"  {platformedits.SMBIOS_MEASUREMENT}", f"INF  {platformedits.SMBIOS_MEASUREMENT}"
        self.assertLess(dsc.index(module), dsc.index(f"  {self.driver.inf_path}"))
        self.assertEqual(dsc[dsc.index(module) - 1], platformedits.COMPONENTS_SECTION)
        self.assertNotIn(platformedits.TPM_HII_PCDS_INCLUDE, dsc)
        self.assertEqual(dsc[dsc.index("[PcdsDynamicDefault]") + 1:dsc.index("[PcdsDynamicDefault]") + 3],
                         [f"  {pcd}" for pcd in platformedits.TPM_DYNAMIC_PCDS])
        self.assertLess(fdf.index(volume_line), fdf.index(self.driver.fdf_line))
        self.assertLess(fdf.index(self.driver.fdf_line), fdf.index("[FV.FVMAIN_COMPACT]"))
        self.assertIn(volume_line, bare)
        self.assertNotIn(self.driver.fdf_line, bare)
        self.assertLess(bare.index(volume_line), bare.index("[FV.FVMAIN_COMPACT]"))
        command = platformedits.build_command(measured, bare=True)
        self.assertEqual(command[command.index("-f") + 1], f"{platformedits.PLATFORM_PACKAGE}/OvmfPkgX64.bare.fdf")
        self.assertIn("-DTPM2_ENABLE=TRUE", command)
        with self.assertRaises(platformedits.EditError):
            platformedits.edited_dsc(DSC.replace(platformedits.TPM_HII_PCDS_INCLUDE, ""), "\r\n", measured,
                                     [self.driver])

    def test_fdf(self):
        text = platformedits.edited_fdf(FDF, "\r\n", self.strict, [self.driver])
        lines = text.split("\r\n")
        self.assertNotIn("\n", text.replace("\r\n", ""))
        # Relative includes made package-relative; package-relative ones kept.
        self.assertIn("!include OvmfPkg/OvmfPkgDefines.fdf.inc", lines)
        self.assertIn("!include OvmfPkg/FvmainCompactScratchEnd.fdf.inc", lines)
        self.assertIn("!include OvmfPkg/OvmfTpmDxe.fdf.inc", lines)
        # The module inside the DXE volume, after its last line and before the banner.
        module = lines.index(self.driver.fdf_line)
        self.assertLess(lines.index("!include OvmfPkg/OvmfTpmDxe.fdf.inc"), module)
        self.assertLess(module, lines.index("[FV.FVMAIN_COMPACT]"))
        self.assertLess(module, next(i for i, line in enumerate(lines) if line.startswith("####")))
        # The rule, once, at the end.
        self.assertEqual(text.count("[Rule.Common.DXE_DRIVER.BINARY]"), 1)
        self.assertTrue(text.rstrip().endswith("}"))

    def test_fdf_refusals(self):
        cases = [
            ("no DXE volume", FDF.replace("[FV.DXEFV]", "[FV.OTHER]")),
            ("a rule of its own", FDF + "[Rule.Common.DXE_DRIVER.BINARY]\r\n"),
        ]
        for what, fdf in cases:
            with self.subTest(what):
                with self.assertRaises(platformedits.EditError):
                    platformedits.edited_fdf(fdf, "\r\n", self.strict, [self.driver])

    def test_dsc(self):
        cases = [
            # (flavour, every PcdDebugPropertyMask value the copy must have)
            ("strict", ["0x2F", "0x2F"]),
            ("release", ["0x2F", "0xFF"]),
        ]
        for name, masks in cases:
            with self.subTest(name):
                text = platformedits.edited_dsc(DSC, "\r\n", platformedits.FLAVOURS[name], [self.driver])
                self.assertIn("FLASH_DEFINITION               = FeatureSyncOvmfPkg/OvmfPkgX64.fdf", text)
                self.assertTrue(text.endswith("[Components.X64]\r\n" + self.driver.dsc_line + "\r\n"))
                values = [line.split("|")[1] for line in text.split("\r\n") if "PcdDebugPropertyMask|" in line]
                self.assertEqual(values, masks)


# What a build report's PCD section looks like (-Y PCD): the platform's
# list, then each module's, each under its token space.
PCD_REPORT = """\
gEfiMdePkgTokenSpaceGuid
 *B PcdDebugPropertyMask                        :  FIXED    (UINT8) = 0x2F (47)
gEfiMdeModulePkgTokenSpaceGuid
 *B PcdHeapGuardPropertyMask                    :  FIXED    (UINT8) = 0x03 (3)
                                                        DEC DEFAULT = 0x0 (0)
gUefiCpuPkgTokenSpaceGuid
 *B PcdCpuSmmRestrictedMemoryAccess             :  FIXED  (BOOLEAN) = 0
>======================================================================================================================<
Module Summary
Module Name:          Shell
gEfiMdePkgTokenSpaceGuid
 *M PcdDebugPropertyMask                        :  FIXED    (UINT8) = {mask}
gEfiMdeModulePkgTokenSpaceGuid
 *B PcdHeapGuardPropertyMask                    :  FIXED    (UINT8) = 0x03 (3)
"""


class ReportPcds(unittest.TestCase):
    def test_cases(self):
        asked = {"gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPropertyMask": "0x03",
                 "gUefiCpuPkgTokenSpaceGuid.PcdCpuSmmRestrictedMemoryAccess": "FALSE",
                 "gEfiMdePkgTokenSpaceGuid.PcdDebugPropertyMask": "0x2F"}
        cases = [
            ("as set, everywhere", "0x2F (47)", asked, None),
            # A module-scoped value the command line did not reach.
            ("a module's own value", "0xFF (255)", asked, "0xFF in 1 of 2"),
            ("a PCD the report lacks", "0x2F (47)",
             dict(asked, **{"gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPoolType": "0x18"}), "no gEfiMdeModule"),
            ("another value asked", "0x2F (47)",
             dict(asked, **{"gUefiCpuPkgTokenSpaceGuid.PcdCpuSmmRestrictedMemoryAccess": "TRUE"}), "as 0 in"),
        ]
        for what, mask, pcds, fault in cases:
            with self.subTest(what):
                report = PCD_REPORT.format(mask=mask)
                if fault is None:
                    self.assertIn("3 PCD(s)", packagecheck.check_report_pcds(report, pcds))
                else:
                    with self.assertRaises(packagecheck.CheckError) as caught:
                        packagecheck.check_report_pcds(report, pcds)
                    self.assertIn(fault, str(caught.exception))


class ReadmeAgainstBuild(unittest.TestCase):
    """The package README's lines held to the DSC and FDF copies and the
    command of a build, each kind of drift planted once."""

    def setUp(self):
        self.driver = edk2package.Module(MANIFEST["name"], MANIFEST["file_guid"], "DXE_DRIVER", "1.0",
                                         ffs.parse_depex(MANIFEST["depex"]), MANIFEST["depex"],
                                         "FeatureSyncPkg", MANIFEST["package"]["guid"], "1.0")
        self.standin = edk2package.Module("PlatformStandIn", tables.FACTS["PLATFORM_STANDIN_FILE_GUID"],
                                          "DXE_DRIVER", "1.0", ffs.parse_depex("BEFORE " + MANIFEST["file_guid"] + " END"),
                                          "BEFORE " + MANIFEST["file_guid"] + " END", "PlatformStandInPkg",
                                          "DD331119-4FE6-40F6-8DFB-1B7C1B970CBE", "1.0")
        self.policy = edk2package.Module(FURTHER["name"], FURTHER["file_guid"], "DXE_DRIVER", "1.0",
                                         ffs.parse_depex(FURTHER["depex"]), FURTHER["depex"], "FeatureSyncPkg",
                                         MANIFEST["package"]["guid"], "1.0")
        self.readme = edk2package.readme_text(self.driver, [self.policy])

    def ahead(self, flavour):
        return [self.policy] if flavour.ahead else []

    def build(self, flavour, modules=None):
        """(DSC copy, FDF copy, command) as build-platform.py makes and runs them."""
        modules = modules or self.ahead(flavour) + [self.standin, self.driver]
        return (platformedits.edited_dsc(DSC, "\r\n", flavour, modules),
                platformedits.edited_fdf(FDF, "\r\n", flavour, modules),
                " ".join(platformedits.build_command(flavour, 8, "/work/build-report.txt")))

    def check(self, readme, dsc, fdf, command, flavour, ahead=None):
        return packagecheck.check_readme_against_build(readme, dsc, fdf, command, flavour, self.driver,
                                                       self.ahead(flavour) if ahead is None else ahead)

    def test_every_flavour_as_built(self):
        for name, flavour in platformedits.FLAVOURS.items():
            with self.subTest(name):
                self.assertIn(f"its {name} command is the one the build ran", self.check(self.readme, *self.build(flavour), flavour))

    def test_policy_flavour_drift_is_refused(self):
        """The flavour that lists the policy module: its lines missing from
        the README, or the module missing or out of place in a copy."""
        policy = platformedits.FLAVOURS["strict-policy"]
        dsc, fdf, command = self.build(policy)
        late = self.build(policy, [self.standin, self.policy, self.driver])
        cases = [
            ("the README without the module's lines", edk2package.readme_text(self.driver), dsc, fdf,
             "does not show FeatureSyncVariablePolicyDxe's components section", None),
            ("the module left out of both copies", self.readme, *self.build(policy, [self.standin, self.driver])[:2],
             "does not list FeatureSyncPkg/FeatureSyncVariablePolicyDxe", None),
            ("the module after the stand-in in the DSC", self.readme, late[0], fdf, "as its module 1", None),
            ("the module after the stand-in in the FDF", self.readme, dsc, late[1],
             "ahead of the stand-in and the driver", None),
            ("the check not told of the module", self.readme, dsc, fdf, "the check was given []", []),
        ]
        for what, readme, dsc_copy, fdf_copy, fault, ahead in cases:
            with self.subTest(what):
                with self.assertRaises(packagecheck.CheckError) as caught:
                    self.check(readme, dsc_copy, fdf_copy, command, policy, ahead)
                self.assertIn(fault, str(caught.exception))

    def test_drift_is_refused(self):
        strict = platformedits.FLAVOURS["strict"]
        dsc, fdf, command = self.build(strict)
        other = platformedits.FLAVOURS["strict-smm"]
        inf = self.driver.inf_path
        cases = [
            ("the README names another path", self.readme.replace(f"  {inf}", "  FeatureSyncPkg/Other.inf"),
             dsc, fdf, command, "does not show the DSC's components section"),
            ("the driver left out of the DSC", self.readme, self.build(strict, [self.standin])[0], fdf, command,
             "does not end with"),
            ("the library lines not in the DSC", self.readme, self.build(other)[0], fdf, command, "[LibraryClasses]"),
            ("the FDF line after the volume", self.readme, dsc,
             fdf.replace("INF  " + inf + "\r\n", "").replace("[FV.FVMAIN_COMPACT]", "[FV.FVMAIN_COMPACT]\r\nINF  " + inf),
             command, "does not end with INF"),
            ("no rule at the end", self.readme, dsc, fdf[:fdf.index("[Rule.Common.DXE_DRIVER.BINARY]")], command,
             "does not end with the README's rule"),
            ("a flag the README does not give", self.readme, dsc, fdf, command + " -DTPM2_ENABLE=TRUE", "the build ran"),
            ("a PCD value the README does not give", self.readme, dsc, fdf,
             command.replace("PcdHeapGuardPoolType=0x18", "PcdHeapGuardPoolType=0x10"), "the build ran"),
        ]
        for what, readme, dsc_copy, fdf_copy, ran, fault in cases:
            with self.subTest(what):
                with self.assertRaises(packagecheck.CheckError) as caught:
                    self.check(readme, dsc_copy, fdf_copy, ran, strict)
                self.assertIn(fault, str(caught.exception))


class UnpackRelease(unittest.TestCase):
    """unpack-release.py on archives made here by hand: a good one, and one
    of each kind it must refuse, leaving nothing behind."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="test_edk2.")
        self.addCleanup(lambda: __import__("shutil").rmtree(self.scratch))
        self.into = os.path.join(self.scratch, "unpacked")

    def archive(self, members):
        """A .tar.gz of members, (name, bytes), or (name, None) for a symbolic link."""
        import io
        import tarfile
        path = os.path.join(self.scratch, "Pkg-1.1.tar.gz")
        with tarfile.open(path, "w:gz") as tar:
            for name, data in members:
                info = tarfile.TarInfo(name)
                if data is None:
                    info.type, info.linkname = tarfile.SYMTYPE, "/etc/passwd"
                    tar.addfile(info)
                else:
                    info.size = len(data)
                    tar.addfile(info, io.BytesIO(data))
        return path

    def run_unpack(self, path):
        import subprocess
        import sys
        return subprocess.run([sys.executable, os.path.join(HERE, "unpack-release.py"), path, "--into", self.into],
                              capture_output=True, text=True)

    @staticmethod
    def sums(files):
        import hashlib
        return "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files).encode()

    def test_a_good_release_is_unpacked_and_stamped(self):
        files = [("a.txt", b"one"), ("ffs/b.ffs", b"two")]
        path = self.archive([(f"Pkg-1.1/{name}", data) for name, data in files]
                            + [("Pkg-1.1/SHA256SUMS", self.sums(files))])
        done = self.run_unpack(path)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.into, "Pkg-1.1", "ffs", "b.ffs"), "rb") as source:
            self.assertEqual(source.read(), b"two")
        self.assertEqual(sorted(os.listdir(self.into)), ["Pkg-1.1", "Pkg-1.1.checked"])

    def test_releases_it_refuses(self):
        files = [("a.txt", b"one"), ("b.txt", b"two")]
        good = [("Pkg-1.1/SHA256SUMS", self.sums(files))]
        cases = [
            ("a file changed after its sum", [("Pkg-1.1/a.txt", b"One"), ("Pkg-1.1/b.txt", b"two")] + good,
             "sha256sum --check"),
            ("a file its sums do not list", [("Pkg-1.1/a.txt", b"one"), ("Pkg-1.1/b.txt", b"two"),
                                             ("Pkg-1.1/c.txt", b"three")] + good, "does not list ['c.txt']"),
            ("no sums", [("Pkg-1.1/a.txt", b"one")], "no SHA256SUMS"),
            ("two top folders", [("Pkg-1.1/a.txt", b"one"), ("Other/b.txt", b"two")] + good, "2 top folders"),
            ("a link", [("Pkg-1.1/a.txt", b"one"), ("Pkg-1.1/b.txt", None)] + good, "not a plain file"),
            ("a path out of the folder", [("Pkg-1.1/a.txt", b"one"), ("Pkg-1.1/../b.txt", b"two")] + good,
             "not a plain file"),
        ]
        for what, members, words in cases:
            with self.subTest(what):
                done = self.run_unpack(self.archive(members))
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(words, done.stderr)
                self.assertEqual(os.listdir(self.into) if os.path.isdir(self.into) else [], [])


if __name__ == "__main__":
    unittest.main()
