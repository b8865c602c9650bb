#!/usr/bin/env python3
"""The README's Layout table against the tree: every C++ file includes, and
every Python file imports, only from its own folder, platform/, and the
folders its folder's row names (a row naming "anything" allows anything).
A Python file imports the tree's modules by their place in it (from
ovmf.runner import lines), never by a bare name its folder happens to hold,
and only the one path setup (ovmf/benchpath.py, which each folder of
programs links) touches the import path. Exits non-zero, naming each
include, import or path change that the table does not allow.

  check-layout.py SOURCE_DIR
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
IMPORT = re.compile(r"^\s*(?:from\s+([\w.]+)\s+import\s+\(?([\w, ]+)|import\s+([\w.]+))", re.M)
PATH_CHANGE = re.compile(r"\bsys\.path\s*(?:\.\s*(?:insert|append|extend)\b|\[|\+?=)")
PATH_SETUP = "ovmf/benchpath.py"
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


def allows(rules, folder, target, used):
    """Whether folder's row lets it use the file used, of the folder target."""
    allowed = rules[folder]
    if target in (folder, "platform") or allowed is None:
        return True
    return target is not None and any(target == a or target.startswith(a + "/") or used.startswith(a)
                                      for a in allowed)


def imported_files(root, path, text):
    """The tree's Python files that path's text imports, and the bare names it
    imports that its own folder holds as modules: ([file], [bare name])."""
    files, bare = [], []
    here = os.path.dirname(path)
    for source, names, module in IMPORT.findall(text):
        for dotted in ([f"{source}.{name.strip()}" for name in names.split(",") if name.strip()] + [source]
                       if source else [module]):
            candidate = dotted.replace(".", "/") + ".py"
            if "." not in dotted and dotted != "benchpath" and os.path.exists(os.path.join(root, here, candidate)):
                bare.append(dotted)
            elif "." in dotted and os.path.exists(os.path.join(root, candidate)):
                files.append(candidate)
                break  # "from X import a, b": the modules a and b, else X itself
    return files, bare


def main():
    root = os.path.abspath(sys.argv[1])
    with open(os.path.join(root, "README.md")) as source:
        rules = allowed_folders(source.read())
    problems, checked = [], 0
    for directory, folders, files in os.walk(root):
        folders[:] = [f for f in folders if not f.startswith((".", "build", "__pycache__"))]
        for name in files:
            if not name.endswith((".cpp", ".h", ".in", ".py")):
                continue
            path = os.path.relpath(os.path.join(directory, name), root)
            folder = owner(path, rules)
            if folder is None:
                problems.append(f"{path}: its folder has no row in the README's Layout table")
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
                if os.path.basename(item) == os.path.basename(PATH_SETUP):
                    continue  # the one path setup, which every folder of programs uses
                if not allows(rules, folder, owner(item, rules), item):
                    problems.append(f"{path} {kind} {item}, which the Layout's row for {folder}/ does not allow")
    for problem in problems:
        print(problem)
    print(f"check-layout: {checked} includes and imports checked, {len(problems)} not as the README says")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
