#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The tree's layout against its files: every C++ file includes, and every
Python file imports, only from its own folder, platform/, and the folders
(or files) its room in ROOMS gives it; a folder of tracked files without a
room, a room that is no folder, and code in a room that holds none are
faults too. The package ships without the bench, whatever ROOMS says. A Python file imports the tree's modules by their place in it (from
bench.ovmf.runner import lines), never by a bare name its folder happens to
hold, and only the one path setup (package/treepath.py, which each folder
of programs links) touches the import path. The top level holds the driver,
its packaging, the bench, docs/, the licence, the change log and the
build's files, nothing else. And each of
the test platforms' shared facts lives in its table alone
(bench/tables/BenchFacts.def): no tracked file but the documents (*.md)
writes one of its values (a GUID in any case, a name or fw_cfg file as a
word, a number where a constant or an option takes its hex spelling). Exits
non-zero, naming each include, import, path change, entry or fact that the
layout does not allow.
"""
import argparse
import json
import os
import re
import subprocess
import sys
from collections import namedtuple

import treepath  # noqa: F401  (the tree on the import path)
from bench.tables import tables

ANYTHING = None  # a room whose files may include or import from any folder
NO_CODE = ()  # a room that holds no C++ or Python: a .cpp, .h, .in or .py file in it is a fault
Room = namedtuple("Room", "uses holds")
# Each room of the tree, the one list of them: for a folder that holds C++ or
# Python, the folders (or single files) its files may include or import from
# besides their own folder and platform/; and what it holds, which
# docs/TESTING.md's layout table shows (bench/scripts/render-docs.py writes
# it from here, through --rooms). Every folder of tracked files has a room
# (the fuzz seeds' folders are bench/fuzz's), every top-level folder too.
ROOMS = {
    # The driver.
    "platform": Room([], "UEFI, PI and platform declarations, layout only: base types, boot and runtime services, "
                     "system table, Legacy Region2, the SMBIOS table protocol, the feature's protocols and group, "
                     "EDK II's variable policy protocol; `FeatureSyncRecords.h`, the record formats the driver and "
                     "the firmware around it share"),
    "core": Room(["recording", "smbios"], "the entry point and start-up, the service-table globals, the callbacks' "
                 "registration, Setup and the state variable; `FeatureSyncDxe.h` declares `DRIVER_CONTEXT`, the "
                 "globals and the routines"),
    "recording": Room(["core"], "`OnFeatureReady`, the feature-ready callback"),
    "smbios": Room(["core"], "`OnReadyToBoot`, the signature scan and the 3.x entry point's reading"),
    "variablepolicy": Room([], "`FeatureSyncVariablePolicyDxe`, the platform's variable policy module shipped in "
                           "the driver's package (not part of the driver), and its manifest"),
    # Its packaging, and the one path setup of the tree's Python.
    "package": Room([], "the packaging's build (`CMakeLists.txt`) and the one path setup of the tree's Python "
                    "(`treepath.py`)"),
    "package/ffs": Room([], "the FFS packer and decoder (`ffs.py`, `make-ffs.py`), their tests"),
    "package/edk2": Room(["package/ffs"], "the EDK II package writer (`make-package.py`, `edk2package.py`), the "
                         "lines a platform's DSC and FDF take and the flavours built (`platformedits.py`), the "
                         "platform contract's table (`contract.py`, `declarations.py`, `make-contract.py`), their "
                         "tests"),
    "package/release": Room(["package/edk2", "package/ffs"], "the release archive (`make-release.py`, "
                            "`release.py`), its tests"),
    "package/signing": Room(NO_CODE, "`sign-image.sh`, the driver signed for Secure Boot (`make signed`)"),
    # The bench: the formats shared by the judged and the judge, the judges.
    "bench": Room(NO_CODE, "everything that tests the driver; its build (`CMakeLists.txt`)"),
    "bench/tables": Room([], "the tables several programs act on (`*.def`: driver calls, plan letters, platform "
                         "inputs, OS stages, firmwares, named plans, report lines, bench facts), their C++ readers "
                         "and `tables.py`, the one Python reader; freestanding, so the firmware side includes them "
                         "too"),
    "bench/rules": Room(["bench/tables"], "the checks independent of the driver on purpose: the rules' model "
                        "(`BootRules`), the boot invariants (`BootInvariants`), the judge of a run's report lines "
                        "(`RunJudge`)"),
    # The host firmware model, what both test platforms lay out alike, the
    # host platform and the tools that run it.
    "bench/hostmodel": Room(["bench/tables"], "the host firmware model: a real `EFI_SYSTEM_TABLE`, TPL-ordered "
                            "events and groups, protocol notifies, variables with firmware semantics, the legacy "
                            "region, fault injection, power cuts, the call trace"),
    "bench/fixtures": Room(["bench/tables"], "what both test platforms lay out alike: the signature structure, "
                           "the SMBIOS 2.x entry point"),
    "bench/hostplatform": Room(["bench/hostmodel", "bench/tables", "bench/fixtures"], "the host platform around "
                               "the driver: a boot end to end, a plan's run with faults and cuts (`PlanRun`), the "
                               "OS's stage steps, the SMBIOS tables, the dmidecode dump, a boot's report lines"),
    "bench/tools": Room(["bench/hostplatform", "bench/hostmodel", "bench/tables", "bench/rules"],
                        "`FeatureSyncHostRun` (a plan on the host model; `--expect`, `--describe`, `--judge`), "
                        "`FeatureSyncCombinations`, `FeatureSyncOsPayloads`"),
    # OVMF: the EFI programs' shared code, the stand-in, the report, the
    # Python runner and the runs built on it.
    "bench/ovmf": Room(NO_CODE, "the OVMF bench, a folder per program or job; its build"),
    "bench/ovmf/efi": Room(["bench/tables"], "what the bench's EFI programs share: compiler support, the debug "
                           "console, fw_cfg, the PAM Legacy Region2, the SMBIOS probe, the variables' report, the "
                           "power cut"),
    "bench/ovmf/standin": Room(["bench/ovmf/efi", "bench/tables", "bench/fixtures"], "the platform stand-in: "
                               "Setup, the feature's protocols, Legacy Region2, the 2.x table in shadow RAM, the "
                               "3.x table's copy, the driver watch"),
    "bench/ovmf/report": Room(["bench/ovmf/efi", "bench/tables"], "the report application, and `LinuxStart`, "
                              "which only starts Linux"),
    "bench/ovmf/runner": Room(["bench/tables/tables.py", "bench/ovmf/linux"], "the Python runner: `machine.py` "
                              "(the one QEMU runner and the images it boots), `lines.py`, `judge.py`, `planrun.py` "
                              "(`run-ovmf.py`), `bootreport.py`, `firmware_log.py`, the TPM's readings "
                              "(`tcg_log.py`, `smbios_filter.py`, `measured_boot.py`, `run-measured.py`), their "
                              "tests"),
    "bench/ovmf/image": Room(["package/ffs", "bench/tables/tables.py"], "the spliced firmware images' build "
                             "(`make-firmware-image.py`, `fdimage.py`) and their check (`check_firmware_files.py`)"),
    "bench/ovmf/edk2": Room(["bench/ovmf/image", "package/ffs", "package/edk2", "bench/tables/tables.py"],
                            "OVMF built from Debian's EDK II source with the released package (its own "
                            "`README.md`)"),
    "bench/ovmf/guardprobe": Room(["bench/ovmf/efi", "bench/tables", "bench/ovmf/runner"], "the planted pool "
                                  "overrun and null read that prove the strict image's guards live"),
    "bench/ovmf/secureboot": Room(["bench/ovmf/efi", "bench/tables", "bench/ovmf/runner"], "the Secure Boot "
                                  "check of the signed image, and its run"),
    "bench/ovmf/linux": Room(["bench/tables/tables.py"], "the Linux reader: the kernel's fetch, the initramfs and "
                             "its init, the parser of what it prints"),
    "bench/ovmf/sweep": Room(["bench/ovmf/runner", "bench/tables/tables.py"], "`make firmware-sweep`: faults, "
                             "power cuts and kills in OVMF, the kills' readings, the variable store's records"),
    # The wrong drivers and bench faults kept as patches, and their runner.
    "bench/mutants": Room(["bench/tables/tables.py"], "`make mutants`: the wrong drivers, bench faults and dummy "
                          "table rows the tree must catch, a patch each, and `run-mutants.py`"),
    # What the driver costs, the fuzz targets, the tests, the scripts.
    "bench/cost": Room(["smbios", "bench/hostmodel", "bench/hostplatform", "bench/tables", "bench/rules"],
                       "`make bench`: the minimal driver, the call budget, the instruction counts, the scan's "
                       "benchmark"),
    "bench/fuzz": Room(["core", "bench/hostmodel", "bench/hostplatform", "bench/tables", "bench/rules"],
                       "the libFuzzer targets, their seeds (`corpus/`) and runner"),
    "bench/tests": Room(ANYTHING, "tests only: the GoogleTest suites, the image, reproducibility, layout, SPDX, "
                        "command-line and document checks"),
    "bench/scripts": Room(["package/edk2", "bench/tables/tables.py"], "the documents' generated sections "
                          "(`render-docs.py`), the coverage report, the fresh-Debian check"),
    # Beside the code.
    "docs": Room(NO_CODE, "the integrator's guide, the trust boundary, the bench"),
    "cmake": Room(NO_CODE, "the PE32+ image build, the manifest reader, the file GUIDs, the package check "
                  "(`ensure-packages.sh`)"),
    ".ci": Room(NO_CODE, "CI's entry point: `make test` on a clean clone"),
}
# Folders whose subfolders are data of the room: no room of their own.
DATA_FOLDERS = ["bench/fuzz/corpus"]
# Folders no entry may open to another: what ships is built without the bench.
WALLS = [("package", "bench")]
TOP_LEVEL = {"platform", "core", "recording", "smbios", "variablepolicy", "package", "bench", "cmake", ".ci", "docs",
             "CMakeLists.txt", "Makefile", "README.md", "CONTRIBUTING.md", "SECURITY.md", "LICENSE", "CHANGELOG.md",
             "FeatureSyncDxe.json", ".clang-format", ".gitignore"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
IMPORT = re.compile(r"^\s*(?:from\s+([\w.]+)\s+import\s+\(?([\w, ]+)|import\s+([\w.]+))", re.M)
PATH_CHANGE = re.compile(r"\bsys\.path\s*(?:\.\s*(?:insert|append|extend)\b|\[|\+?=)")
PATH_SETUP = "package/treepath.py"
FACT_TABLE = "bench/tables/BenchFacts.def"


def inside(path, folder):
    return path == folder or path.startswith(folder + "/")


def walled(folder, used):
    """The wall that folder's use of the file used would cross, if any."""
    for side, other in WALLS:
        if inside(folder, side) and inside(used, other):
            return f"{side}/ does not use {other}/"
    return None


