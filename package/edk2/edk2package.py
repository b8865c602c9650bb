# SPDX-License-Identifier: BSD-2-Clause-Patent
"""An EFI image shipped as an EDK II binary module: a package (DEC) holding
the module's INF, whose [Binaries.X64] list the PE32 image and the DXE
dependency expression as its raw bytes (and so for each further module of
the package); and the lines an integrator adds to a platform's DSC and FDF,
with the FDF rule GenFds packs it by.

The rule makes the file the project's own FFS packer writes: sections
DXE_DEPEX, PE32 and USER_INTERFACE in that order, no VERSION section.
"""
import json
import os
import re
from dataclasses import dataclass

from package.edk2 import platformedits
from package.ffs import ffs

HERE = os.path.dirname(os.path.abspath(__file__))
# The tree's licence, whose copyright line and SPDX identifier every written file carries.
LICENCE = os.path.join(HERE, "..", "..", "LICENSE")
SPDX = re.compile(r"^SPDX-License-Identifier:\s*(\S+)\s*$", re.M)

INF_VERSION = "0x00010005"
# The module types this writer packs, with the FFS file type each becomes.
MODULE_FILE_TYPES = {"DXE_DRIVER": "DRIVER"}
NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
VERSION = re.compile(r"^[0-9]+\.[0-9]+$")


class PackageError(Exception):
    """A manifest fact the package cannot be written from."""


@dataclass
class Module:
    """The facts of one binary module and of the package that holds it."""
    name: str
    file_guid: str
    module_type: str
    version: str
    depex: list  # parsed, as ffs.parse_depex gives it
    depex_text: str
    package_name: str
    package_guid: str
    package_version: str
    comment: str = ""
    summary: str = ""  # what the module does, for a further module's lines in the README

    def __post_init__(self):
        for what, value in (("name", self.name), ("package name", self.package_name)):
            if not NAME.match(value or ""):
                raise PackageError(f"{what} {value!r} is not an EDK II identifier")
        for what, value in (("version", self.version), ("package version", self.package_version)):
            if not VERSION.match(value or ""):
                raise PackageError(f"{what} {value!r} is not MAJOR.MINOR")
        if self.module_type not in MODULE_FILE_TYPES:
            raise PackageError(f"module type {self.module_type!r}: only "
                               f"{', '.join(MODULE_FILE_TYPES)} is written")
        try:
            self.file_guid = ffs.guid_text(ffs.guid_bytes(self.file_guid))
            self.package_guid = ffs.guid_text(ffs.guid_bytes(self.package_guid))
        except ffs.FormatError as error:
            raise PackageError(str(error)) from None

    @classmethod
    def from_manifest(cls, path, package_of=None):
        """The module the project's manifest describes; every fact from it. A
        manifest whose package is only a name ships in the package of the
        module package_of, whose manifest gives that package's facts, its
        version among them: such a manifest carries no version of its own."""
        with open(path) as source:
            manifest = json.load(source)
        try:
            package = manifest["package"]
            version = manifest.get("version")
            if isinstance(package, str):
                if package_of is None or package != package_of.package_name:
                    raise PackageError(f"{path}: its package {package!r} is not described by the package's "
                                       "first module" + (f" ({package_of.package_name})" if package_of else ""))
                if version is not None:
                    raise PackageError(f"{path}: a module shipped in {package}, which another manifest "
                                       "describes, takes that package's version; it gives none of its own")
                package = {"name": package_of.package_name, "guid": package_of.package_guid,
                           "version": package_of.package_version}
                version = package["version"]
            elif version is None:
                raise KeyError("version")
            return cls(manifest["name"], manifest["file_guid"], manifest["module_type"],
                       version, ffs.parse_depex(manifest["depex"]), manifest["depex"],
                       package["name"], package["guid"], package["version"],
                       manifest.get("depex_comment", ""), manifest.get("summary", ""))
        except KeyError as error:
            raise PackageError(f"{path}: no {error} in the manifest") from None
        except ffs.FormatError as error:
            raise PackageError(f"{path}: {error}") from None

    @property
    def file_type(self):
        return MODULE_FILE_TYPES[self.module_type]

    @property
    def inf_path(self):
        """The INF's path as a DSC and an FDF name it (from the package path)."""
        return f"{self.package_name}/{self.name}/{self.name}.inf"

    @property
    def dsc_line(self):
        return f"  {self.inf_path}"

    @property
    def fdf_line(self):
        return f"INF  {self.inf_path}"


