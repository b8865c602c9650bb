# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What a platform's EDK II build needs to take a binary module package in,
as OVMF from Debian's source needs it, kept once: the lines added to the
DSC and the FDF, the FDF rule for binary DXE drivers, the library classes
one set of flags leaves unmapped, and the flavours the project builds (DSC,
target, -D flags, PCD values, the build command).

build-platform.py edits its copies of OVMF's DSC and FDF with these
functions, and the package's README (edk2package.py) shows the integrator
the very lines they add, so the README says what the build does.
"""
import re
from dataclasses import dataclass, field

TOOLCHAIN = "GCC5"
# The folder of the platform's DSC and FDF copies, beside the packages.
PLATFORM_PACKAGE = "FeatureSyncOvmfPkg"
DXE_VOLUME_SECTION = "[FV.DXEFV]"
COMPONENTS_SECTION = "[Components.X64]"

# GenFds's rule for binary DXE drivers; OVMF's FDF has one only for UEFI
# drivers, and that one adds a VERSION section.
RULE_NAME = "Rule.Common.DXE_DRIVER.BINARY"
RULE = f"""[{RULE_NAME}]
  FILE DRIVER = $(NAMED_GUID) {{
    DXE_DEPEX DXE_DEPEX Optional      |.depex
    PE32      PE32                    |.efi
    UI        STRING="$(MODULE_NAME)" Optional
  }}