def allows(folder, used):
    """Whether folder's entry lets it use the file used."""
    target = os.path.dirname(used)
    allowed = ROOMS[folder].uses
    if target in (folder, "platform") or allowed is ANYTHING:
        return True
    return any(target == entry or used == entry for entry in allowed)


def imported_files(root, path, text):
    """The tree's Python files that path's text imports, and the bare names it
    imports that its own folder holds as modules: ([file], [bare name])."""
    files, bare = [], []
    here = os.path.dirname(path)
    for source, names, module in IMPORT.findall(text):
        for dotted in ([f"{source}.{name.strip()}" for name in names.split(",") if name.strip()] + [source]
                       if source else [module]):
            candidate = dotted.replace(".", "/") + ".py"
            if "." not in dotted and dotted != "treepath" and os.path.exists(os.path.join(root, here, candidate)):
                bare.append(dotted)
            elif "." in dotted and os.path.exists(os.path.join(root, candidate)):
                files.append(candidate)
                break  # "from X import a, b": the modules a and b, else X itself
    return files, bare


def tracked(root):
    """The tracked files, or None outside a git clone."""
    listed = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    return listed.stdout.splitlines() if listed.returncode == 0 else None


def top_level_problems(files):
    """The tracked entries of the top level that it is not to hold (none checked outside a git clone)."""
    entries = {name.split("/", 1)[0] for name in files or []}
    return [f"{entry}: the top level holds the driver, package/, bench/, docs/, the licence, the documents and "
            "the build's files only" for entry in sorted(entries - TOP_LEVEL)]


