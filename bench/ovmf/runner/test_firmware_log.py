#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""firmware_log over excerpts of real runs of the strict (DEBUG) image: a
clean boot, the ASSERT of the unpatched variable-store check at a second
boot, and the planted pool overrun and null read of GuardProbe."""
import unittest

import treepath  # noqa: F401  (the tree on the import path)
from bench.ovmf.runner import firmware_log, machine
from bench.tables import tables

DRIVER = machine.driver_guid()
STANDIN = tables.FACTS["PLATFORM_STANDIN_FILE_GUID"]

# Debug console, a clean boot: the stand-in's report lines interleaved with
# the DXE core's dispatch; words like "Null" and "failed" that are no fault.
CLEAN_BOOT = f"""\
Loading driver at 0x0001E1EC000 EntryPoint=0x0001E1ED211 NullMemoryTestDxe.efi
Loading driver {STANDIN}
InstallProtocolInterface: 5B1B31A1-9562-11D2-8E3F-00A0C969723B 1DB0AEA0
ConvertPages: failed to find range 140000000 - 140007FFF
Loading driver at 0x0001DAC0000 EntryPoint=0x0001DAC1000 
FSR 1 standin 1
FSR 1 setup_start_size 1609
Loading driver {DRIVER}
InstallProtocolInterface: 5B1B31A1-9562-11D2-8E3F-00A0C969723B 1DAD0EA0
[Bds] Expand PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0) -> <null string>
"""

# Debug console, the second boot of the unpatched DEBUG image.
UNPATCHED_SECOND_BOOT = """\
Reserved variable store memory: 0x1FEF4000; size: 528kb
NvVarStore Variable header State was invalid.
ASSERT /tmp/edk2-dev/edk2/edk2-2022.11-6+deb12u2/OvmfPkg/Library/PlatformInitLib/Platform.c(807): ((BOOLEAN)(0==1))
"""

# Serial console, GuardProbe "pool": the write one byte past 24 bytes of
# EfiBootServicesData pool at 0x1CA4AFE8 hits the tail guard page.
POOL_OVERRUN = """\
\x1b[2J\x1b[01;01HBdsDxe: starting Boot0002 "UEFI QEMU HARDDISK QM00001 " from PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)
!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000000 !!!!
ExceptionData - 0000000000000002  I:0 R:0 U:0 W:1 P:0 PK:0 SS:0 SGX:0
RIP  - 000000001CA4D663, CS  - 0000000000000038, RFLAGS - 0000000000000246
RAX  - 000000001CA4AFE8, RCX - 000000001CA4D908, RDX - 000000001CA40402
CR0  - 0000000080010033, CR2 - 000000001CA4B000, CR3 - 000000001F801000
CR4  - 0000000000000668, CR8 - 0000000000000000
FXSAVE_STATE - 000000001FE875F0
!!!! Find image based on IP(0x1CA4D663) (No PDB)  (ImageBase=000000001CA4C000, EntryPoint=000000001CA4D59C) !!!!
"""

# Serial console, GuardProbe "null": a read of address 0.
NULL_READ = """\
!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000000 !!!!
ExceptionData - 0000000000000000  I:0 R:0 U:0 W:0 P:0 PK:0 SS:0 SGX:0
RIP  - 000000001CA4D6AE, CS  - 0000000000000038, RFLAGS - 0000000000000246
RAX  - 0000000000000000, RCX - 000000001CA4D908, RDX - 000000001CA40402
CR0  - 0000000080010033, CR2 - 0000000000000000, CR3 - 000000001F801000
!!!! Find image based on IP(0x1CA4D6AE) (No PDB)  (ImageBase=000000001CA4C000, EntryPoint=000000001CA4D59C) !!!!
"""


class Problems(unittest.TestCase):
    CASES = [
        ("clean boot", CLEAN_BOOT, []),
        ("unpatched second boot", UNPATCHED_SECOND_BOOT,
         ["ASSERT at OvmfPkg/Library/PlatformInitLib/Platform.c(807): ((BOOLEAN)(0==1))"]),
        ("pool overrun", POOL_OVERRUN,
         ["CPU exception 0E (#PF - Page-Fault) at RIP 0x1CA4D663 in the image at 0x1CA4C000: write at "
          "0x1CA4B000, a page not present (a Heap Guard guard page, or unmapped)"]),
        ("null read", NULL_READ,
         ["CPU exception 0E (#PF - Page-Fault) at RIP 0x1CA4D6AE in the image at 0x1CA4C000: read at "
          "0x0, in page 0 (null-pointer detection)"]),
        # A run hands both consoles over, debug console first: each fault once, in order.
        ("both consoles", CLEAN_BOOT + UNPATCHED_SECOND_BOOT + POOL_OVERRUN + NULL_READ,
         ["ASSERT at OvmfPkg/Library/PlatformInitLib/Platform.c(807): ((BOOLEAN)(0==1))",
          "CPU exception 0E (#PF - Page-Fault) at RIP 0x1CA4D663 in the image at 0x1CA4C000: write at "
          "0x1CA4B000, a page not present (a Heap Guard guard page, or unmapped)",
          "CPU exception 0E (#PF - Page-Fault) at RIP 0x1CA4D6AE in the image at 0x1CA4C000: read at "
          "0x0, in page 0 (null-pointer detection)"]),
        # Cut short after the exception line: the fault still counts.
        ("dump cut short", NULL_READ.splitlines()[0] + "\n",
         ["CPU exception 0E (#PF - Page-Fault)"]),
    ]

    def test_cases(self):
        for name, text, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(firmware_log.problems(text), expected)

    def test_crlf_text(self):
        # Read without newline translation, the serial log keeps its CRs.
        self.assertEqual(firmware_log.problems(NULL_READ.replace("\n", "\r\n")),
                         firmware_log.problems(NULL_READ))


class LoadingDriver(unittest.TestCase):
    CASES = [
        ("the driver", CLEAN_BOOT, DRIVER, f"Loading driver {DRIVER}"),
        ("the stand-in", CLEAN_BOOT, STANDIN, f"Loading driver {STANDIN}"),
        ("lower-case GUID asked", CLEAN_BOOT, DRIVER.lower(), f"Loading driver {DRIVER}"),
        # The image line ("Loading driver at ...") is not the dispatch line.
        ("never dispatched", CLEAN_BOOT.replace(f"Loading driver {DRIVER}\n", ""), DRIVER, None),
        ("a GUID inside another line", f"InstallProtocolInterface: {DRIVER} 1DAD0EA0\n", DRIVER, None),
        ("no log", "", DRIVER, None),
    ]

    def test_cases(self):
        for name, text, guid, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(firmware_log.loading_driver_line(text, guid), expected)


if __name__ == "__main__":
    unittest.main()
