#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The documents are references, not notebooks: none gives a commit hash
(7 to 40 hex digits with a letter and a digit among them, or any after
"commit", not part of a GUID, an 0x number or a longer digest) or a machine's load (a
load average, "on N cores beside", an N-core machine); history lives in
the change log and git, figures in what the tools print. And what they
name is there: every path of the tree a document gives in a code span
(a glob matches something), every link to a file of the tree and its
#anchor, and every `make TARGET` in a code span or block, a target of the
Makefile. Exits 1 naming each document, line and finding.
"""
import argparse
import glob
import os
import re
import sys

DOCUMENTS = ["README.md", "CONTRIBUTING.md", "SECURITY.md", "CHANGELOG.md", "docs/*.md", "bench/ovmf/edk2/README.md"]
COMMIT_HASH = re.compile(r"(?<![\w./#-])(?=[0-9a-f]*[a-f])(?=[0-9a-f]*[0-9])[0-9a-f]{7,40}(?![\w-])"
                         r"|(?<=\bcommit )[0-9a-f]{7,40}\b")
MACHINE_LOAD = re.compile(r"\bload averages?\b|\bon \d+ cores,? (?:beside|shared|busy)\b|\bother cores (?:busy|quiet)\b",
                          re.I)
# A placeholder in a path a document gives as a pattern: bench/mutants/NN-name.patch.
PLACEHOLDER = re.compile(r"(?<![A-Za-z])(?:NN|NAME|VERSION)(?![A-Za-z])")
CODE_SPAN = re.compile(r"`([^`\n]+)`")
LINK = re.compile(r"\]\(([^)\s]+)\)")
MAKE = re.compile(r"(?<![\w-])make ([a-z][\w-]*)")
TARGET = re.compile(r"^([a-z][\w-]*)\s*:(?!=)", re.M)
# The tree's top level as a path in a code span starts: its folders.
TREE_FOLDERS = ("platform/", "core/", "recording/", "smbios/", "variablepolicy/", "package/", "bench/", "cmake/",
                "docs/", ".ci/")


def documents(root):
    found = []
    for pattern in DOCUMENTS:
        found += sorted(os.path.relpath(path, root) for path in glob.glob(os.path.join(root, pattern)))
    return found


def slug(heading):
    """The anchor a Markdown renderer gives a heading."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    return re.sub(r"\s", "-", re.sub(r"[^\w\s-]", "", text))


def anchors(path):
    with open(path) as source:
        return {slug(line.lstrip("#")) for line in source if line.startswith("#")}


def code_lines(text):
    """(line number, text) of the code blocks' lines (fenced or indented) and each code span."""
    found, fenced = [], False
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("```"):
            fenced = not fenced
        elif fenced or line.startswith("    "):
            found.append((number, line))
        else:
            found += [(number, span) for span in CODE_SPAN.findall(line)]
    return found


def tree_path(span):
    """The path of the tree a code span names, or None."""
    word = span.split()[0] if span.split() else ""
    word = re.sub(r"'s$", "", word.rstrip(".,:;)"))
    if not word.startswith(TREE_FOLDERS) or "<" in word or "=" in word or PLACEHOLDER.search(word):
        return None
    return word


def problems_of(root, name, targets):
    path = os.path.join(root, name)
    with open(path) as source:
        text = source.read()
    problems = []
    for number, line in enumerate(text.splitlines(), 1):
        problems += [f"{name}:{number}: '{found}' looks like a commit hash; history lives in CHANGELOG.md and git"
                     for found in COMMIT_HASH.findall(line)]
        problems += [f"{name}:{number}: '{found.group(0)}' is a machine's load; a document gives a typical range"
                     for found in MACHINE_LOAD.finditer(line)]
        for link in LINK.findall(line):
            if re.match(r"[a-z]+:", link):
                continue
            target, _, anchor = link.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), target)) if target else path
            if not os.path.exists(linked):
                problems.append(f"{name}:{number}: links to {target}, which is not in the tree")
            elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
                problems.append(f"{name}:{number}: links to #{anchor}, no heading of {target or name}")
    for number, code in code_lines(text):
        spans = [code] if code.startswith(TREE_FOLDERS) or " " not in code else code.split()
        for span in spans:
            named = tree_path(span)
            # A unit named without its extension (bench/hostplatform/PlanRun) is its files'.
            if named and not glob.glob(os.path.join(root, named)) and not glob.glob(os.path.join(root, named + ".*")):
                problems.append(f"{name}:{number}: names {named}, which is not in the tree")
        problems += [f"{name}:{number}: 'make {target}': the Makefile has no such target"
                     for target in MAKE.findall(code) if target not in targets]
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root", help="the source tree")
    root = os.path.abspath(parser.parse_args().root)
    with open(os.path.join(root, "Makefile")) as source:
        targets = set(TARGET.findall(source.read()))
    names = documents(root)
    problems = [problem for name in names for problem in problems_of(root, name, targets)]
    for problem in problems:
        print(problem)
    print(f"check-documents: {len(names)} documents, {len(problems)} finding(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
