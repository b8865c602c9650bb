#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The tree's layout against its files: every C++ file includes, and every
Python file imports, only from its own folder, platform/, and the folders
(or files) LAYOUT gives its folder; a folder that holds code and has no
entry is a fault too. The package ships without the bench, whatever LAYOUT
says. A Python file imports the tree's modules by their place in it (from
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
import os
import re
import subprocess
import sys

import treepath  # noqa: F401  (the tree on the import path)
from bench.tables import tables

ANYTHING = None
# Each folder that holds C++ or Python: the folders, or single files, its
# files may include or import from besides their own folder and platform/.
LAYOUT = {
    # The driver.
    "platform": [],
    "core": ["recording", "smbios"],
    "recording": ["core"],
    "smbios": ["core"],
    "variablepolicy": [],
    # Its packaging, and the one path setup of the tree's Python.
    "package": [],
    "package/ffs": [],
    "package/edk2": ["package/ffs"],
    "package/release": ["package/edk2", "package/ffs"],
    # The bench: the formats shared by the judged and the judge, the judges.
    "bench/tables": [],
    "bench/rules": ["bench/tables"],
    # The host firmware model, what both test platforms lay out alike, the
    # host platform and the tools that run it.
    "bench/hostmodel": ["bench/tables"],
    "bench/fixtures": ["bench/tables"],
    "bench/hostplatform": ["bench/hostmodel", "bench/tables", "bench/fixtures"],
    "bench/tools": ["bench/hostplatform", "bench/hostmodel", "bench/tables", "bench/rules"],
    # OVMF: the EFI programs' shared code, the stand-in, the report, the
    # Python runner and the runs built on it.
    "bench/ovmf/efi": ["bench/tables"],
    "bench/ovmf/standin": ["bench/ovmf/efi", "bench/tables", "bench/fixtures"],
    "bench/ovmf/report": ["bench/ovmf/efi", "bench/tables"],
    "bench/ovmf/runner": ["bench/tables/tables.py", "bench/ovmf/linux"],
    "bench/ovmf/image": ["package/ffs", "bench/tables/tables.py"],
    "bench/ovmf/edk2": ["bench/ovmf/image", "package/ffs", "package/edk2", "bench/tables/tables.py"],
    "bench/ovmf/guardprobe": ["bench/ovmf/efi", "bench/tables", "bench/ovmf/runner"],
    "bench/ovmf/secureboot": ["bench/ovmf/efi", "bench/tables", "bench/ovmf/runner"],
    "bench/ovmf/linux": ["bench/tables/tables.py"],
    "bench/ovmf/sweep": ["bench/ovmf/runner", "bench/tables/tables.py"],
    # What the driver costs, the fuzz targets, the tests.
    "bench/cost": ["smbios", "bench/hostmodel", "bench/hostplatform", "bench/tables", "bench/rules"],
    "bench/fuzz": ["core", "bench/hostmodel", "bench/hostplatform", "bench/tables", "bench/rules"],
    "bench/tests": ANYTHING,
}
# Folders no entry may open to another: what ships is built without the bench.
WALLS = [("package", "bench")]
TOP_LEVEL = {"platform", "core", "recording", "smbios", "variablepolicy", "package", "bench", "cmake", ".ci", "docs",
             "CMakeLists.txt", "Makefile", "README.md", "LICENSE", "CHANGELOG.md", "FeatureSyncDxe.json", ".clang-format", ".gitignore"}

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
    allowed = LAYOUT[folder]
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
    return [f"{entry}: the top level holds the driver, package/, bench/, docs/, the licence and the build's files only"
            for entry in sorted(entries - TOP_LEVEL)]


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
    parser.add_argument("source", help="the source tree")
    root = os.path.abspath(parser.parse_args().source)
    files = tracked(root)
    problems, checked = top_level_problems(files) + fact_problems(root, files), 0
    for directory, folders, files in os.walk(root):
        folders[:] = [f for f in folders if not f.startswith((".", "build", "__pycache__"))]
        for name in files:
            if not name.endswith((".cpp", ".h", ".in", ".py")):
                continue
            path = os.path.relpath(os.path.join(directory, name), root)
            folder = os.path.dirname(path)
            if folder not in LAYOUT:
                problems.append(f"{path}: its folder has no entry in the layout")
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
                    problems.append(f"{path} {kind} {item}, which the layout's entry for {folder}/ does not allow")
    for problem in problems:
        print(problem)
    print(f"check-layout: {checked} includes and imports checked, {len(problems)} not as the layout says")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
