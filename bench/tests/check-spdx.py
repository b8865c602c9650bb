#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every tracked source, script, CMake file and patch of the tree carries the
licence's SPDX-License-Identifier line (LICENSE's) within its first lines,
and every INF, DEC and README the package writer generates carries it in its
header comment, where EDK II's own files carry it. Exits 1 naming each file
without it.
"""
import argparse
import os
import subprocess
import sys

import treepath  # noqa: F401  (the tree on the import path)

# Where the line must stand: within a file's first lines, after a shebang
# and the opening of an EDK II header comment.
FIRST_LINES = 5
# The tree's sources by ending or name; a file with a shebang is a script whatever its name.
SOURCE_ENDINGS = (".cpp", ".h", ".def", ".in", ".py", ".sh", ".cmake", ".patch")
SOURCE_NAMES = ("CMakeLists.txt", "Makefile")
# Data, not source: the mutants are patches with a fixed two-line header, the fuzz seeds bytes.
DATA_FOLDERS = ("bench/mutants/", "bench/fuzz/corpus/")
GENERATED_ENDINGS = (".inf", ".dec", ".md")


def licence_identifier(root):
    """The identifier line LICENSE itself carries."""
    with open(os.path.join(root, "LICENSE")) as source:
        for line in source:
            if line.startswith("SPDX-License-Identifier:"):
                return line.strip()
    sys.exit("check-spdx: LICENSE has no SPDX-License-Identifier line")


def tracked(root):
    """The tracked files, or every file under root outside a git clone."""
    listed = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    if listed.returncode == 0:
        return listed.stdout.splitlines()
    return [os.path.relpath(os.path.join(folder, name), root)
            for folder, _, names in os.walk(root) for name in names]


def is_source(root, path):
    if path.startswith(DATA_FOLDERS) or os.path.islink(os.path.join(root, path)):
        return False
    if path.endswith(SOURCE_ENDINGS) or os.path.basename(path) in SOURCE_NAMES:
        return True
    try:
        with open(os.path.join(root, path), "rb") as source:
            return source.read(2) == b"#!"
    except OSError:
        return False


def carries(path, identifier):
    """Whether one of the file's first lines holds the identifier."""
    with open(path, errors="replace") as source:
        for _, line in zip(range(FIRST_LINES), source):
            if identifier in line:
                return True
    return False


def header_carries(path, identifier):
    """Whether the generated file's header comment (its leading '#' lines, or
    its leading <!-- --> block) holds the identifier."""
    with open(path, errors="replace") as source:
        lines = source.read().splitlines()
    if lines and lines[0].startswith("<!--"):
        header = lines[:next((n + 1 for n, line in enumerate(lines) if "-->" in line), len(lines))]
    else:
        header = [line for line in lines[:next((n for n, line in enumerate(lines) if not line.startswith("#")),
                                               len(lines))]]
    return any(identifier in line for line in header)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", help="the source tree")
    parser.add_argument("--generated", action="append", default=[], metavar="FOLDER",
                        help="a folder of generated package files (INF, DEC, README) to hold too")
    args = parser.parse_args()
    identifier = licence_identifier(args.root)
    paths = [os.path.join(args.root, path) for path in tracked(args.root) if is_source(args.root, path)]
    missing = [path for path in paths if not carries(path, identifier)]
    for folder in args.generated:
        if not os.path.isdir(folder):
            sys.exit(f"check-spdx: {folder} is missing; build the package first")
        generated = [os.path.join(where, name) for where, _, names in os.walk(folder)
                     for name in sorted(names) if name.lower().endswith(GENERATED_ENDINGS)]
        paths += generated
        missing += [path for path in generated if not header_carries(path, identifier)]
    for path in missing:
        print(f"{os.path.relpath(path, args.root)}: no '{identifier}' in its first lines or header comment")
    print(f"check-spdx: {len(paths) - len(missing)} of {len(paths)} files carry the licence's identifier")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