def room_problems(root, files):
    """Each folder of tracked files without a room, and each room that is no
    folder of the tree (folders checked only in a git clone)."""
    problems = [f"{room}/: a room of the layout, but no folder of the tree" for room in sorted(ROOMS)
                if not os.path.isdir(os.path.join(root, room))]
    folders = {os.path.dirname(name) for name in files or []} - {""}
    folders |= {name for name in TOP_LEVEL if os.path.isdir(os.path.join(root, name))}
    for folder in sorted(folders):
        if folder not in ROOMS and not any(inside(folder, data) and folder != data for data in DATA_FOLDERS):
            problems.append(f"{folder}/: a folder of tracked files without a room in the layout")
    return problems


def rooms_json():
    """The rooms as JSON lines, in order: {"room", "uses" (null: any folder), "code" (whether it may hold
    any), "holds"}; the top level's files last, as {"files": [...]}."""
    lines = [json.dumps({"room": name, "uses": None if room.uses is ANYTHING else list(room.uses),
                         "code": room.uses is not NO_CODE, "holds": room.holds}) for name, room in ROOMS.items()]
    files = sorted(name for name in TOP_LEVEL if name not in ROOMS)
    return "\n".join(lines + [json.dumps({"files": files})])


def fact_spellings():
    """(regular expression, the fact's name) for each value of the fact table's rows."""
    spellings = []
    for name, value in tables.FACTS.items():
        if isinstance(value, int):  # where a constant or an option is given it: "PORT = 0x..", "iobase=0x.."
            spellings.append((rf"[=:]\s*0x0*{value:x}\b", name))
        elif re.fullmatch(r"[0-9A-Fa-f-]{36}", value):
            spellings.append((re.escape(value), name))
        else:  # a name, not the program's sources of the same name (RunReport.cpp)
            spellings.append((rf"(?<![\w.-]){re.escape(value)}(?![\w-]|\.(?:cpp|h)\b)", name))
    for setting, path in tables.FW_CFG_FILES.items():
        spellings.append((rf"(?<![\w/]){re.escape(path)}(?![\w/])", f"the fw_cfg file of {setting}"))
    for folder in sorted({os.path.dirname(path) + "/" for path in tables.FW_CFG_FILES.values()}):
        spellings.append((rf"(?<![\w/]){re.escape(folder)}", "the fw_cfg files' folder"))
    return [(re.compile(pattern, re.I), name) for pattern, name in spellings]