def licence_lines():
    """[the copyright line, the SPDX-License-Identifier line] of the tree's
    LICENSE (its first line, and its identifier's)."""
    with open(LICENCE) as source:
        text = source.read()
    identifier = SPDX.search(text)
    if not text.startswith("Copyright") or not identifier:
        raise PackageError(f"{LICENCE}: no copyright first line or no SPDX-License-Identifier line")
    return [text.splitlines()[0], f"SPDX-License-Identifier: {identifier.group(1)}"]


def licence_comment():
    """The licence lines as the end of an EDK II file header comment."""
    return "#\n" + "".join(f"#  {line}\n" for line in licence_lines())


def dec_text(module):
    return f"""## @file
#  {module.package_name}: the package that carries {module.name} as a binary
#  module. Written from the module's manifest; edit the manifest, not this.
{licence_comment()}##

[Defines]
  PACKAGE_NAME      = {module.package_name}
  PACKAGE_GUID      = {module.package_guid}
  PACKAGE_VERSION   = {module.package_version}
"""


def inf_text(module):
    depex = "\n".join(f"#    {line}" for line in wrap(module.depex_text, 70))
    why = "\n".join(f"#  {line}" for line in wrap(module.comment, 74)) if module.comment else ""
    return f"""## @file
#  {module.name}, built outside the platform, as a binary module: the PE32
#  image and its DXE dependency expression, already compiled:
{depex}
{why + chr(10) if why else ''}#  Written from the module's manifest; edit the manifest, not this.
{licence_comment()}##

[Defines]
  INF_VERSION    = {INF_VERSION}
  BASE_NAME      = {module.name}
  FILE_GUID      = {module.file_guid}
  MODULE_TYPE    = {module.module_type}
  VERSION_STRING = {module.version}

[Packages]
  {module.package_name}/{module.package_name}.dec

[Binaries.X64]
  PE32|{module.name}.efi|*
  DXE_DEPEX|{module.name}.depex|*
"""


def wrap(text, width):
    return wrap_words(text.split(), width)


def wrap_words(words, width):
    """The words in lines of about width characters."""
    lines, line = [], ""
    for word in words:
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    return lines + ([line] if line else [])


def block(lines):
    """Lines as a fenced block of the README."""
    return "```\n" + "\n".join(lines) + "\n```"