"""

# Debian's flags for OVMF_CODE_4M.fd (debian/rules, OVMF_4M_FLAGS).
DEBIAN_4M_FLAGS = ["NETWORK_HTTP_BOOT_ENABLE=TRUE", "NETWORK_IP6_ENABLE=TRUE", "NETWORK_TLS_ENABLE",
                   "SECURE_BOOT_ENABLE=TRUE", "TPM2_ENABLE=TRUE", "FD_SIZE_4MB"]
# The strict image leaves out what no run of the driver uses and what takes
# most of the build: the network stack, and Secure Boot, whose
# authenticated variables and image verification are what link OpenSSL (a
# third of the compiles). The variable store keeps its authenticated format.
STRICT_FLAGS = ["FD_SIZE_4MB", "NETWORK_ENABLE=FALSE", "SECURE_BOOT_ENABLE=FALSE"]
# The strict image with the variable store behind SMM, as real platforms
# keep it: the SMM variable driver owns the flash (which QEMU then lets only
# SMM write) and checks the authenticated variables, so Secure Boot is built.
STRICT_SMM_FLAGS = ["FD_SIZE_4MB", "NETWORK_ENABLE=FALSE", "SECURE_BOOT_ENABLE=TRUE", "SMM_REQUIRE=TRUE"]
# The strict image with measured boot: the TPM 2.0 stack (Tcg2Pei, Tcg2Dxe),
# as Debian's images have it, and MEASURED_MODULES.
STRICT_MEASURED_FLAGS = STRICT_FLAGS + ["TPM2_ENABLE=TRUE"]
# EDK II's driver that measures the SMBIOS table into PCR1 at the first
# ready-to-boot; OVMF's DSC and FDF do not list it, Debian's images lack it.
SMBIOS_MEASUREMENT = "MdeModulePkg/Universal/SmbiosMeasurementDxe/SmbiosMeasurementDxe.inf"
# With Heap Guard on boot-services pools a DEBUG build with TPM2_ENABLE
# stops at Tcg2ConfigDxe's first read of its HII PCDs: PcdDxe reads the
# TCG2_VERSION variable into a pool while it holds its database lock, the
# guarded pool's page attributes go through CpuDxe, which reads a dynamic
# PCD, and PcdDxe ASSERTs in EfiAcquireLock (UefiLib.c, Lock->Lock ==
# EfiLockReleased). So the measured DSC gives OvmfTpmPcdsHii.dsc.inc's two
# PCDs as plain dynamic ones with the same defaults; TCG2_VERSION's
# setup page then no longer sets them, which no run uses.
TPM_HII_PCDS_INCLUDE = "!include OvmfPkg/OvmfTpmPcdsHii.dsc.inc"
TPM_DYNAMIC_PCDS = ['gEfiSecurityPkgTokenSpaceGuid.PcdTcgPhysicalPresenceInterfaceVer|"1.3"',
                    "gEfiSecurityPkgTokenSpaceGuid.PcdTpm2AcpiTableRev|3"]

# Debian's patch that disables the UEFI Shell under Secure Boot makes the
# Shell ask SecureBootVariableLib whether it is on, and OvmfPkgX64.dsc maps
# that library (and PlatformPKProtectionLib, which it needs) only when
# Secure Boot is built: without these lines a build with
# SECURE_BOOT_ENABLE=FALSE stops at "Instance of library class
# [SecureBootVariableLib] is not found ... Shell.inf". Neither needs crypto.
SHELL_LIBRARIES = [
    "SecureBootVariableLib|SecurityPkg/Library/SecureBootVariableLib/SecureBootVariableLib.inf",
    "PlatformPKProtectionLib|SecurityPkg/Library/PlatformPKProtectionLibVarPolicy/PlatformPKProtectionLibVarPolicy.inf",
]

DEBUG_PCDS = [
    # MdePkg.dec: BIT0 ASSERT, BIT1 DEBUG print, BIT2 DEBUG_CODE, BIT3 clear
    # freed memory, BIT5 dead loop on ASSERT. BIT4 (breakpoint) stays clear:
    # DebugAssert() tests it first, and an int3 with no debugger attached
    # ends in the exception handler instead of a hang after the ASSERT line.
    "gEfiMdePkgTokenSpaceGuid.PcdDebugPropertyMask=0x2F",
]
STRICT_PCDS = DEBUG_PCDS + [
    # MdeModulePkg.dec: BIT0 UEFI page guard, BIT1 UEFI pool guard; BIT7
    # clear puts each guarded pool's end against its tail guard page.
    "gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPropertyMask=0x03",
    # Memory types EfiBootServicesCode (bit 3) and EfiBootServicesData
    # (bit 4): the driver's pool and pages, and the boot services' own.
    "gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPageType=0x18",
    "gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPoolType=0x18",
    # BIT0: page 0 not present from DXE on, for the whole of boot services.
    "gEfiMdeModulePkgTokenSpaceGuid.PcdNullPointerDetectionPropertyMask=0x01",
]
STRICT_SMM_PCDS = DEBUG_PCDS + [
    # BIT0, BIT1 the UEFI page and pool guards as above; BIT2 SMM page
    # guard. BIT3, the SMM pool guard, stays clear: with it this release's
    # SMM core halts itself at the end of DXE, before any driver's variable
    # write (a page fault on a guard page in PiSmmCore, publishing its
    # memory attributes table). BIT4, the freed-memory guard, excludes the
    # UEFI ones.
    "gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPropertyMask=0x07",
    # One pair of type masks serves both cores. The DXE core guards the
    # types as above (bits 3, 4); the SMM core looks only at the two types
    # SMRAM is handed out as, EfiRuntimeServicesCode (bit 5: SMM images)
    # and EfiRuntimeServicesData (bit 6: SMM pools and pages, the variable
    # driver's buffers among them), which DXE then guards too.
    "gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPageType=0x78",
    "gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPoolType=0x78",
    # BIT0 page 0 not present in DXE, BIT1 in SMM's page tables too.
    "gEfiMdeModulePkgTokenSpaceGuid.PcdNullPointerDetectionPropertyMask=0x03",
    # The SMM guard pages are marked in SMM's page tables, which this PCD
    # (TRUE by default) builds read-only once: PiSmmCpuDxeSmm ASSERTs
    # that the two are not on together (UefiCpuPkg.dec).
    "gUefiCpuPkgTokenSpaceGuid.PcdCpuSmmRestrictedMemoryAccess=FALSE",
]


@dataclass
class Flavour:
    name: str
    dsc: str  # in OvmfPkg, without extension; the FDF has the same name
    archs: list
    target: str
    flags: list
    pcds: list = field(default_factory=list)
    libraries: list = field(default_factory=list)  # library class mappings added to the DSC
    code: str = "OVMF_CODE.fd"
    vars: str = "OVMF_VARS.fd"
    summary: str = ""
    # Further modules of the driver's package (by name) the DSC and the DXE
    # volume list ahead of the stand-in and the driver.
    ahead: list = field(default_factory=list)
    # EDK II's own modules (INF paths in the tree) the DSC and the DXE volume
    # add, in a section of their own ahead of the package's.
    platform_modules: list = field(default_factory=list)
    # A second code image built from the same workspace with the FDF's
    # package lines left out (no stand-in, no driver), or None.
    bare_code: str = None
    # The TPM's HII PCDs as plain dynamic ones (TPM_DYNAMIC_PCDS).
    tpm_pcds_dynamic: bool = False

    def flag(self, name):
        """The value the flavour's -D flags give name (TRUE for a bare flag), or None."""
        for flag in self.flags:
            key, _, value = flag.partition("=")
            if key == name:
                return value or "TRUE"
        return None

    @property
    def runs_nv_store_check(self):
        """Whether PEI runs PlatformInitLib's check of the variable store: it
        is compiled only with Secure Boot (OvmfPkg/PlatformPei/Platform.c,
        SECURE_BOOT_FEATURE_ENABLED), and called only without SMM, when PEI
        reserves the RAM copy of the store that the check guards."""
        return self.flag("SECURE_BOOT_ENABLE") == "TRUE" and self.flag("SMM_REQUIRE") != "TRUE"

    @property
    def needs_nv_store_patch(self):
        """Whether the flavour hangs at its second boot without
        PlatformInitLib-NvVarStore-state.patch: when it runs the check, and
        the failed check ends in an ASSERT, as it does in DEBUG only."""
        return self.runs_nv_store_check and self.target == "DEBUG"


