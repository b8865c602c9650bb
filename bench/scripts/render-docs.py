#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Writes or checks the documents' generated sections: each stands between a
begin and an end marker comment and is what its source gives, never a hand
copy: the platform contract (package/edk2/contract.py), the lines a
platform's DSC and FDF take and the test platforms' flavours
(package/edk2/platformedits.py), the named plans, platform inputs, OS
stages, firmwares and plan letters (bench/tables/*.def, through tables.py) and the
tree's rooms (bench/tests/check-layout.py --rooms).

  render-docs.py --write    rewrites every generated section
  render-docs.py --check    fails naming each section that is not what its source gives

A marker of a section the renderer does not write, a section missing its
markers and a hand edit between them are each an error that names the
document and the section.
"""
import argparse
import json
import os
import subprocess
import sys
from collections import namedtuple

import treepath  # the tree on the import path, and its root
from bench.tables import tables
from package.edk2 import contract, edk2package, platformedits

ROOT = treepath.ROOT
RENDERER = "bench/scripts/render-docs.py"
DRIVER_MANIFEST = os.path.join(ROOT, "FeatureSyncDxe.json")
POLICY_MANIFEST = os.path.join(ROOT, "variablepolicy", "FeatureSyncVariablePolicyDxe.json")
LAYOUT_CHECK = os.path.join(ROOT, "bench", "tests", "check-layout.py")

# A generated section: the document it stands in, its name, what it is written
# from (for the marker), and the function that gives its lines between the markers.
Section = namedtuple("Section", "document name source lines")


class RenderError(Exception):
    """A document whose generated section is missing, misplaced or not what its source gives."""


def cell(text):
    return text.replace("|", "\\|")


def table(columns, rows):
    """A Markdown table's lines."""
    return ["| " + " | ".join(columns) + " |", "|" + "---|" * len(columns)] + [
        "| " + " | ".join(cell(value) for value in row) + " |" for row in rows]


def paragraph(text):
    """A paragraph's lines, wrapped as the hand-written ones are."""
    return edk2package.wrap(text, 74)


def fenced(lines):
    return ["```"] + list(lines) + ["```"]


def modules():
    """(the driver's module, the policy module), as the package writer reads their manifests."""
    driver = edk2package.Module.from_manifest(DRIVER_MANIFEST)
    return driver, edk2package.Module.from_manifest(POLICY_MANIFEST, package_of=driver)


def platform_lines():
    """PACKAGES_PATH and the DSC and FDF lines an integrator adds, as the build adds them."""
    driver, policy = modules()
    package = driver.package_name
    return [
        *paragraph(f"The DSC and FDF name each module by a path that starts with `{package}/`, so the folder that holds "
        f"`{package}/` (the release's top folder, `{package}-{driver.package_version}/`) goes in "
        "`PACKAGES_PATH` beside the EDK II tree, or is the `WORKSPACE`:"),
        "",
        *fenced([f"export PACKAGES_PATH=/path/to/edk2:/path/to/the/folder/holding/{package}"]),
        "",
        *paragraph(f"At the end of the DSC, a `{platformedits.COMPONENTS_SECTION}` section of its own (a second one is "
        f"allowed; `OvmfPkgX64.dsc` has only `[Components]`). `{policy.name}`'s line is for a platform that "
        "takes the policy module; it goes first, as a platform lists its policies ahead of its drivers:"),
        "",
        *fenced(platformedits.component_lines([policy, driver])),
        "",
        *paragraph(f"In the FDF's `{platformedits.DXE_VOLUME_SECTION}`, after the section's last `INF` or `!include` "
        "line and before the comment banner that opens the next section, in the same order:"),
        "",
        *fenced(platformedits.volume_lines([policy, driver])),
        "",
        *paragraph("At the end of the FDF, unless it has one, GenFds's rule for binary DXE drivers (OVMF's FDF has "
        "only `UEFI_DRIVER.BINARY`, which adds a VERSION section):"),
        "",
        *fenced(platformedits.rule_lines()),
    ]


def nv_store_words(flavour):
    """What the flavour makes of PEI's variable store check and the source's patch."""
    if flavour.needs_nv_store_patch:
        return "runs PEI's variable store check in DEBUG: it needs the patch (below)"
    if flavour.runs_nv_store_check:
        return "runs PEI's variable store check without its ASSERT (RELEASE): no patch needed"
    if flavour.flag("SECURE_BOOT_ENABLE") == "TRUE":
        return "never calls PEI's variable store check (SMM keeps the store in flash): no patch needed"
    return "does not compile PEI's variable store check (no Secure Boot): no patch needed"


def flavour_lines():
    """Each flavour of the test platforms' build: its images, its command, the lines its DSC adds."""
    lines = []
    for flavour in platformedits.FLAVOURS.values():
        command = edk2package.wrap_command(platformedits.build_command(flavour, report="build-report.txt"))
        lines += [f"### `{flavour.name}`: `{flavour.dsc}.dsc`, {flavour.target}", "",
                  *paragraph(f"{flavour.summary[0].upper()}{flavour.summary[1:]}. Its images: `{flavour.code}` and `{flavour.vars}`"
                  + (f", and `{flavour.bare_code}` from the same workspace without the package's lines (the "
                     "same command with `-f " + f"{platformedits.PLATFORM_PACKAGE}/{flavour.dsc}"
                     f"{platformedits.BARE_FDF_SUFFIX}.fdf`): neither the stand-in nor the driver"
                     if flavour.bare_code else "") + f". It {nv_store_words(flavour)}."), "",
                  *fenced([("  " if index else "") + part + (" \\" if index < len(command) - 1 else "")
                           for index, part in enumerate(command)])]
        if flavour.ahead:
            lines += ["", *paragraph("The DSC and the DXE volume list "
                                     + ", ".join(f"`{name}`" for name in flavour.ahead)
                                     + " ahead of the stand-in and the driver.")]
        if flavour.platform_modules:
            lines += ["", *paragraph("The DSC (a section of its own) and the DXE volume add EDK II's "
                                     + ", ".join(f"`{inf}`" for inf in flavour.platform_modules)
                                     + ", ahead of the package's lines.")]
        if flavour.libraries:
            lines += ["", "The DSC ends with the library classes these flags leave unmapped:", "",
                      *fenced(platformedits.library_lines(flavour))]
        if flavour.tpm_pcds_dynamic:
            lines += ["", *paragraph(f"The DSC comments out `{platformedits.TPM_HII_PCDS_INCLUDE}` and gives its "
                                     "PCDs as dynamic ones (below):"), "", *fenced(platformedits.tpm_pcd_lines(flavour))]
        lines.append("")
    return lines[:-1]


RUNS = {"HOST": "host only", "OVMF": "OVMF", "OVMF_LINUX": "OVMF, then Linux", "OVMF_TPM": "OVMF with a TPM, then Linux"}
SETS = {"TEST_SET": "make test's", "WHOLE_SET": "`make combinations`' only", "NO_SET": "-"}


def plan_lines():
    """Plans.def: each named plan, its firmware, where it runs and why."""
    rows = []
    for plan in tables.PLANS.values():
        test = f"`{plan.name}`" if plan.run != "HOST" else "-"
        combinations = SETS[plan.set] + (f" (signals {', '.join(plan.signals)})" if plan.signals else "")
        rows.append((f"`{plan.name}`", f"`{plan.plan}`", f"`{plan.firmware}`", RUNS[plan.run], test, combinations,
                     plan.meaning))
    return table(["Plan", "Boots", "Firmware", "Runs on", "ctest test", "Combinations set", "Why"], rows)


def letter_lines():
    return table(["Letter", "What the platform does about the feature on that boot"],
                 [(f"`{row.letter}`", row.meaning) for row in tables.PLAN_LETTERS]) + [
        "", *paragraph(f"A run that names no plan boots the default plan, `{tables.DEFAULT_PLAN}`; a plan "
                       f"has at most {tables.MAX_PLAN_LENGTH} boots.")]


def input_lines():
    return table(["Input", "What the platform does at the boot's start"],
                 [(f"`[{row.text}]`", row.meaning) for row in tables.PLATFORM_INPUTS])


def stage_lines():
    return table(["Stage", "What the operating system does after the boot", "Steps"],
                 [(f"`({row.text})`", row.meaning, str(len(tables.stage_steps(row.text))))
                  for row in tables.OS_STAGES])


def firmware_lines():
    def mark(value):
        return "yes" if value else "no"
    return table(["Firmware", "Authenticated variables", "User always present", "Variable policy module",
                  "SMBIOS 3.x table", "Store's flash SMM-only"],
                 [(f"`{facts.name}`", mark(facts.authenticated_variables), mark(facts.physical_presence),
                   mark(facts.variable_policy), mark(facts.smbios3_table), mark(facts.smm_only_flash))
                  for facts in tables.FIRMWARES.values()])


def layout_lines():
    """The rooms of bench/tests/check-layout.py, as its --rooms prints them."""
    printed = subprocess.run([sys.executable, LAYOUT_CHECK, "--rooms"], capture_output=True, text=True)
    if printed.returncode != 0:
        raise RenderError(f"check-layout.py --rooms failed: {printed.stderr.strip()}")
    rows, files = [], []
    for line in printed.stdout.splitlines():
        entry = json.loads(line)
        if "files" in entry:
            files = entry["files"]
            continue
        if not entry["code"]:
            uses = "holds no code"
        elif entry["uses"] is None:
            uses = "any folder"
        else:
            uses = ", ".join(["its own", "`platform/`"] + [f"`{used}`" if used.endswith(".py") else f"`{used}/`"
                                                        for used in entry["uses"]])
        rows.append((f"`{entry['room']}/`", entry["holds"], uses))
    return table(["Room", "What it holds", "Includes or imports from"], rows) + [
        "", *paragraph("At the top level beside them: " + ", ".join(f"`{name}`" for name in files) + ".")]


SECTIONS = [
    Section("docs/INTEGRATING.md", "platform-contract", None, None),
    Section("docs/INTEGRATING.md", "platform-lines", "package/edk2/platformedits.py and the manifests",
            platform_lines),
    Section("docs/TESTING.md", "plan-letters", "bench/tables/RunPlan.def", letter_lines),
    Section("docs/TESTING.md", "plans", "bench/tables/Plans.def", plan_lines),
    Section("docs/TESTING.md", "platform-inputs", "bench/tables/PlatformInputs.def", input_lines),
    Section("docs/TESTING.md", "os-stages", "bench/tables/OsStages.def", stage_lines),
    Section("docs/TESTING.md", "firmwares", "bench/tables/Firmwares.def", firmware_lines),
    Section("docs/TESTING.md", "layout", "bench/tests/check-layout.py", layout_lines),
    Section("bench/ovmf/edk2/README.md", "flavours", "package/edk2/platformedits.py", flavour_lines),
]


def markers(section):
    """(begin line, end line) of the section."""
    if section.name == "platform-contract":
        return contract.BEGIN, contract.END
    return (f"<!-- {section.name}: begin. Written by {RENDERER} from {section.source}; edit the source, not this. -->",
            f"<!-- {section.name}: end -->")


def text(section):
    """The section's lines as written, markers included, each ending in a newline."""
    if section.name == "platform-contract":
        return contract.table_text(DRIVER_MANIFEST).splitlines(keepends=True)
    begin, end = markers(section)
    return [line + "\n" for line in [begin, *section.lines(), end]]


def marker_names(lines):
    """The section names of the lines that look like a generated section's marker."""
    found = set()
    for line in lines:
        if line.startswith("<!-- ") and (": begin" in line or line.rstrip().endswith(": end -->")):
            found.add(line[len("<!-- "):].split(":", 1)[0])
    return found


def place(lines, section, document):
    """(start, end) of the section's lines in the document's lines, markers included."""
    begin, end = markers(section)
    begins = [index for index, line in enumerate(lines) if line.rstrip("\n") == begin]
    ends = [index for index, line in enumerate(lines) if line.rstrip("\n") == end]
    if len(begins) != 1 or len(ends) != 1 or ends[0] < begins[0]:
        raise RenderError(f"{document}: {len(begins)} begin and {len(ends)} end marker line(s) of its "
                          f"{section.name} section, expected one of each, in that order")
    return begins[0], ends[0] + 1


def sections_of(document, lines):
    """[(section, start, end)] of the sections the renderer writes in the document's lines, in order."""
    sections = [section for section in SECTIONS if section.document == document]
    unknown = sorted(marker_names(lines) - {section.name for section in sections})
    if unknown:
        raise RenderError(f"{document}: markers of {', '.join(unknown)}, a section the renderer does not write")
    placed = [(section, *place(lines, section, document)) for section in sections]
    return sorted(placed, key=lambda entry: entry[1])


def differences(document, lines):
    """A line for each of the document's sections that is not what its source gives."""
    found = []
    for section, start, end in sections_of(document, lines):
        written, wanted = lines[start:end], text(section)
        if written != wanted:
            index = next((index for index, (got, want) in enumerate(zip(written, wanted)) if got != want),
                         min(len(written), len(wanted)))
            got = written[index].rstrip("\n") if index < len(written) else "(no line)"
            want = wanted[index].rstrip("\n") if index < len(wanted) else "(no line)"
            found.append(f"{document}: its {section.name} section, line {start + index + 1}, is not what "
                         f"its source gives ({section.source or 'package/edk2/contract.py'}; write it with "
                         f"{RENDERER} --write):\n  has:  {got[:160]}\n  want: {want[:160]}")
    return found


def rendered(document, lines):
    """The document's lines with each of its sections as its source gives it."""
    for section, start, end in reversed(sections_of(document, lines)):
        lines = lines[:start] + text(section) + lines[end:]
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--write", action="store_true", help="rewrite every generated section")
    group.add_argument("--check", action="store_true", help="fail unless every generated section is as written")
    parser.add_argument("--root", default=ROOT, help="the tree whose documents to write or check (this one)")
    args = parser.parse_args()
    problems = []
    for document in dict.fromkeys(section.document for section in SECTIONS):
        path = os.path.join(args.root, document)
        try:
            with open(path) as source:
                old = source.read().splitlines(keepends=True)
            if args.check:
                problems += differences(document, old)
                continue
            new = rendered(document, old)
            if new != old:
                with open(path, "w") as out:
                    out.write("".join(new))
                print(f"render-docs: {document} written")
        except (RenderError, contract.ContractError, edk2package.PackageError, OSError) as error:
            problems.append(str(error))
    for problem in problems:
        print(f"render-docs: {problem}", file=sys.stderr)
    if not problems:
        print(f"render-docs: {len(SECTIONS)} generated sections {'written' if args.write else 'as their sources give'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