def readme_text(module, further=(), contract=None):
    """The integrator's README for the package of module and the further
    modules: the platform contract's table (contract, its text) when given,
    where the build finds the package, the lines for the DSC and the FDF,
    and how the project builds OVMF with it; every line the build adds
    comes from platformedits."""
    package = module.package_name
    listed = "\n".join([f"- {module.name}: a {module.module_type}, file GUID {module.file_guid}, version "
                        f"{module.version}; its dependency expression ({module.name}.depex, already "
                        f"compiled): `{module.depex_text}`"] +
                       [f"- {other.name}: a further module, in its own section below" for other in further])
    flavours = "\n\n".join(flavour_text(flavour) for flavour in platformedits.FLAVOURS.values())
    licence = "\n".join(licence_lines())
    contract_part = "" if contract is None else f"""
## The platform contract

What {module.name} consumes from the platform and produces for it, written
from the declarations it is compiled with (the project's
`docs/INTEGRATING.md` carries the same table):

{contract}"""
    return f"""<!--
{licence}
-->
# {package}

Binary modules for a platform's EDK II build, built outside it:

{listed}

GenFds packs each as an FFS file of type DRIVER with the sections
DXE_DEPEX, PE32 and USER_INTERFACE (the module's name), with the rule below.
{contract_part}
## Where the build finds the package

The DSC and FDF name each module by a path that starts with the package's
folder, `{package}/`. Put the folder that holds `{package}/` (not
`{package}/` itself) in the platform's `WORKSPACE`, or in `PACKAGES_PATH`
beside the EDK II tree; in the release archive,
`{package}-{module.package_version}.tar.gz`, that folder is its top folder,
`{package}-{module.package_version}/`:

```
export PACKAGES_PATH=/path/to/edk2:/path/to/the/folder/holding/{package}
```

## The DSC: a section of X64 components

At the end of the DSC, a section of its own:

{block(platformedits.component_lines([module]))}

A new `{platformedits.COMPONENTS_SECTION}` section works in every DSC that builds X64:
OVMF's `OvmfPkgX64.dsc` has none (only `[Components]`, which it builds for
X64 alone), `OvmfPkgIa32X64.dsc` has one, and a second is allowed.

## The FDF: the DXE volume, and a rule

In `{platformedits.DXE_VOLUME_SECTION}`, after the section's last `INF` or `!include`
line and before the comment banner that opens the next section
(`[FV.FVMAIN_COMPACT]` in OVMF), so that the file lands in the DXE volume,
last:

{block(platformedits.volume_lines([module]))}

At the end of the FDF, unless it has one, a rule for binary DXE drivers
(OVMF's FDF has only `UEFI_DRIVER.BINARY`, which adds a VERSION section):

{block(platformedits.rule_lines())}

## OVMF from Debian's EDK II source, as the project builds it

`make edk2-platform` makes copies of OVMF's DSC and FDF in a package of its
own, `{platformedits.PLATFORM_PACKAGE}/`, with the lines above (and a second binary
package, the test platform's stand-in, listed before the driver in both),
and builds them from the workspace with these commands. The report (`-y`)
has a PCD section (`-Y PCD`): each value the command line gives is there as
the build took it.

{flavours}

The source carries one patch, `PlatformInitLib-NvVarStore-state.patch`:
PEI's check of the variable store (`PlatformValidateNvVarStore`) refuses
the states a variable that was updated or deleted carries, and a DEBUG
build ASSERTs there, so the machine hangs at its second boot. The check is
compiled only with Secure Boot (`OvmfPkg/PlatformPei/Platform.c`, under
`SECURE_BOOT_FEATURE_ENABLED`) and called only without SMM (PEI then
reserves the RAM copy of the store that the check guards; with SMM the
store stays in flash): a DEBUG build with `-DSECURE_BOOT_ENABLE=TRUE` and
without `-DSMM_REQUIRE=TRUE` needs the patch; RELEASE builds run the check
without the ASSERT, and its failure only skips the RAM copy that a flash
store does not use.
""" + "".join(further_module_text(other) for other in further)


def flavour_text(flavour):
    """One flavour's part of the README: what it is, its command, its
    library lines, whether it needs the source patch."""
    lines = [f"### {flavour.name}: `{flavour.dsc}.dsc`, {flavour.target}",
             "",
             f"{flavour.summary[0].upper()}{flavour.summary[1:]}; `{flavour.code}` and `{flavour.vars}`:",
             "",
             block([" \\\n  ".join(wrap_command(platformedits.build_command(flavour, report="build-report.txt")))])]
    if flavour.libraries:
        lines += ["", "With `-DSECURE_BOOT_ENABLE=FALSE` the DSC leaves two library classes that "
                  "Debian's patch of the UEFI Shell (`Disable-the-Shell-when-SecureBoot-is-enabled.patch`) "
                  "makes the Shell use unmapped, and the build stops at `Instance of library class "
                  "[SecureBootVariableLib] is not found`; these lines, at the end of the DSC, map them "
                  "(neither needs crypto):", "", block(platformedits.library_lines(flavour))]
    patch = ("needs the PlatformInitLib patch (below)" if flavour.needs_nv_store_patch else
             "runs PEI's variable store check without its ASSERT (RELEASE), and boots without the "
             "PlatformInitLib patch" if flavour.runs_nv_store_check else
             "does not call PEI's variable store check (SMM keeps the store in flash), so it needs no patch"
             if flavour.flag("SECURE_BOOT_ENABLE") == "TRUE" else
             "does not compile PEI's variable store check (no Secure Boot), so it needs no patch")
    lines += ["", f"It {patch}."]
    if flavour.platform_modules:
        lines += ["", f"Its DSC (a `{platformedits.COMPONENTS_SECTION}` section of its own, ahead of this package's) "
                  "and its DXE volume (ahead of this package's lines) add EDK II's "
                  + " and ".join(f"`{inf}`" for inf in flavour.platform_modules) + "."]
    if flavour.tpm_pcds_dynamic:
        lines += ["", f"Its DSC comments out `{platformedits.TPM_HII_PCDS_INCLUDE}` and gives its two PCDs, "
                  "with its defaults, as dynamic ones: with Heap Guard on boot-services pools, PcdDxe's read of "
                  "a HII PCD allocates a pool while it holds its lock, the guard's page attributes go through "
                  "CpuDxe, which reads a dynamic PCD, and the DEBUG build stops at an ASSERT in "
                  "`EfiAcquireLock` (Tcg2ConfigDxe's first read):", "", block(platformedits.tpm_pcd_lines(flavour))]
    if flavour.bare_code:
        lines += ["", f"From the same workspace, `{flavour.bare_code}`: the same DSC with an FDF that leaves this "
                  "package's lines out (`-f`), so the image has neither the stand-in nor the driver."]
    if flavour.ahead:
        lines += ["", f"Its DSC and FDF list {' and '.join(f'`{name}`' for name in flavour.ahead)} (lines "
                  "in the module's section below) ahead of the stand-in and the driver: a platform lists its "
                  "policies ahead of its drivers, and the variable driver enforces them only from end of DXE "
                  "on, so the order changes nothing there."]
    return "\n".join(lines)