FLAVOURS = {
    "release": Flavour("release", "OvmfPkgIa32X64", ["IA32", "X64"], "RELEASE", DEBIAN_4M_FLAGS,
                       summary="the integrator's worked example: Debian's own 4 MB build"),
    "strict": Flavour("strict", "OvmfPkgX64", ["X64"], "DEBUG", STRICT_FLAGS, STRICT_PCDS, SHELL_LIBRARIES,
                      "OVMF_CODE.strict.fd", "OVMF_VARS.strict.fd",
                      summary="DEBUG, ASSERTs fatal, Heap Guard and null-pointer detection"),
    "strict-smm": Flavour("strict-smm", "OvmfPkgX64", ["X64"], "DEBUG", STRICT_SMM_FLAGS, STRICT_SMM_PCDS, [],
                          "OVMF_CODE.strict-smm.fd", "OVMF_VARS.strict-smm.fd",
                          summary="the strict build with the variables behind SMM and Secure Boot "
                          "built, Heap Guard and null-pointer detection in SMM too"),
    # The policy module first, as the spliced policy image has it: a platform
    # lists its policies ahead of its drivers; the variable driver enforces
    # them only from end of DXE on, so the order changes nothing there.
    "strict-policy": Flavour("strict-policy", "OvmfPkgX64", ["X64"], "DEBUG", STRICT_FLAGS, STRICT_PCDS,
                             SHELL_LIBRARIES, "OVMF_CODE.strict-policy.fd", "OVMF_VARS.strict-policy.fd",
                             summary="the strict build with the package's variable policy module ahead of "
                             "the stand-in and the driver",
                             ahead=["FeatureSyncVariablePolicyDxe"]),
    # Measured boot as an integrator with a TPM has it. The image without
    # the package's modules is the same platform with no driver, to compare
    # PCR1 with.
    "strict-measured": Flavour("strict-measured", "OvmfPkgX64", ["X64"], "DEBUG", STRICT_MEASURED_FLAGS,
                               STRICT_PCDS, SHELL_LIBRARIES, "OVMF_CODE.strict-measured.fd",
                               "OVMF_VARS.strict-measured.fd",
                               summary="the strict build with the TPM 2.0 stack and EDK II's SMBIOS "
                               "measurement driver (SmbiosMeasurementDxe)",
                               platform_modules=[SMBIOS_MEASUREMENT],
                               bare_code="OVMF_CODE.strict-measured-bare.fd", tpm_pcds_dynamic=True),
}
BARE_FDF_SUFFIX = ".bare"  # the bare image's FDF copy: <dsc>.bare.fdf


