# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The versioned release: FeatureSyncPkg-VERSION.tar.gz, one top folder
FeatureSyncPkg-VERSION/ holding the EDK II package (its DEC, and each
module's INF, image and depex), the FFS files under ffs/, LICENSE,
CHANGELOG.md, the package README and SHA256SUMS (sha256sum's lines for
every other file).

The archive is the same bytes from every build of the same inputs: members
in byte order of their paths, directories before what they hold, owner and
group 0 without names, modes 0644 and 0755, every time stamp the release's
date in CHANGELOG.md at 00:00 UTC, ustar headers only; gzip at level 9
with no file name and time 0.
"""
import calendar
import gzip
import hashlib
import io
import os
import re
import tarfile
import time

from package.ffs import ffs

CHANGELOG_VERSION = re.compile(r"^## \[(?P<version>[^\]]+)\](?: - (?P<date>\d{4}-\d{2}-\d{2}))?\s*$", re.M)
SUMS = "SHA256SUMS"


class ReleaseError(Exception):
    """An input the release cannot be made from."""


def release_date(changelog, version):
    """The date (YYYY-MM-DD) CHANGELOG.md's text gives version, which must be
    its newest released version."""
    released = [match for match in CHANGELOG_VERSION.finditer(changelog) if match.group("version") != "Unreleased"]
    if not released or released[0].group("version") != version:
        newest = released[0].group("version") if released else "none"
        raise ReleaseError(f"CHANGELOG.md's newest version is {newest}, the manifest's {version}: "
                           f"give {version} its section")
    if not released[0].group("date"):
        raise ReleaseError(f"CHANGELOG.md's section for {version} has no date (## [{version}] - YYYY-MM-DD)")
    return released[0].group("date")


def epoch(date):
    """Seconds since 1970 of date (YYYY-MM-DD) at 00:00 UTC."""
    return calendar.timegm(time.strptime(date, "%Y-%m-%d"))


def sums_text(files):
    """sha256sum's lines for {path: bytes}, in path order."""
    return "".join(f"{hashlib.sha256(data).hexdigest()}  {path}\n" for path, data in sorted(files.items()))


def package_files(package_dir, modules):
    """{path in the archive: bytes} of the package folder (named by its
    package), holding exactly the DEC, each module's INF, image and depex,
    and its README (which goes to the top folder)."""
    package = modules[0].package_name
    wanted = {f"{package}.dec", "README.md"}
    for module in modules:
        wanted |= {f"{module.name}/{module.name}.{kind}" for kind in ("inf", "efi", "depex")}
    found = set()
    for folder, _, names in os.walk(package_dir):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), package_dir).replace(os.sep, "/"))
    if found != wanted:
        raise ReleaseError(f"{package_dir} is not the package as written: missing "
                           f"{sorted(wanted - found) or 'nothing'}, not expected {sorted(found - wanted) or 'nothing'}")
    files = {}
    for relative in sorted(wanted):
        with open(os.path.join(package_dir, relative), "rb") as source:
            files["README.md" if relative == "README.md" else f"{package}/{relative}"] = source.read()
    return files


def release_files(package_dir, modules, ffs_files, licence, changelog):
    """{path under the top folder: bytes} of the release, SHA256SUMS included."""
    files = package_files(package_dir, modules)
    for path in ffs_files:
        with open(path, "rb") as source:
            files[f"ffs/{os.path.basename(path)}"] = source.read()
    for name, path in (("LICENSE", licence), ("CHANGELOG.md", changelog)):
        with open(path, "rb") as source:
            files[name] = source.read()
    files[SUMS] = sums_text(files).encode()
    return files


def archive_bytes(top, files, mtime):
    """The .tar.gz of files ({path: bytes}) under the folder top, every
    member's time mtime."""
    folders = {top} | {f"{top}/{os.path.dirname(path)}" for path in files if "/" in path}
    for folder in list(folders):
        while "/" in folder:
            folder = os.path.dirname(folder)
            folders.add(folder)
    members = sorted([(folder, None) for folder in folders] + [(f"{top}/{path}", data) for path, data in files.items()])
    tar_bytes = io.BytesIO()
    with tarfile.open(fileobj=tar_bytes, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.mtime, info.uid, info.gid, info.uname, info.gname = mtime, 0, 0, "", ""
            if data is None:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            else:
                info.mode, info.size = 0o644, len(data)
                tar.addfile(info, io.BytesIO(data))
    packed = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=packed, compresslevel=9, mtime=0) as out:
        out.write(tar_bytes.getvalue())
    return packed.getvalue()


def read(path):
    with open(path, "rb") as source:
        return source.read()


def write_release(out, modules, package_dir, ffs_files, licence, changelog):
    """Writes out/<package>-<version>.tar.gz, replacing it only when its
    bytes change, and removes the folder's archives of other versions.
    Returns the archive's path."""
    package, version = modules[0].package_name, modules[0].package_version
    with open(changelog) as source:
        date = release_date(source.read(), version)
    top = f"{package}-{version}"
    data = archive_bytes(top, release_files(package_dir, modules, ffs_files, licence, changelog), epoch(date))
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, f"{top}.tar.gz")
    for name in os.listdir(out):
        if name.startswith(f"{package}-") and name.endswith(".tar.gz") and name != os.path.basename(path):
            os.remove(os.path.join(out, name))
    if not os.path.exists(path) or read(path) != data:
        ffs.write_whole(path, data)
    return path