def wrap_command(command, width=72):
    """The command's words in lines of about width characters, an option and its value together."""
    words, index = [], 0
    while index < len(command):
        word = command[index]
        if word.startswith("-") and not word.startswith("-D") and index + 1 < len(command) \
                and not command[index + 1].startswith("-"):
            word += " " + command[index + 1]
            index += 1
        words.append(word)
        index += 1
    return wrap_words(words, width)


def further_module_text(module):
    """The README's part for a further module of the package: what it does,
    and its DSC and FDF lines (platformedits', as the first module's)."""
    summary = "\n".join(wrap(module.summary, 74)) + "\n\n" if module.summary else ""
    why = "\n" + "\n".join(wrap(module.comment, 74)) if module.comment else ""
    return f"""
## {module.name}

{summary}A further binary module of this package: a {module.module_type}, file GUID
{module.file_guid}, version {module.version}. Add it as the first module: to
the DSC's X64 components,

{block(platformedits.component_lines([module]))}

and to the FDF's DXE volume (the rule above packs it too):

{block(platformedits.volume_lines([module]))}

Its dependency expression ({module.name}.depex, already compiled):
`{module.depex_text}`{why}

{listed_by(module)}
"""


def listed_by(module):
    """Which of the project's OVMF builds list the further module."""
    names = [flavour.name for flavour in platformedits.FLAVOURS.values() if module.name in flavour.ahead]
    if not names:
        return "The project's OVMF builds above do not list it."
    return (f"The project's {', '.join(names)} build{'s' if len(names) > 1 else ''} above "
            f"list{'' if len(names) > 1 else 's'} it, ahead of the stand-in and the driver.")


def write_package(module, efi, out, further=(), contract=None):
    """Writes the package under out (the package's folder): the DEC, the
    module's INF, its image and depex, the same for each further (module,
    image) of the package, and the integrator's README (with the platform
    contract's table, contract, when given). Returns the paths written. Each
    file is replaced whole, and only when its bytes change, so a rerun
    leaves the build's timestamps alone."""
    files = {os.path.join(out, f"{module.package_name}.dec"): dec_text(module).encode()}
    seen = {}
    for one, image in [(module, efi), *further]:
        if one.package_name != module.package_name:
            raise PackageError(f"{one.name} belongs to {one.package_name}, not {module.package_name}")
        for fact in (one.name, one.file_guid):
            if fact in seen:
                raise PackageError(f"{one.name} and {seen[fact]} share {fact}: each module needs its own")
            seen[fact] = one.name
        files.update(module_files(one, image, out))
    files[os.path.join(out, "README.md")] = readme_text(module, [one for one, _ in further], contract).encode()
    for path, data in files.items():
        if not os.path.exists(path) or read(path) != data:
            ffs.write_whole(path, data)
    return list(files)


def module_files(module, efi, out):
    """{path: bytes} of one module's folder in the package: INF, image, depex."""
    with open(efi, "rb") as source:
        image = source.read()
    if image[:2] != b"MZ":
        raise PackageError(f"{efi}: not a PE32 image")
    folder = os.path.join(out, module.name)
    os.makedirs(folder, exist_ok=True)
    return {
        os.path.join(folder, f"{module.name}.inf"): inf_text(module).encode(),
        os.path.join(folder, f"{module.name}.efi"): image,
        os.path.join(folder, f"{module.name}.depex"): ffs.encode_depex(module.depex),
    }


def read(path):
    with open(path, "rb") as source:
        return source.read()