class EditError(Exception):
    """The platform's DSC or FDF is not shaped as the edits expect."""


def pcd_values(flavour):
    """{PCD name: value} of the flavour's PCDs."""
    return dict(pcd.split("=", 1) for pcd in flavour.pcds)


def build_command(flavour, jobs=None, report=None, bare=False):
    """EDK II's build command for the flavour's DSC copy; the report with
    its PCD, DEPEX and FLASH sections when a report path is given; with
    bare, the bare image's FDF in place of the DSC's."""
    command = ["build", "-t", TOOLCHAIN, "-b", flavour.target]
    if jobs is not None:
        command += ["-n", str(jobs)]
    command += ["-p", f"{PLATFORM_PACKAGE}/{flavour.dsc}.dsc"]
    if bare:
        command += ["-f", f"{PLATFORM_PACKAGE}/{flavour.dsc}{BARE_FDF_SUFFIX}.fdf"]
    if report is not None:
        command += ["-y", report, "-Y", "PCD", "-Y", "DEPEX", "-Y", "FLASH"]
    for arch in flavour.archs:
        command += ["-a", arch]
    for flag in flavour.flags:
        command.append(f"-D{flag}")
    for pcd in flavour.pcds:
        command += ["--pcd", pcd]
    return command


# The lines added, for the build's copies and the integrator's README alike.


def library_lines(flavour):
    """The [LibraryClasses] section the flavour adds to the DSC, or no lines."""
    if not flavour.libraries:
        return []
    return ["[LibraryClasses]"] + [f"  {mapping}" for mapping in flavour.libraries]


def tpm_pcd_lines(flavour):
    """The DSC section that gives the TPM's HII PCDs as dynamic ones, or no lines."""
    if not flavour.tpm_pcds_dynamic:
        return []
    return ["[PcdsDynamicDefault]"] + [f"  {pcd}" for pcd in TPM_DYNAMIC_PCDS]


def component_lines(modules):
    """The DSC section that lists the modules: a new [Components.X64], which
    works in an X64-only DSC (OvmfPkgX64.dsc has only [Components]) as in a
    multi-arch one."""
    return [COMPONENTS_SECTION] + [f"  {module.inf_path}" for module in modules]


def volume_lines(modules):
    """The FDF lines that put the modules in the DXE volume, in order."""
    return [f"INF  {module.inf_path}" for module in modules]


def module_names(modules):
    return ", ".join(module.name for module in modules)


def platform_module_name(inf_path):
    return inf_path.rsplit("/", 1)[-1].rsplit(".", 1)[0]


def platform_component_lines(flavour):
    """The DSC section of EDK II's own modules the flavour adds, or no lines."""
    if not flavour.platform_modules:
        return []
    return ["", "#", "# EDK II's modules this flavour adds: "
            f"{', '.join(platform_module_name(inf) for inf in flavour.platform_modules)}.", "#",
            COMPONENTS_SECTION] + [f"  {inf}" for inf in flavour.platform_modules]


def platform_volume_lines(flavour):
    """The FDF lines of EDK II's own modules the flavour adds, or no lines."""
    if not flavour.platform_modules:
        return []
    return ["", "#", "# EDK II's modules this flavour adds.", "#"] + [
        f"INF  {inf}" for inf in flavour.platform_modules]