def fact_problems(root, files):
    """Each place a tracked file other than the fact table and the documents
    writes a value of the table's (none checked outside a git clone)."""
    problems, spellings = [], fact_spellings()
    for name in files or []:
        path = os.path.join(root, name)
        if name == FACT_TABLE or name.endswith(".md") or os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, "rb") as source:
            data = source.read()
        if b"\0" in data:
            continue  # a binary file: the fuzz seeds
        for number, line in enumerate(data.decode(errors="replace").splitlines(), 1):
            problems += [f"{name}:{number}: writes {fact}, whose one home is {FACT_TABLE}"
                         for pattern, fact in spellings if pattern.search(line)]
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source", nargs="?", help="the source tree")
    parser.add_argument("--rooms", action="store_true",
                        help="print the rooms as JSON lines instead (bench/scripts/render-docs.py reads them)")
    args = parser.parse_args()
    if args.rooms:
        print(rooms_json())
        return 0
    if args.source is None:
        parser.error("the source tree is needed")
    root = os.path.abspath(args.source)
    files = tracked(root)
    problems = top_level_problems(files) + room_problems(root, files) + fact_problems(root, files)
    checked = 0
    for directory, folders, files in os.walk(root):
        folders[:] = [f for f in folders if not f.startswith((".", "build", "__pycache__"))]
        for name in files:
            if not name.endswith((".cpp", ".h", ".in", ".py")):
                continue
            path = os.path.relpath(os.path.join(directory, name), root)
            folder = os.path.dirname(path)
            if folder not in ROOMS:
                problems.append(f"{path}: its folder has no room in the layout")
                continue
            if ROOMS[folder].uses is NO_CODE:
                problems.append(f"{path}: its folder's room holds no code")
                continue
            with open(os.path.join(root, path), errors="replace") as source:
                text = source.read()
            if name.endswith(".py"):
                if PATH_CHANGE.search(text) and os.path.realpath(os.path.join(root, path)) != \
                        os.path.realpath(os.path.join(root, PATH_SETUP)):
                    problems.append(f"{path} changes the import path, which only {PATH_SETUP} does")
                used, bare = imported_files(root, path, text)
                problems += [f"{path} imports {module} by its bare name; the tree's modules are imported "
                             f"by their place in it" for module in bare]
                kind = "imports"
            else:
                used, kind = INCLUDE.findall(text), "includes"
            for item in used:
                checked += 1
                if item in (PATH_SETUP, os.path.join(folder, os.path.basename(PATH_SETUP))):
                    continue  # the one path setup, which every folder of programs uses
                wall = walled(folder, item)
                if wall:
                    problems.append(f"{path} {kind} {item}: {wall}")
                elif not allows(folder, item):
                    problems.append(f"{path} {kind} {item}, which the layout's room for {folder}/ does not allow")
    for problem in problems:
        print(problem)
    print(f"check-layout: {checked} includes and imports checked, {len(problems)} not as the layout says")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
