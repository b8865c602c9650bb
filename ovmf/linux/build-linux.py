#!/usr/bin/env python3
"""Builds the Linux that reads the SMBIOS table back at the end of the run:
OUT/vmlinuz (Debian's kernel, EFI stub) and OUT/initrd.img (a gzip'd newc
initramfs holding static busybox, dmidecode with its libraries, and an init
that prints what dmidecode sees of the signature structure on the serial
console, then powers off).

The kernel package is downloaded once into CACHE with `apt-get download`;
later builds reuse it without touching the network.
"""
import argparse
import glob
import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "oracle"))
import tables  # noqa: E402

KERNEL_METAPACKAGE = "linux-image-amd64"
BUSYBOX = "/bin/busybox"
DMIDECODE = "/usr/sbin/dmidecode"
SIGNATURE_TYPE = 200  # the signature structure's SMBIOS type (0xC8)

# Each line the init prints starts with the Linux reader's prefix
# (oracle/ReportLines.def); the host finds them on the serial console among
# the kernel's messages. os_report.py reads them:
#   <prefix> init start                  the init runs
#   <prefix> init <what>-failed          a step of the init failed (mount, umount, ...)
#   <prefix> <reader> begin              reader is sysfs or devmem
#   <prefix> <reader> | <line>           what `dmidecode -t 200 -u` printed, line by line
#   <prefix> <reader> end <status>       its exit status
#   <prefix> <reader> table <address>    where that reader found the structure table
#   <prefix> done                        the init is about to power off
INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
say() { echo "@PREFIX@ $*"; }
say init start
mount -t proc proc /proc || say init mount-proc-failed
mount -t devtmpfs devtmpfs /dev || say init mount-dev-failed
mount -t sysfs sysfs /sys || say init mount-sys-failed
[ -e /sys/firmware/dmi/tables/DMI ] || say init sysfs-tables-missing

# read_table READER [dmidecode options]: the signature structure's bytes as
# this reader sees them, then the table address it used.
read_table() {
  reader=$1
  shift
  say "$reader begin"
  /usr/sbin/dmidecode "$@" -t @TYPE@ -u > /tmp/dmi.out 2>&1
  status=$?
  sed "s/^/@PREFIX@ $reader | /" /tmp/dmi.out
  say "$reader end $status"
  table=$(/usr/sbin/dmidecode "$@" 2>/dev/null | sed -n 's/^Table at \(0x[0-9A-Fa-f]*\)\.$/\1/p')
  say "$reader table ${table:-unknown}"
}