def rule_lines():
    return RULE.rstrip("\n").split("\n")


def edited_dsc(text, eol, flavour, modules):
    """The DSC with its FDF pointing at the copy, the flavour's PCD values
    wherever the DSC sets those PCDs, its library mappings, and the modules
    appended as a section of X64 components of their own."""
    text, count = re.subn(r"(FLASH_DEFINITION\s*=\s*)OvmfPkg/", rf"\g<1>{PLATFORM_PACKAGE}/", text)
    if count != 1:
        raise EditError(f"{flavour.dsc}.dsc: {count} FLASH_DEFINITION lines, expected one")
    # A value the command line gives a PCD holds everywhere: --pcd does not
    # reach module-scoped values (the UEFI Shell's PcdDebugPropertyMask|0xFF,
    # which would make its ASSERTs breakpoints).
    for name, value in pcd_values(flavour).items():
        text = re.sub(rf"(\b{re.escape(name)}\s*\|\s*)[^|\s]+", lambda match: match.group(1) + value, text)
    if flavour.tpm_pcds_dynamic:
        text, count = re.subn(rf"^([ \t]*){re.escape(TPM_HII_PCDS_INCLUDE)}[ \t]*(?=\r?$)",
                              rf"\g<1># {TPM_HII_PCDS_INCLUDE} (as dynamic PCDs below)", text, flags=re.M)
        if count != 1:
            raise EditError(f"{flavour.dsc}.dsc: {count} lines {TPM_HII_PCDS_INCLUDE}, expected one")
    lines = []
    if flavour.libraries:
        lines += ["", "#", "# Library classes this flavour's flags leave unmapped.", "#"] + library_lines(flavour)
    if flavour.tpm_pcds_dynamic:
        lines += ["", "#", "# The TPM's HII PCDs as dynamic ones: PcdDxe's HII read ASSERTs under Heap Guard.",
                  "#"] + tpm_pcd_lines(flavour)
    lines += platform_component_lines(flavour)
    lines += ["", "#", f"# The project's binary modules: {module_names(modules)}.",
              "#"] + component_lines(modules) + [""]
    return text.rstrip() + eol + eol.join(lines)


def edited_fdf(text, eol, flavour, modules):
    """The FDF with package-relative includes, the flavour's EDK II modules
    and then the modules (none for the bare image) at the end of the DXE
    volume (after its last file, before the comment banner of the next
    section), and the binary DXE driver rule at the end."""
    # Line ends stay as they are: the pattern stops short of them.
    text = re.sub(r"^(!include[ \t]+)([^/\s]+)(?=[ \t]*\r?$)", r"\g<1>OvmfPkg/\g<2>", text, flags=re.M)
    lines = text.split(eol)
    starts = [index for index, line in enumerate(lines) if line.strip().upper() == DXE_VOLUME_SECTION]
    if len(starts) != 1:
        raise EditError(f"{flavour.dsc}.fdf: {len(starts)} {DXE_VOLUME_SECTION} sections, expected one")
    end = next((index for index in range(starts[0] + 1, len(lines)) if lines[index].startswith("[")),
               len(lines))
    # Back over the comment banner that introduces the next section.
    while end > starts[0] + 1 and (not lines[end - 1].strip() or lines[end - 1].lstrip().startswith("#")):
        end -= 1
    added = platform_volume_lines(flavour)
    if modules:
        added += ["", "#", f"# The project's binary modules, in this order: {module_names(modules)}.",
                  "#"] + volume_lines(modules)
    lines[end:end] = added
    text = eol.join(lines)
    if f"[{RULE_NAME}]".upper() in text.upper():
        raise EditError(f"{flavour.dsc}.fdf has its own [{RULE_NAME}] now; check it "
                        "packs DXE_DEPEX, PE32 and UI only, then drop the one added here")
    return text.rstrip() + eol + eol + RULE.replace("\n", eol)
