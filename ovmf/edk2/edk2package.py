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

from ovmf.image import ffs

HERE = os.path.dirname(os.path.abspath(__file__))

INF_VERSION = "0x00010005"
# The module types this writer packs, with the FFS file type each becomes.
MODULE_FILE_TYPES = {"DXE_DRIVER": "DRIVER"}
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
        module package_of, whose manifest gives that package's facts."""
        with open(path) as source:
            manifest = json.load(source)
        try:
            package = manifest["package"]
            if isinstance(package, str):
                if package_of is None or package != package_of.package_name:
                    raise PackageError(f"{path}: its package {package!r} is not described by the package's "
                                       "first module" + (f" ({package_of.package_name})" if package_of else ""))
                package = {"name": package_of.package_name, "guid": package_of.package_guid,
                           "version": package_of.package_version}
            return cls(manifest["name"], manifest["file_guid"], manifest["module_type"],
                       manifest["version"], ffs.parse_depex(manifest["depex"]), manifest["depex"],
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


def dec_text(module):
    return f"""## @file
#  {module.package_name}: the package that carries {module.name} as a binary
#  module. Written from the module's manifest; edit the manifest, not this.
##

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
##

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
    lines, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    return lines + ([line] if line else [])


def readme_text(module, further=()):
    return f"""# {module.package_name}

{module.name} as an EDK II binary module: a {module.module_type}, file GUID
{module.file_guid}, version {module.version}. Put this folder where the
platform build finds packages (its WORKSPACE or a folder of PACKAGES_PATH),
then add three things to the platform.

The module to the X64 components of the platform's DSC (`[Components.X64]`,
or `[Components]` in an X64-only DSC):

```
{module.dsc_line}
```

The module to the DXE volume of the platform's FDF (`[FV.DXEFV]` in OVMF):

```
{module.fdf_line}
```

A rule for binary DXE drivers to the FDF, unless it has one (OVMF's has
only `UEFI_DRIVER.BINARY`, which adds a VERSION section):

```
{RULE.rstrip()}
```

GenFds then writes the driver as an FFS file of type {module.file_type} with the
sections DXE_DEPEX, PE32 and USER_INTERFACE "{module.name}".

Its dependency expression ({module.name}.depex, already compiled):
`{module.depex_text}`
""" + "".join(further_module_text(other) for other in further)


def further_module_text(module):
    """The README's lines for a further module of the package."""
    summary = "\n".join(wrap(module.summary, 74)) + "\n\n" if module.summary else ""
    why = "\n" + "\n".join(wrap(module.comment, 74)) if module.comment else ""
    return f"""
## {module.name}

{summary}A further binary module of this package: a {module.module_type}, file GUID
{module.file_guid}, version {module.version}. Add it as the first: to the
DSC's X64 components,

```
{module.dsc_line}
```

and to the FDF's DXE volume (the rule above packs it too):

```
{module.fdf_line}
```

Its dependency expression ({module.name}.depex, already compiled):
`{module.depex_text}`{why}
"""


def write_package(module, efi, out, further=()):
    """Writes the package under out (the package's folder): the DEC, the
    module's INF, its image and depex, the same for each further (module,
    image) of the package, and the integrator's README. Returns the paths
    written. Each file is replaced whole, and only when its bytes change, so
    a rerun leaves the build's timestamps alone."""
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
    files[os.path.join(out, "README.md")] = readme_text(module, [one for one, _ in further]).encode()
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
