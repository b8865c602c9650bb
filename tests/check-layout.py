#!/usr/bin/env python3
"""The README's Layout table against the tree: every C++ file includes only
from its own folder, platform/, and the folders its folder's row names
(a row naming "anything" allows anything). Exits non-zero, naming each
include that the table does not allow.

  check-layout.py SOURCE_DIR
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
ROW = re.compile(r"^\| `([^`]+)/` \| .* \| (.*) \|$")


def allowed_folders(readme):
    """{folder: [folders it may include from] or None for anything}, from the Layout table."""
    table, rules = readme.split("## Layout", 1)[1].split("\n## ", 1)[0], {}
    for line in table.splitlines():
        match = ROW.match(line.strip())
        if not match:
            continue
        folder, column = match.groups()
        if "anything" in column:
            rules[folder] = None
        else:
            rules[folder] = [name.rstrip("/") for name in re.findall(r"`([^`]+)`", column)]
    return rules


def owner(path, rules):
    """The deepest folder of the table that holds path."""
    best = None
    for folder in rules:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def main():
    root = os.path.abspath(sys.argv[1])
    with open(os.path.join(root, "README.md")) as source:
        rules = allowed_folders(source.read())
    problems, checked = [], 0
    for directory, folders, files in os.walk(root):
        folders[:] = [f for f in folders if not f.startswith((".", "build"))]
        for name in files:
            if not name.endswith((".cpp", ".h", ".in")):
                continue
            path = os.path.relpath(os.path.join(directory, name), root)
            folder = owner(path, rules)
            if folder is None:
                problems.append(f"{path}: its folder has no row in the README's Layout table")
                continue
            with open(os.path.join(root, path), errors="replace") as source:
                for included in INCLUDE.findall(source.read()):
                    checked += 1
                    target = owner(included, rules)
                    allowed = rules[folder]
                    if target in (folder, "platform") or allowed is None:
                        continue
                    if target is None or not any(target == a or target.startswith(a + "/") or
                                                 included.startswith(a) for a in allowed):
                        problems.append(f"{path} includes {included}, which the Layout's row for "
                                        f"{folder}/ does not allow")
    for problem in problems:
        print(problem)
    print(f"check-layout: {checked} includes checked, {len(problems)} not as the README says")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