read_table sysfs
# Without /sys, dmidecode finds no EFI system table and scans F0000h-FFFFFh
# through /dev/mem for the entry point, as on a machine without EFI.
umount /sys || say init umount-sys-failed
read_table devmem --no-sysfs
say done
poweroff -f
""".replace("@TYPE@", str(SIGNATURE_TYPE)).replace("@PREFIX@", tables.LINUX_PREFIX)


def fail(message):
    sys.exit(f"build-linux: {message}")


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def kernel_package():
    """The versioned kernel package the metapackage depends on."""
    output = subprocess.run(["apt-cache", "depends", KERNEL_METAPACKAGE], capture_output=True,
                            text=True).stdout
    match = re.search(r"Depends:\s*(linux-image-[0-9][^\s]*-amd64)", output)
    return match.group(1) if match else None


def download_kernel(cache):
    """Returns the cached kernel .deb, downloading it when the cache has none."""
    cached = sorted(glob.glob(os.path.join(cache, "linux-image-[0-9]*-amd64_*.deb")))
    if cached:
        return cached[-1]
    root = os.geteuid() == 0
    package = kernel_package()
    if package is None and root:
        run(["apt-get", "update"], stdout=subprocess.DEVNULL)
        package = kernel_package()
    if package is None:
        fail(f"apt-cache knows no {KERNEL_METAPACKAGE}; as root run: apt-get update")
    # Into a folder of its own first: an interrupted download must not pass for the cache.
    partial = os.path.join(cache, "partial")
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    command = ["apt-get", "download", package]
    if root:
        command[1:1] = ["-o", "APT::Sandbox::User=root"]  # the cache need not be _apt's
    if subprocess.run(command, cwd=partial).returncode != 0:
        if not root:
            fail(f"could not download {package}; run as root: apt-get update && "
                 f"(cd {cache} && apt-get download {package})")
        run(["apt-get", "update"], stdout=subprocess.DEVNULL)
        run(command, cwd=partial)
    downloaded = glob.glob(os.path.join(partial, "linux-image-[0-9]*-amd64_*.deb"))
    if len(downloaded) != 1:
        fail(f"apt-get download {package} left {len(downloaded)} packages in {partial}")
    deb = os.path.join(cache, os.path.basename(downloaded[0]))
    os.replace(downloaded[0], deb)
    shutil.rmtree(partial, ignore_errors=True)
    return deb


def extract_kernel(deb, out):
    """Copies the package's /boot/vmlinuz-* to OUT/vmlinuz, unpacking nothing else (the
    modules are some 400 MB that the initramfs does not need)."""
    with tempfile.TemporaryDirectory() as tree:
        unpack = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
        run(["tar", "-x", "-C", tree, "--wildcards", "./boot/vmlinuz-*"], stdin=unpack.stdout)
        unpack.stdout.close()
        if unpack.wait() != 0:
            fail(f"dpkg-deb could not read {deb}")
        kernels = glob.glob(os.path.join(tree, "boot", "vmlinuz-*"))
        if len(kernels) != 1:
            fail(f"{deb} holds {len(kernels)} kernels in /boot")
        shutil.copyfile(kernels[0], os.path.join(out, "vmlinuz"))


def shared_libraries(program):
    """The shared libraries program needs, as (path in the image, path here)."""
    output = run(["ldd", program], capture_output=True, text=True).stdout
    libraries = []
    for line in output.splitlines():
        fields = line.split()
        if "=>" in fields:
            path = fields[fields.index("=>") + 1]
        elif fields and fields[0].startswith("/"):
            path = fields[0]
        else:
            continue  # the vDSO
        if not os.path.exists(path):
            fail(f"{program} needs {path}, which ldd cannot find")
        libraries.append((path, os.path.realpath(path)))
    return libraries


class Cpio:
    """A newc cpio archive, entries in the order added, times fixed at zero."""

    def __init__(self):
        self.data = io.BytesIO()
        self.inode = 1
        self.directories = set()

    def _entry(self, name, mode, body=b""):
        header = "070701" + "".join(f"{value:08X}" for value in (
            self.inode, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name) + 1, 0))
        self.inode += 1
        self.data.write(header.encode() + name.encode() + b"\0")
        self.data.write(b"\0" * (-(110 + len(name) + 1) % 4))
        self.data.write(body)
        self.data.write(b"\0" * (-len(body) % 4))

    def directory(self, name):
        parts = name.strip("/").split("/")
        for depth in range(1, len(parts) + 1):
            path = "/".join(parts[:depth])
            if path not in self.directories:
                self.directories.add(path)
                self._entry(path, 0o040755)

    def file(self, name, body, mode=0o755):
        name = name.strip("/")
        if "/" in name:
            self.directory(name.rsplit("/", 1)[0])
        self._entry(name, 0o100000 | mode, body)

    def symlink(self, name, target):
        name = name.strip("/")
        if "/" in name:
            self.directory(name.rsplit("/", 1)[0])
        self._entry(name, 0o120777, target.encode())

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return self.data.getvalue()


def build_initramfs(out):
    for tool in (BUSYBOX, DMIDECODE):
        if not os.path.exists(tool):
            fail(f"{tool} is missing; install busybox-static and dmidecode")
    archive = Cpio()
    for folder in ("dev", "proc", "sys", "tmp", "bin", "sbin", "usr/bin", "usr/sbin"):
        archive.directory(folder)
    with open(BUSYBOX, "rb") as source:
        archive.file("bin/busybox", source.read())
    with open(DMIDECODE, "rb") as source:
        archive.file("usr/sbin/dmidecode", source.read())
    for name, real in shared_libraries(DMIDECODE):
        with open(real, "rb") as source:
            archive.file(name, source.read())
    archive.file("init", INIT.encode())
    # mtime=0: the same inputs give the same image.
    with open(os.path.join(out, "initrd.img"), "wb") as image:
        image.write(gzip.compress(archive.finish(), compresslevel=9, mtime=0))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="folder for vmlinuz and initrd.img")
    parser.add_argument("--cache", help="folder keeping the downloaded kernel (default OUT/cache)")
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    cache = os.path.abspath(args.cache or os.path.join(out, "cache"))
    os.makedirs(cache, exist_ok=True)
    deb = download_kernel(cache)
    extract_kernel(deb, out)
    build_initramfs(out)
    print(f"build-linux: {os.path.join(out, 'vmlinuz')} from {os.path.basename(deb)}, "
          f"{os.path.join(out, 'initrd.img')}")


if __name__ == "__main__":
    main()
