#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Builds OVMF from Debian's EDK II source with the driver and the platform
stand-in in its DXE volume, as an integrator adds a binary module: in
four flavours (platformedits.py holds them, and the edits).

  build-platform.py --package build/release/unpacked/FeatureSyncPkg-1.1/FeatureSyncPkg
      [--readme build/release/unpacked/FeatureSyncPkg-1.1/README.md] --manifest FeatureSyncDxe.json
      --driver-ffs build/release/unpacked/FeatureSyncPkg-1.1/ffs/FeatureSyncDxe.ffs
      --standin-efi build/PlatformStandIn.efi --standin-guid GUID --standin-depex TEXT
      [--module variablepolicy/FeatureSyncVariablePolicyDxe.json build/FeatureSyncVariablePolicyDxe.ffs]...
      [--flavour release|strict|strict-smm|strict-policy|strict-measured]... [--work build/edk2]
      [--out build/platform]
      [--jobs N]

release: OvmfPkgIa32X64.dsc, RELEASE, Debian's flags for its 4 MB images
  -> OVMF_CODE.fd and OVMF_VARS.fd
strict:  OvmfPkgX64.dsc, DEBUG, ASSERT fatal (a dead loop after the ASSERT
  line), Heap Guard on the pages and pools of the boot-services memory
  types, null-pointer detection; no network stack, no Secure Boot
  -> OVMF_CODE.strict.fd and OVMF_VARS.strict.fd
strict-smm: the same with the variables behind SMM and Secure Boot built,
  the SMM page guard and null-pointer detection in SMM
  -> OVMF_CODE.strict-smm.fd and OVMF_VARS.strict-smm.fd
strict-policy: the strict build with the package's variable policy module
  (a --module) ahead of the stand-in and the driver
  -> OVMF_CODE.strict-policy.fd and OVMF_VARS.strict-policy.fd
strict-measured: the strict build with the TPM 2.0 stack (-DTPM2_ENABLE=TRUE)
  and EDK II's SmbiosMeasurementDxe in the DSC and the DXE volume; then,
  from the same workspace, the bare image: its FDF without the package's
  lines (no stand-in, no driver)
  -> OVMF_CODE.strict-measured.fd, OVMF_VARS.strict-measured.fd and
     OVMF_CODE.strict-measured-bare.fd

