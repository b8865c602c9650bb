#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Unpacks the release archive as an integrator takes it in, for the EDK II
platform build: the archive's one top folder under --into, every file its
SHA256SUMS lists checked by coreutils' sha256sum, and no file it does not
list. The folder appears only once the checks pass, and then a stamp beside
it, <top>.checked, holding the archive's SHA-256 (the members keep the
release's date, which a build cannot compare with the archive's); a refused
archive leaves neither. Whatever else --into held goes first.

  unpack-release.py build/release/FeatureSyncPkg-1.1.tar.gz --into build/release/unpacked

Prints the top folder's path.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tarfile

SUMS = "SHA256SUMS"


class UnpackError(Exception):
    pass


def safe_members(tar, archive):
    """The archive's members, refused unless each is a plain file or folder
    under one top folder, without absolute paths or '..'; returns (top, members)."""
    members = tar.getmembers()
    tops = {member.name.split("/", 1)[0] for member in members}
    if len(tops) != 1:
        raise UnpackError(f"{archive}: {len(tops)} top folders, expected one")
    for member in members:
        parts = member.name.split("/")
        if member.name.startswith("/") or ".." in parts or not (member.isfile() or member.isdir()):
            raise UnpackError(f"{archive}: member {member.name!r} is not a plain file or folder inside the top folder")
    return tops.pop(), members


def check_sums(folder):
    """Raises UnpackError unless sha256sum --check passes on the folder's
    SHA256SUMS and it lists every other file there."""
    sums = os.path.join(folder, SUMS)
    if not os.path.exists(sums):
        raise UnpackError(f"the release has no {SUMS}")
    done = subprocess.run(["sha256sum", "--check", "--strict", "--quiet", SUMS], cwd=folder,
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise UnpackError(f"sha256sum --check {SUMS} failed:\n{(done.stdout + done.stderr).strip()}")
    with open(sums) as source:
        listed = {line.split("  ", 1)[1] for line in source.read().splitlines() if "  " in line}
    present = {os.path.relpath(os.path.join(root, name), folder)
               for root, _, names in os.walk(folder) for name in names} - {SUMS}
    if present != listed:
        raise UnpackError(f"{SUMS} does not list {sorted(present - listed)}")


def unpack(archive, into):
    """Unpacks archive under into, checked; returns the top folder's path."""
    os.makedirs(into, exist_ok=True)
    staging = os.path.join(into, ".unpacking")
    shutil.rmtree(staging, ignore_errors=True)
    try:
        with tarfile.open(archive, "r:gz") as tar:
            top, members = safe_members(tar, archive)
            # The members are checked above; the data filter, where Python has it, checks again.
            tar.extractall(staging, members=members,
                           **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
        check_sums(os.path.join(staging, top))
    except (tarfile.TarError, UnpackError, OSError) as error:
        shutil.rmtree(staging, ignore_errors=True)
        raise UnpackError(str(error)) from None
    target = os.path.join(into, top)
    shutil.rmtree(target, ignore_errors=True)
    os.replace(os.path.join(staging, top), target)
    os.rmdir(staging)
    with open(archive, "rb") as source:
        digest = hashlib.sha256(source.read()).hexdigest()
    with open(f"{target}.checked", "w") as out:
        out.write(f"{digest}  {os.path.basename(archive)}\n")
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("archive", help="the release archive (make-release.py's)")
    parser.add_argument("--into", required=True, help="the folder to unpack it under")
    args = parser.parse_args()
    try:
        # Any earlier release unpacked there goes first: only this one stands.
        for name in os.listdir(args.into) if os.path.isdir(args.into) else []:
            path = os.path.join(args.into, name)
            if os.path.isdir(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        print(unpack(args.archive, args.into))
    except UnpackError as error:
        print(f"unpack-release: {error}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
