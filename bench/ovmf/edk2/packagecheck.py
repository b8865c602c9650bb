# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The integrator's path checked against the project's own: the FFS file
EDK II's GenFds made of the driver from its binary package against the one
the project's packer writes; the package's DEC and INF as BaseTools' own
parser reads them, and the platform build's report of the module, against
the manifest.

The two FFS files must be the same bytes from the first section on, and the
same name, type and size. Only these header bytes may differ, each as said:
  17  data checksum: the project sets FFS_ATTRIB_CHECKSUM and sums the data;
      GenFfs does not and writes the fixed 0xAA
  19  attributes: the project's FFS_ATTRIB_CHECKSUM, GenFfs's none
  16  header checksum: follows from 19; each must be right for its header
  23  state: both say "completely written", the project as stored in a
      volume erased to ones (0xF8), GenFfs as the bits themselves (0x07),
      which GenFv inverts when it lays the file in such a volume
"""
import os
import re

from package import treepath
from package.edk2 import edk2package, platformedits
from package.ffs import ffs

HERE = os.path.dirname(os.path.abspath(__file__))

HEADER_CHECKSUM, DATA_CHECKSUM, ATTRIBUTES, STATE = 16, 17, 19, 23
HEADER_FIELDS = [(range(0, 16), "name"), (range(16, 17), "header checksum"),
                 (range(17, 18), "data checksum"), (range(18, 19), "type"),
                 (range(19, 20), "attributes"), (range(20, 23), "size"), (range(23, 24), "state")]
# GenFfs's state byte: the bits of a complete file, not yet in a volume's polarity.
GENFFS_STATE = ffs.FILE_STATE_COMPLETE


class CheckError(Exception):
    """The integrator's file is not the project's, or the report disagrees."""


def field_name(offset):
    for span, name in HEADER_FIELDS:
        if offset in span:
            return f"header {name}"
    return "data"


def compare_ffs(genfds, project):
    """Raises CheckError unless genfds (GenFds's FFS file) is project (the
    project's) with only the header differences GenFfs makes; returns one
    line per byte that differs, saying what it is on each side."""
    if len(genfds) != len(project):
        raise CheckError(f"GenFds's file is {len(genfds)} bytes, the project's {len(project)}")
    try:
        ours = ffs.decode_file(project)
        # GenFfs's state is not yet in the volume's polarity: decode a copy
        # with the project's state byte, which the header checksum leaves out.
        theirs = ffs.decode_file(genfds[:STATE] + project[STATE:STATE + 1] + genfds[STATE + 1:])
    except ffs.FormatError as error:
        raise CheckError(str(error)) from None
    if ours.header_size != ffs.FILE_HEADER_SIZE:
        raise CheckError("the project's file has a large-file header; the comparison expects 24 bytes")
    differ = [offset for offset in range(len(project)) if genfds[offset] != project[offset]]
    unexpected = [offset for offset in differ if offset not in (HEADER_CHECKSUM, DATA_CHECKSUM, ATTRIBUTES, STATE)]
    if unexpected:
        first = unexpected[0]
        raise CheckError(f"{len(unexpected)} byte(s) differ beyond the expected header bytes, the first at "
                         f"offset {first} ({field_name(first)}): GenFds 0x{genfds[first]:02X}, "
                         f"project 0x{project[first]:02X}")
    if not ours.attributes & ffs.FFS_ATTRIB_CHECKSUM:
        raise CheckError(f"the project's file has attributes 0x{ours.attributes:02X}, without FFS_ATTRIB_CHECKSUM")
    if theirs.attributes != ours.attributes & ~ffs.FFS_ATTRIB_CHECKSUM:
        raise CheckError(f"GenFds's attributes are 0x{theirs.attributes:02X}, expected 0x"
                         f"{ours.attributes & ~ffs.FFS_ATTRIB_CHECKSUM:02X} (the project's without FFS_ATTRIB_CHECKSUM)")
    if genfds[STATE] != GENFFS_STATE:
        raise CheckError(f"GenFds's state byte is 0x{genfds[STATE]:02X}, expected 0x{GENFFS_STATE:02X}")
    described = {
        HEADER_CHECKSUM: lambda g, p: f"header checksum: GenFds 0x{g:02X}, project 0x{p:02X} (each right for "
                                      "its own header)",
        DATA_CHECKSUM: lambda g, p: f"data checksum: GenFds 0x{g:02X} (fixed), project 0x{p:02X} (sum of the data)",
        ATTRIBUTES: lambda g, p: f"attributes: GenFds 0x{g:02X}, project 0x{p:02X} (FFS_ATTRIB_CHECKSUM)",
        STATE: lambda g, p: f"state: GenFds 0x{g:02X} (complete, for GenFv to invert), project 0x{p:02X} "
                            "(complete, as stored when erased is 1)",
    }
    lines = [f"byte {offset}, {described[offset](genfds[offset], project[offset])}" for offset in differ]
    lines.append(f"bytes 0-15, 18, 20-22 and {ffs.FILE_HEADER_SIZE}-{len(project) - 1} identical "
                 f"(name, type, size, every section)")
    return lines


# The build report (build -y ... -Y DEPEX -Y FLASH).


def report_modules(text):
    """The module summaries of a build report: {INF path: {field: value}}."""
    modules = {}
    for block in re.split(r"^[<>][=-]{20,}[<>]\s*$", text, flags=re.M):
        if "Module Summary" not in block:
            continue
        fields = {}
        for line in block.splitlines():
            match = re.match(r"^([A-Za-z][A-Za-z0-9 ]*?):\s+(.*\S)\s*$", line)
            if match and match.group(1) not in fields:
                fields[match.group(1)] = match.group(2)
        if "Module INF Path" in fields:
            modules[fields["Module INF Path"].replace("\\", "/")] = fields
    return modules


def check_report(report_text, manifest_path, package_of=None):
    """Raises CheckError unless the build report lists the module as the
    manifest describes it (a further module of package_of's package when
    given); returns a line saying what was found."""
    try:
        module = edk2package.Module.from_manifest(manifest_path, package_of=package_of)
    except edk2package.PackageError as error:
        raise CheckError(str(error)) from None
    fields = report_modules(report_text).get(module.inf_path)
    if fields is None:
        raise CheckError(f"the build report has no module {module.inf_path}")
    file_type = ffs.FILE_TYPE_CODES[module.file_type]
    expected = {"Module Name": module.name, "File GUID": module.file_guid,
                "Driver Type": f"0x{file_type:X} ({ffs.file_type_name(file_type)})"}
    for key, value in expected.items():
        if fields.get(key, "").upper() != value.upper():
            raise CheckError(f"the build report gives {module.inf_path} {key} {fields.get(key)!r}, "
                             f"the manifest {value!r}")
    return (f"the build report lists {module.inf_path} as EDK II read it: "
            + ", ".join(expected.values()))


# The build report's PCD section (-Y PCD): the values the build took.

PCD_LINE = re.compile(r"^\s*(?:\*[A-Z]\s+)?(Pcd\w+)\s+:\s+\w+\s+\(\s*\w+\*?\)\s+=\s+(\S+)")
TOKEN_SPACE_LINE = re.compile(r"^\s*(g\w+TokenSpaceGuid)\s*$")


def report_pcds(text):
    """Every value a build report gives each PCD, platform-wide and per
    module: {token space.name: [values as written]}."""
    values, space = {}, None
    for line in text.splitlines():
        match = TOKEN_SPACE_LINE.match(line)
        if match:
            space = match.group(1)
            continue
        match = PCD_LINE.match(line)
        if match and space:
            values.setdefault(f"{space}.{match.group(1)}", []).append(match.group(2))
    return values


def pcd_number(value):
    """A PCD value as a number: 0x2F, 47, TRUE, FALSE, 1, 0."""
    return {"TRUE": 1, "FALSE": 0}.get(value.upper(), None) if not value[:1].isdigit() else int(value, 0)


def check_report_pcds(report_text, pcds):
    """Raises CheckError unless the build report has each of pcds ({name:
    value}) and every module that uses it took that value; returns a line."""
    found = report_pcds(report_text)
    for name, value in pcds.items():
        seen = found.get(name)
        if not seen:
            raise CheckError(f"the build report's PCD section has no {name} (was it built with -Y PCD?)")
        other = [got for got in seen if pcd_number(got) != pcd_number(value)]
        if other:
            raise CheckError(f"the build report gives {name} as {', '.join(sorted(set(other)))} in "
                             f"{len(other)} of {len(seen)} places, the build asked for {value}")
    return (f"the build report's PCD section shows {len(pcds)} PCD(s) as the build set them, in every "
            "module that uses them: " + ", ".join(f"{name.split('.')[-1]} {value}" for name, value in pcds.items()))


# The integrator's README against what the build did with the platform.


def fenced_blocks(text):
    """The fenced blocks of a Markdown text, each as its lines."""
    blocks, current = [], None
    for line in text.splitlines():
        if line.startswith("```"):
            if current is None:
                current = []
            else:
                blocks.append(current)
                current = None
        elif current is not None:
            current.append(line)
    return blocks


def section(lines, header):
    """The lines of the last section of lines with that header, header included."""
    starts = [index for index, line in enumerate(lines) if line.strip().upper() == header.upper()]
    if not starts:
        return []
    end = next((index for index in range(starts[-1] + 1, len(lines)) if lines[index].startswith("[")), len(lines))
    # Less the blank and comment lines that introduce the next section.
    while end > starts[-1] + 1 and (not lines[end - 1].strip() or lines[end - 1].lstrip().startswith("#")):
        end -= 1
    return [line.rstrip() for line in lines[starts[-1]:end]]


def check_readme_against_build(readme, dsc_copy, fdf_copy, command, flavour, module, ahead=()):
    """Raises CheckError unless every line the package README tells the
    integrator to add is where the build put it in its DSC and FDF copies
    (the lines of ahead, the flavour's further modules, first and in order),
    and the README's command for the flavour is the one the build ran (less
    its job count and report path); returns a line."""
    blocks = [[line.rstrip() for line in block] for block in fenced_blocks(readme)]
    dsc, fdf = dsc_copy.splitlines(), fdf_copy.splitlines()

    def shown(lines, what):
        if lines not in blocks:
            raise CheckError(f"the package README does not show {what}: {lines}")

    components = platformedits.component_lines([module])
    shown(components, "the DSC's components section")
    built = section(dsc, platformedits.COMPONENTS_SECTION)
    if not built or built[-1] != components[-1] or components[0] != built[0]:
        raise CheckError(f"the DSC copy's last {platformedits.COMPONENTS_SECTION} section does not end "
                         f"with {components[-1].strip()}: {built}")
    libraries = platformedits.library_lines(flavour)
    if libraries:
        shown(libraries, "the library lines")
        if section(dsc, "[LibraryClasses]") != libraries:
            raise CheckError(f"the DSC copy's last [LibraryClasses] section is not the README's: "
                             f"{section(dsc, '[LibraryClasses]')}")
    volume = platformedits.volume_lines([module])
    shown(volume, "the FDF's volume line")
    files = [line for line in section(fdf, platformedits.DXE_VOLUME_SECTION)
             if line.strip() and not line.lstrip().startswith("#")]
    if not files or files[-1] != volume[0]:
        raise CheckError(f"the FDF copy's {platformedits.DXE_VOLUME_SECTION} does not end with {volume[0]} "
                         f"(it ends {files[-1:]})")
    if [one.name for one in ahead] != flavour.ahead:
        raise CheckError(f"the {flavour.name} build lists {flavour.ahead} ahead, the check was given "
                         f"{[one.name for one in ahead]}")
    listed = [line.strip() for line in built[1:]]
    volume_files = [line.strip() for line in files]
    for index, one in enumerate(ahead):
        shown(platformedits.component_lines([one]), f"{one.name}'s components section")
        shown(platformedits.volume_lines([one]), f"{one.name}'s volume line")
        if listed[index:index + 1] != [one.inf_path]:
            raise CheckError(f"the DSC copy's {platformedits.COMPONENTS_SECTION} does not list {one.inf_path} "
                             f"as its module {index + 1}: {listed}")
        added = volume_files[-(len(ahead) + 2):]  # the further modules, the stand-in, the driver
        if added[index:index + 1] != [one.fdf_line.strip()]:
            raise CheckError(f"the FDF copy's {platformedits.DXE_VOLUME_SECTION} does not list {one.fdf_line} "
                             f"ahead of the stand-in and the driver: {added}")
    rule = platformedits.rule_lines()
    shown(rule, "the FDF rule")
    if [line.rstrip() for line in fdf[-len(rule):]] != rule:
        raise CheckError("the FDF copy does not end with the README's rule")
    ran = command.split()
    for option, takes in (("-n", 1), ("-y", 1)):
        if option in ran:
            index = ran.index(option)
            del ran[index:index + 1 + takes]
    written = [" ".join(line.rstrip(" \\").strip() for line in block).split() for block in blocks]
    asked = platformedits.build_command(flavour, report="build-report.txt")
    del asked[asked.index("-y"):asked.index("-y") + 2]
    if ran != asked or not any(words == platformedits.build_command(flavour, report="build-report.txt")
                               for words in written):
        raise CheckError(f"the build ran {' '.join(command.split())}; the README's {flavour.name} command is "
                         f"{' '.join(asked)}")
    return (f"the package README's lines are the build's: {platformedits.COMPONENTS_SECTION} and "
            f"{platformedits.DXE_VOLUME_SECTION} end with the module, the rule ends the FDF"
            + (", the library lines are the DSC's" if libraries else "")
            + "".join(f", {one.name} ahead of the stand-in and the driver" for one in ahead)
            + f", and its {flavour.name} command is the one the build ran")


# The package as BaseTools reads it. The platform build alone proves less:
# it takes a DEC whose PACKAGE_GUID is cut short without a word.


def basetools_reading(tree, package_dir, modules):
    """(DEC header records, [each module's INF facts], workspace) as
    BaseTools' parser reads the package under package_dir; tree is the EDK
    II source with BaseTools."""
    treepath.library(os.path.join(tree, "BaseTools", "Source", "Python"))
    try:
        import Common.EdkLogger as EdkLogger
        import Common.GlobalData as GlobalData
        from Common.BuildToolError import FatalError
        from Common.Misc import PathClass
        from Common.MultipleWorkspace import MultipleWorkspace
        from CommonDataClass.DataClass import MODEL_META_DATA_HEADER
        from Workspace.WorkspaceDatabase import WorkspaceDatabase
    except ImportError as error:
        raise CheckError(f"BaseTools' parser not found in {tree}: {error}") from None
    EdkLogger.Initialize()
    EdkLogger.SetLevel(EdkLogger.QUIET)
    # The package's parent folder is the workspace its paths are relative to.
    workspace = os.path.dirname(os.path.abspath(package_dir))
    GlobalData.gWorkspace = workspace
    GlobalData.gGlobalDefines, GlobalData.gCommandLineDefines = {}, {}
    MultipleWorkspace.setWs(workspace, workspace)
    database = WorkspaceDatabase()
    dec_path = f"{modules[0].package_name}/{modules[0].package_name}.dec"
    try:
        dec = database.BuildObject[PathClass(dec_path, workspace), "COMMON", "DEBUG", "GCC5"]
        # The header records themselves: DecBuildData's own accessors name
        # the GUID's property PackageName, shadowing the name's.
        header = {record[1]: record[2] for record in dec._RawData[MODEL_META_DATA_HEADER, "COMMON"]}
        facts = []
        for module in modules:
            inf = database.BuildObject[PathClass(module.inf_path, workspace), "X64", "DEBUG", "GCC5"]
            facts.append({"BASE_NAME": inf.BaseName, "FILE_GUID": inf.Guid, "MODULE_TYPE": inf.ModuleType,
                          "VERSION_STRING": inf.Version,
                          "binaries": [(binary.Type, binary.Target, str(binary)) for binary in inf.Binaries],
                          "packages": [str(package) for package in inf.Packages]})
    except FatalError as error:
        raise CheckError(f"BaseTools cannot parse {package_dir} (error code {error}; its message above)") from None
    return header, facts, workspace


def check_package(tree, package_dir, manifest_path, further_manifests=()):
    """Raises CheckError unless BaseTools reads the package's DEC and the
    INFs of its module and of each further module (their manifests) as the
    manifests describe them; returns a line saying what it read."""
    try:
        module = edk2package.Module.from_manifest(manifest_path)
        modules = [module] + [edk2package.Module.from_manifest(path, package_of=module)
                              for path in further_manifests]
    except edk2package.PackageError as error:
        raise CheckError(str(error)) from None
    header, read, workspace = basetools_reading(tree, package_dir, modules)
    wanted = {"PACKAGE_NAME": module.package_name, "PACKAGE_GUID": module.package_guid,
              "PACKAGE_VERSION": module.package_version}
    for key, value in wanted.items():
        if header.get(key, "").upper() != value.upper():
            raise CheckError(f"BaseTools reads the DEC's {key} as {header.get(key)!r}, the manifest says {value!r}")
    for one, facts in zip(modules, read):
        check_inf(one, facts, workspace)
    return (f"BaseTools reads {module.package_name}.dec ({module.package_guid}, {module.package_version}) and "
            + " and ".join(f"{one.name}.inf ({one.file_guid}, {one.module_type}, {one.version}, PE32 and "
                           "DXE_DEPEX beside it)" for one in modules) + " as the manifest says")


def check_inf(module, facts, workspace):
    """Raises CheckError unless BaseTools' reading of the module's INF
    (facts) is what its manifest says."""
    wanted = {"BASE_NAME": module.name, "FILE_GUID": module.file_guid, "MODULE_TYPE": module.module_type,
              "VERSION_STRING": module.version}
    for key, value in wanted.items():
        if str(facts[key] or "").upper() != value.upper():
            raise CheckError(f"BaseTools reads {module.name}.inf's {key} as {facts[key]!r}, "
                             f"the manifest says {value!r}")
    folder = os.path.join(workspace, module.package_name, module.name)
    binaries = {kind: path for kind, target, path in facts["binaries"]}
    if sorted(binaries) != ["DXE_DEPEX", "PE32"] or len(facts["binaries"]) != 2 or \
            any(target != "*" for _, target, _ in facts["binaries"]):
        raise CheckError(f"BaseTools reads {module.name}.inf's binaries as {facts['binaries']}, expected one PE32 "
                         "and one DXE_DEPEX for every target")
    for kind, name in (("PE32", f"{module.name}.efi"), ("DXE_DEPEX", f"{module.name}.depex")):
        if os.path.normpath(binaries[kind]) != os.path.normpath(os.path.join(folder, name)):
            raise CheckError(f"BaseTools finds the {kind} binary at {binaries[kind]}, not {name} beside the INF")
    with open(binaries["DXE_DEPEX"], "rb") as source:
        try:
            depex = ffs.decode_depex(source.read())
        except ffs.FormatError as error:
            raise CheckError(f"{binaries['DXE_DEPEX']}: {error}") from None
    if depex != module.depex:
        raise CheckError(f"the package's depex is {ffs.format_depex(depex)}, the manifest's "
                         f"{ffs.format_depex(module.depex)}")
    dec = os.path.join(workspace, module.package_name, f"{module.package_name}.dec")
    if [os.path.normpath(path) for path in facts["packages"]] != [os.path.normpath(dec)]:
        raise CheckError(f"{module.name}.inf names the packages {facts['packages']}, expected only {dec}")


COMMAND_FILE = "build-command.txt"  # the build command a flavour's build ran, kept beside its report


def check_flavour(kept, flavour, readme_path, module, ahead=()):
    """The checks of what one flavour's build kept in kept (build-platform.py's
    --out/<flavour>): its report's PCD values, and the package README against
    its DSC and FDF copies (ahead, the further modules it lists) and its
    command. Returns their lines."""
    def text(name):
        with open(os.path.join(kept, name), errors="replace") as source:
            return source.read()
    return [check_report_pcds(text("build-report.txt"), platformedits.pcd_values(flavour)),
            check_readme_against_build(text(readme_path), text(f"{flavour.dsc}.dsc"), text(f"{flavour.dsc}.fdf"),
                                       text(COMMAND_FILE), flavour, module, ahead)]


def check(genfds_path, project_path, report_path, manifest_path, tree=None, package_dir=None,
          further_manifests=()):
    """The checks asked for; returns their lines, raises CheckError."""
    with open(genfds_path, "rb") as source:
        genfds = source.read()
    with open(project_path, "rb") as source:
        project = source.read()
    lines = compare_ffs(genfds, project)
    if report_path:
        with open(report_path, errors="replace") as source:
            lines.append(check_report(source.read(), manifest_path))
    if tree:
        lines.append(check_package(tree, package_dir, manifest_path, further_manifests))
    return lines