The platform's DSC and FDF are copies made by this script: the two binary
modules (and the flavour's further modules of the package ahead of them)
in the DSC's X64 components and at the end of the FDF's DXE volume,
the FDF rule for binary DXE drivers, and the FDF's relative includes made
package-relative so the copy finds them. The source tree carries one patch,
PlatformInitLib-NvVarStore-state.patch (see its header), without which a
DEBUG machine built with Secure Boot and without SMM hangs at its second boot.

Each built image is checked before it is moved into --out: the project's
decoder and UEFIExtract find every added file in the DXE volume, in order,
and the FFS file GenFds wrote of the driver (and of each further module) is
the project's own but for the header bytes GenFfs and the project's packer
set differently, the build report lists each as its manifest says, the build report's PCD section
shows the flavour's PCD values in every module, and the package README's
lines and command are those of the build (check-package.py). A refused or
failed build leaves no image of that flavour in --out. When no input changed
(source, patch, packages, flags, these scripts) a flavour is not rebuilt.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

import treepath  # the tree on the import path, and its root
from bench.ovmf.edk2 import edk2tree, packagecheck
from bench.ovmf.image import fdimage
from bench.tables import tables
from package.edk2 import edk2package, platformedits
from package.ffs import ffs

HERE = os.path.dirname(os.path.abspath(__file__))

IMAGE_CHECKER = os.path.join(HERE, "..", "image", "check_firmware_files.py")
PATCHES = [os.path.join(HERE, "PlatformInitLib-NvVarStore-state.patch")]
DXE_VOLUME = tables.FACTS["DXE_VOLUME_GUID"]
PLATFORM_PACKAGE, TOOLCHAIN, FLAVOURS = platformedits.PLATFORM_PACKAGE, platformedits.TOOLCHAIN, platformedits.FLAVOURS
# What each flavour's folder in --out keeps of its build, beside GenFds's
# FFS file of the driver, the report and the DSC and FDF copies.
COMMAND_FILE = packagecheck.COMMAND_FILE
# The stand-in belongs to the test platform: its own package, written here.
STANDIN = {"name": "PlatformStandIn", "package": "PlatformStandInPkg",
           "package_guid": "DD331119-4FE6-40F6-8DFB-1B7C1B970CBE", "version": "1.0"}


class BuildError(Exception):
    pass


def say(text):
    print(f"build-platform: {text}", flush=True)


# The platform's DSC and FDF copies.


def read_text(path):
    """A file's text and its line end (OVMF's files are CRLF)."""
    with open(path, newline="") as source:
        text = source.read()
    return text, "\r\n" if "\r\n" in text else "\n"


def write_if_changed(path, data):
    if isinstance(data, str):
        data = data.encode()
    if os.path.exists(path) and edk2package.read(path) == data:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ffs.write_whole(path, data)


def sync_tree(source, target):
    """target made a copy of source, files rewritten only when changed."""
    wanted = set()
    for folder, _, names in os.walk(source):
        for name in names:
            relative = os.path.relpath(os.path.join(folder, name), source)
            wanted.add(relative)
            write_if_changed(os.path.join(target, relative), edk2package.read(os.path.join(source, relative)))
    for folder, _, names in os.walk(target):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.relpath(path, target) not in wanted:
                os.remove(path)


# The source tree's patches.


def apply_patches(tree):
    """Applies the patches to the cached tree once; a stamp keeps what was
    applied, and a changed patch is reversed out and applied anew."""
    stamp = os.path.join(tree, ".featuresync-patches")
    wanted = b"".join(edk2package.read(path) for path in PATCHES)
    applied = edk2package.read(stamp) if os.path.exists(stamp) else b""
    if applied == wanted:
        return
    if applied:
        run_patch(tree, applied, reverse=True)
        os.remove(stamp)
    for path in PATCHES:
        say(f"patching the source: {os.path.basename(path)}")
        run_patch(tree, edk2package.read(path))
    write_if_changed(stamp, wanted)


def run_patch(tree, data, reverse=False):
    command = ["patch", "-p1", "--forward", "--no-backup-if-mismatch", "-s"] + (["-R"] if reverse else [])
    done = subprocess.run(command, cwd=tree, input=data, capture_output=True)
    if done.returncode != 0:
        raise BuildError(f"patch {'-R ' if reverse else ''}failed in {tree}:\n"
                         + (done.stdout + done.stderr).decode(errors="replace"))


# One flavour.


def inputs_digest(tree, packages, command):
    """What a flavour's image depends on: the tree's version and patches,
    every file of the workspace's packages, the command, these scripts."""
    digest = hashlib.sha256()

    def add(label, data):
        digest.update(label.encode() + b"\0" + len(data).to_bytes(8, "little") + data)

    add("tree", edk2package.read(os.path.join(tree, edk2tree.UNPACKED_STAMP)))
    for path in PATCHES:
        add("patch", edk2package.read(path))
    for folder, _, names in sorted(os.walk(packages)):
        for name in sorted(names):
            path = os.path.join(folder, name)
            add(os.path.relpath(path, packages), edk2package.read(path))
    add("command", "\0".join(command[:command.index("-n")] + command[command.index("-n") + 2:]).encode())
    package_tools = os.path.join(treepath.ROOT, "package", "edk2")
    for path in sorted(os.path.join(HERE, name) for name in os.listdir(HERE)) + sorted(
            os.path.join(package_tools, name) for name in os.listdir(package_tools)) + [
            os.path.join(treepath.ROOT, "package", "ffs", "ffs.py"),
            os.path.join(HERE, "..", "image", "fdimage.py"), IMAGE_CHECKER]:
        if path.endswith(".py") or path.endswith(".patch"):
            add(os.path.basename(path), edk2package.read(path))
    return digest.hexdigest()


def output_directory(dsc_text):
    match = re.search(r"^\s*OUTPUT_DIRECTORY\s*=\s*(\S+)", dsc_text, re.M)
    if not match:
        raise BuildError("the DSC has no OUTPUT_DIRECTORY")
    return match.group(1)


def build_flavour(flavour, tree, args, modules, driver, standin, ahead=()):
    """Builds one flavour with modules in its DSC and FDF (ahead, the
    further modules of the package it lists, then the stand-in and the
    driver), checks the image and moves it into --out."""
    workspace = os.path.join(os.path.abspath(args.work), "platform", flavour.name)
    packages = os.path.join(workspace, "packages")
    out = os.path.abspath(args.out)
    keep = os.path.join(out, flavour.name)  # GenFds's FFS of the driver and the build report
    code, variables = os.path.join(out, flavour.code), os.path.join(out, flavour.vars)
    digest_path = os.path.join(keep, "inputs.sha256")

    # The workspace's packages: the platform copy, the driver's package, the stand-in's.
    dsc_text, eol = read_text(os.path.join(tree, "OvmfPkg", f"{flavour.dsc}.dsc"))
    fdf_text, fdf_eol = read_text(os.path.join(tree, "OvmfPkg", f"{flavour.dsc}.fdf"))
    platform = os.path.join(packages, PLATFORM_PACKAGE)
    write_if_changed(os.path.join(platform, f"{flavour.dsc}.dsc"), platformedits.edited_dsc(dsc_text, eol, flavour, modules))
    write_if_changed(os.path.join(platform, f"{flavour.dsc}.fdf"), platformedits.edited_fdf(fdf_text, fdf_eol, flavour, modules))
    if flavour.bare_code:
        write_if_changed(os.path.join(platform, f"{flavour.dsc}{platformedits.BARE_FDF_SUFFIX}.fdf"),
                         platformedits.edited_fdf(fdf_text, fdf_eol, flavour, []))
    sync_tree(os.path.abspath(args.package), os.path.join(packages, driver.package_name))
    edk2package.write_package(standin, args.standin_efi, os.path.join(packages, standin.package_name))

    report = os.path.join(workspace, "build-report.txt")
    command = platformedits.build_command(flavour, args.jobs, report)
    digest = inputs_digest(tree, packages, command)
    bare = os.path.join(out, flavour.bare_code) if flavour.bare_code else None
    if (os.path.exists(digest_path) and edk2package.read(digest_path).decode().strip() == digest
            and os.path.exists(code) and os.path.exists(variables) and (bare is None or os.path.exists(bare))):
        say(f"{flavour.name}: up to date ({flavour.code})")
        return
    # From here on the old image no longer stands for the inputs.
    for path in (code, variables, digest_path) + ((bare,) if bare else ()):
        if os.path.exists(path):
            os.remove(path)

    env = edk2tree.environment(tree, workspace, [packages])
    log = os.path.join(workspace, "build.log")
    say(f"{flavour.name}: {' '.join(command)} ({log})")
    seconds = run_build(command, workspace, env, log, f"{flavour.name}: EDK II's build")
    say(f"{flavour.name}: built in {seconds:.0f} s")

    build_dir = os.path.join(workspace, output_directory(dsc_text), f"{flavour.target}_{TOOLCHAIN}")
    fv = os.path.join(build_dir, "FV")
    genfds_ffs = os.path.join(fv, "Ffs", f"{driver.file_guid}{driver.name}", f"{driver.file_guid}.ffs")

    # The checks, on staged copies; nothing reaches the image's name unless they pass.
    os.makedirs(keep, exist_ok=True)
    staged_code, staged_vars = code + ".unchecked", variables + ".unchecked"
    shutil.copyfile(os.path.join(fv, "OVMF_CODE.fd"), staged_code)
    shutil.copyfile(os.path.join(fv, "OVMF_VARS.fd"), staged_vars)
    try:
        check_image(staged_code, [further_expect(one, args) for one in ahead]
                    + [standin_expect(args), driver_expect(driver, args)])
        kept_ffs = os.path.join(keep, f"{driver.name}.ffs")
        kept_report = os.path.join(keep, "build-report.txt")
        shutil.copyfile(genfds_ffs, kept_ffs)
        shutil.copyfile(report, kept_report)
        for one in ahead:
            kept_further = os.path.join(keep, f"{one.name}.ffs")
            shutil.copyfile(os.path.join(fv, "Ffs", f"{one.file_guid}{one.name}", f"{one.file_guid}.ffs"),
                            kept_further)
            manifest, project_ffs = args.further[one.name][1:]
            for line in (packagecheck.compare_ffs(edk2package.read(kept_further), edk2package.read(project_ffs))
                         + [packagecheck.check_report(edk2package.read(kept_report).decode(errors="replace"),
                                                      manifest, package_of=driver)]):
                say(f"{flavour.name}: {one.name}: {line}")
        for name in (f"{flavour.dsc}.dsc", f"{flavour.dsc}.fdf"):
            shutil.copyfile(os.path.join(platform, name), os.path.join(keep, name))
        write_if_changed(os.path.join(keep, COMMAND_FILE), " ".join(command) + "\n")
        for line in packagecheck.check(kept_ffs, args.driver_ffs, kept_report, args.manifest, tree,
                                       os.path.abspath(args.package), [args.further[one.name][1] for one in ahead]):
            say(f"{flavour.name}: {line}")
        for line in packagecheck.check_flavour(keep, flavour, os.path.abspath(args.readme), driver, ahead):
            say(f"{flavour.name}: {line}")
    except (BuildError, packagecheck.CheckError, OSError) as error:
        for path in (staged_code, staged_vars):
            if os.path.exists(path):
                os.remove(path)
        raise BuildError(f"{flavour.name}: refused: {error}") from None
    os.replace(staged_vars, variables)
    os.replace(staged_code, code)
    platform_files = platform_module_files(tree, flavour)
    if platform_files:
        say(f"{flavour.name}: " + check_volume_files(code, platform_files, []))
    if bare:
        build_bare(flavour, workspace, env, args, fv, bare, platform_files, [driver, standin] + list(ahead))
    write_if_changed(digest_path, digest + "\n")
    say(f"{flavour.name}: {code} and {os.path.basename(variables)} checked and in place")


def platform_module_files(tree, flavour):
    """{file GUID: name} of the EDK II modules the flavour adds, from their INFs."""
    files = {}
    for inf in flavour.platform_modules:
        text, _ = read_text(os.path.join(tree, inf))
        match = re.search(r"^\s*FILE_GUID\s*=\s*([0-9A-Fa-f-]{36})", text, re.M)
        if not match:
            raise BuildError(f"{inf} has no FILE_GUID")
        files[match.group(1).upper()] = platformedits.platform_module_name(inf)
    return files


def check_volume_files(image, present, absent, label=None):
    """Raises BuildError unless the image's DXE volume holds every file of
    present ({GUID: name}) and none of absent (modules); returns a line,
    which names the image label (its file's name by default)."""
    label = label or os.path.basename(image)
    try:
        names = {one.name.upper() for one in fdimage.decode_image(edk2package.read(image), DXE_VOLUME).dxe.files}
    except ffs.FormatError as error:
        raise BuildError(f"{label}: {error}") from None
    missing = [name for guid, name in present.items() if guid not in names]
    found = [one.name for one in absent if one.file_guid.upper() in names]
    if missing or found:
        raise BuildError(f"{label}'s DXE volume lacks {missing or 'nothing'} and holds "
                         f"{found or 'nothing'} it should not")
    return (f"{label}'s DXE volume holds {', '.join(present.values()) or 'all it should'}"
            + (f" and none of {', '.join(one.name for one in absent)}" if absent else ""))


def run_build(command, workspace, env, log, what):
    """Runs EDK II's build command in the workspace, its output into log;
    returns the seconds it took, raises BuildError (what failed, the log's
    last lines) when it fails."""
    started = time.monotonic()
    with open(log, "w") as out_log:
        done = subprocess.run(command, cwd=workspace, env=env, stdout=out_log, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        with open(log, errors="replace") as source:
            tail = "".join(source.readlines()[-40:])
        raise BuildError(f"{what} failed (status {done.returncode}):\n{tail}")
    return time.monotonic() - started


def build_bare(flavour, workspace, env, args, fv, bare, platform_files, absent):
    """The flavour's bare image: the same DSC from the same workspace (the
    modules already built) with the FDF that leaves the package's lines
    out, so no stand-in and no driver; checked, then moved to bare."""
    command = platformedits.build_command(flavour, args.jobs, bare=True)
    log = os.path.join(workspace, "build-bare.log")
    say(f"{flavour.name}: the bare image: {' '.join(command)} ({log})")
    seconds = run_build(command, workspace, env, log, f"{flavour.name}: EDK II's build of the bare image")
    staged = bare + ".unchecked"
    shutil.copyfile(os.path.join(fv, "OVMF_CODE.fd"), staged)
    try:
        say(f"{flavour.name}: built the bare image in {seconds:.0f} s; "
            + check_volume_files(staged, platform_files, absent, os.path.basename(bare)))
    except BuildError:
        os.remove(staged)
        raise
    os.replace(staged, bare)


def driver_expect(driver, args):
    return [driver.file_guid, driver.file_type, driver.name, os.path.abspath(args.package_efi), driver.depex_text]


def further_expect(module, args):
    efi = os.path.join(os.path.abspath(args.package), module.name, f"{module.name}.efi")
    return [module.file_guid, module.file_type, module.name, efi, module.depex_text]


def standin_expect(args):
    return [args.standin_guid, "DRIVER", STANDIN["name"], os.path.abspath(args.standin_efi), args.standin_depex]


def check_image(image, expectations):
    command = [sys.executable, IMAGE_CHECKER, "image", image, "--dxe-volume", DXE_VOLUME, "--quiet"]
    for expected in expectations:
        command += ["--expect", *expected]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise BuildError((done.stdout + done.stderr).strip())
    say(done.stdout.strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--package", required=True, help="the driver's package (make-package.py's --out, or "
                        "the package folder of the unpacked release)")
    parser.add_argument("--readme", help="the package README (default: the package folder's README.md)")
    parser.add_argument("--manifest", required=True, help="the module manifest (FeatureSyncDxe.json)")
    parser.add_argument("--driver-ffs", required=True, help="the project's own FFS file of the driver")
    parser.add_argument("--standin-efi", required=True, help="the platform stand-in's PE32 image")
    parser.add_argument("--standin-guid", required=True, help="the stand-in's file GUID")
    parser.add_argument("--standin-depex", required=True, help='the stand-in\'s depex ("BEFORE <GUID> END")')
    parser.add_argument("--module", nargs=2, action="append", default=[], metavar=("MANIFEST", "FFS"),
                        help="a further module of the package: its manifest and the project's FFS file of it")
    parser.add_argument("--flavour", action="append", choices=sorted(FLAVOURS),
                        help="release, strict, strict-smm, strict-policy or strict-measured, repeatable (default: all)")
    parser.add_argument("--work", default="build/edk2", help="the EDK II cache and workspaces (build/edk2)")
    parser.add_argument("--out", default="build/platform", help="where the images go (build/platform)")
    parser.add_argument("--jobs", "-j", type=int, default=len(os.sched_getaffinity(0)),
                        help="build jobs (the CPUs this process may use)")
    args = parser.parse_args()
    args.readme = args.readme or os.path.join(args.package, "README.md")
    try:
        driver = edk2package.Module.from_manifest(args.manifest)
        args.package_efi = os.path.join(args.package, driver.name, f"{driver.name}.efi")
        if not os.path.exists(os.path.join(args.package, driver.name, f"{driver.name}.inf")):
            raise BuildError(f"{args.package} holds no {driver.name}/{driver.name}.inf; run make-package.py")
        # {name: (module, manifest, the project's FFS file)} of the further modules.
        args.further = {}
        for manifest, project_ffs in args.module:
            one = edk2package.Module.from_manifest(manifest, package_of=driver)
            args.further[one.name] = (one, os.path.abspath(manifest), os.path.abspath(project_ffs))
        standin = edk2package.Module(STANDIN["name"], args.standin_guid, "DXE_DRIVER", STANDIN["version"],
                                     ffs.parse_depex(args.standin_depex), args.standin_depex,
                                     STANDIN["package"], STANDIN["package_guid"], STANDIN["version"],
                                     "The test platform's stand-in: it provides what the driver "
                                     "consumes, so it is dispatched just before it.")
        edk2tree.ensure_packages()
        tree = edk2tree.fetch(os.path.abspath(args.work))
        edk2tree.build_basetools(tree, args.jobs)
        apply_patches(tree)
        os.makedirs(args.out, exist_ok=True)
        for name in args.flavour or list(FLAVOURS):
            missing = [one for one in FLAVOURS[name].ahead if one not in args.further]
            if missing:
                raise BuildError(f"{name} lists {', '.join(missing)}: give each with --module")
            ahead = [args.further[one][0] for one in FLAVOURS[name].ahead]
            build_flavour(FLAVOURS[name], tree, args, ahead + [standin, driver], driver, standin, ahead)
    except (BuildError, platformedits.EditError, edk2tree.Edk2Error, edk2package.PackageError, ffs.FormatError,
            OSError) as error:
        print(f"build-platform: {error}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
