# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Builds the Linux of the run (build-linux.py is its command line): OUT/vmlinuz (Debian's kernel, EFI stub) and
OUT/initrd.img (a gzip'd newc initramfs holding static busybox, dmidecode
and chattr with their libraries, the kernel's efivarfs module, the
operating system's signed writes, and an init). The init either runs the
operating system's stage the kernel options name (bench/tables/OsStages.def: its
writes, as root, through efivarfs and /dev/mem, each read back) and then
resets into the next boot, or reads the table back: it prints what
dmidecode sees of the signature structure on the serial console, then
powers off. Every run first says whether the machine has a TPM and, when
it has, prints PCR1, the firmware's event log and the SMBIOS table the
kernel reads.

The signed writes are made on the host at build time (SIGNED, from
bench/tools/FeatureSyncOsPayloads, with a key of that build's own) and packed as
/auth/<stage>-<step>-<boot>: the init writes the one of the boot it runs
after, so that a later write of a variable carries a later time stamp.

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

from bench.tables import tables

KERNEL_METAPACKAGE = "linux-image-amd64"
BUSYBOX = "/bin/busybox"
DMIDECODE = "/usr/sbin/dmidecode"
CHATTR = "/usr/bin/chattr"  # e2fsprogs': busybox has none, and efivarfs files are immutable
SIGNATURE_TYPE = tables.FACTS["SIGNATURE_STRUCTURE_TYPE"]  # the signature structure's SMBIOS type

# Each line the init prints starts with the Linux reader's prefix
# (bench/tables/ReportLines.def); the host finds them on the serial console among
# the kernel's messages. os_report.py, their one reader, reads them:
#   <prefix> init start                  the init runs
#   <prefix> init <what>-failed          a step of the init failed (mount, umount, ...)
#   <prefix> <reader> begin              reader is sysfs or devmem
#   <prefix> <reader> | <line>           what `dmidecode -t <its type> -u` printed, line by line
#   <prefix> <reader> end <status>       its exit status
#   <prefix> <reader> table <address>    where that reader found the structure table
#   <prefix> <reader> entry <version>    the entry point it took: 3.0.0 (a 3.x one), 2.8 (a 2.x one)
#   <prefix> stage <name> <step> <result> [<what the kernel said>]
#                                        a stage's step came to ok, differs, refused, dropped or
#                                        landed (a write the firmware took, read back as written or not)
#   <prefix> stage <name> sees-state <yes|no>
#                                        whether efivarfs shows the state variable to the OS
#   <prefix> tpm none                    the machine has no TPM (no /sys/class/tpm/tpm0)
#   <prefix> tpm pcr <bank> <index> <hex>
#                                        a PCR as the kernel reads it (/sys/class/tpm/tpm0/pcr-<bank>/<index>)
#   <prefix> <dump> begin                dump is "tpm log" (securityfs' binary_bios_measurements), "dmi
#   <prefix> <dump> | <hex>              entry" or "dmi table" (the SMBIOS entry point and table the
#   <prefix> <dump> end <status>         kernel reads, /sys/firmware/dmi/tables): xxd's lines and status
#   <prefix> done                        the init is about to power off or reset
INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin:/usr/sbin
say() { echo "@PREFIX@ $*"; }
say init start
mount -t proc proc /proc || say init mount-proc-failed
mount -t devtmpfs devtmpfs /dev || say init mount-dev-failed
mount -t sysfs sysfs /sys || say init mount-sys-failed
[ -e /sys/firmware/dmi/tables/DMI ] || say init sysfs-tables-missing

# dump NAME FILE: FILE's bytes in hex, as lines of NAME.
dump() {
  say "$1 begin"
  xxd -p -c 32 "$2" > /tmp/dump.hex 2>/dev/null
  status=$?
  sed "s/^/@PREFIX@ $1 | /" /tmp/dump.hex
  say "$1 end $status"
}
# read_tpm: with a TPM, PCR1 in each bank the kernel shows, the firmware's
# event log and the SMBIOS table the kernel reads, for the host to replay
# the log and check its SMBIOS events against the table. The kernel's TPM
# drivers (TIS, CRB) and securityfs are built in.
read_tpm() {
  tpm=/sys/class/tpm/tpm0
  if [ ! -e $tpm ]; then say "tpm none"; return; fi
  for bank in $tpm/pcr-*; do
    [ -e $bank/1 ] && say "tpm pcr ${bank##*/pcr-} 1 $(cat $bank/1)"
  done
  mount -t securityfs securityfs /sys/kernel/security || say init mount-securityfs-failed
  dump "tpm log" /sys/kernel/security/tpm0/binary_bios_measurements
  umount /sys/kernel/security
  dump "dmi entry" /sys/firmware/dmi/tables/smbios_entry_point
  dump "dmi table" /sys/firmware/dmi/tables/DMI
}
read_tpm

option() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
stage=$(option @STAGE_OPTION@)
after=$(option @AFTER_OPTION@)
boot=$(option @BOOT_OPTION@)
efivars=/sys/firmware/efi/efivars
cfg=/sys/bus/pci/devices/0000:00:00.0/config
tmp=/tmp

@HELPERS@
if [ -n "$stage" ]; then
  insmod /lib/modules/efivarfs.ko || say init insmod-efivarfs-failed
  mount -t efivarfs efivarfs $efivars || say init mount-efivarfs-failed
  if [ -e $efivars/@STATE_FILE@ ]; then say "stage $stage sees-state yes"; else say "stage $stage sees-state no"; fi
  case "$stage" in
@STAGES@
    *) say "init unknown-stage-$stage" ;;
  esac
  umount $efivars
  if [ "$after" = reboot ]; then say done; sync; reboot -f; fi
  if [ "$after" = off ]; then say done; poweroff -f; fi
fi

# read_table READER [dmidecode options]: the signature structure's bytes as
# this reader sees them, then the table address it used and the entry
# point it took ("SMBIOS 3.0.0 present." for a 3.x one, "SMBIOS 2.8 present.").
read_table() {
  reader=$1
  shift
  say "$reader begin"
  /usr/sbin/dmidecode "$@" -t @TYPE@ -u > /tmp/dmi.out 2>&1
  status=$?
  sed "s/^/@PREFIX@ $reader | /" /tmp/dmi.out
  say "$reader end $status"
  /usr/sbin/dmidecode "$@" > /tmp/dmi.all 2>/dev/null
  table=$(sed -n 's/^Table at \(0x[0-9A-Fa-f]*\)\.$/\1/p' /tmp/dmi.all)
  entry=$(sed -n 's/^SMBIOS \([0-9.]*\) present\.$/\1/p' /tmp/dmi.all)
  say "$reader table ${table:-unknown}"
  say "$reader entry ${entry:-unknown}"
}

read_table sysfs
# Without /sys, dmidecode finds no EFI system table and scans F0000h-FFFFFh
# through /dev/mem for the entry point, as on a machine without EFI.
umount /sys || say init umount-sys-failed
read_table devmem --no-sysfs
say done
poweroff -f
"""


# The init's helpers: the writes a stage's steps make, each read back, and
# the shadow region's and the flash's. A step's shell case (SHELL_CASES) calls them; they
# use the init's say, efivars, cfg, stage and boot, and keep their files in tmp.
HELPERS = r"""# remount: efivarfs afresh, so that what the firmware now holds is read,
# not what the kernel made of the write.
remount() { umount $efivars && mount -t efivarfs efivarfs $efivars || say init remount-failed; }
# holds NAME MEANT: whether the firmware holds the variable NAME (its
# efivarfs file) as the file MEANT has it (attributes, then data), or, for
# MEANT "-", not at all.
holds() {
  if [ "$2" = - ]; then [ ! -e "$efivars/$1" ]; else cat "$efivars/$1" >$tmp/back 2>/dev/null && cmp -s $tmp/back "$2"; fi
}
# result STEP COMMAND...: runs a step and says what it came to: refused,
# or for a write the firmware took, ok when the variable then reads back as
# the write meant ($var, $meant: set by the write), differs when it does not.
result() {
  step=$1 var= meant=
  shift
  if ! "$@" 2>$tmp/err; then say "stage $stage $step refused $(tr '\n' ' ' <$tmp/err)"; return; fi
  [ -z "$var" ] || remount
  if [ -z "$var" ] || holds "$var" "$meant"; then say "stage $stage $step ok"; else say "stage $stage $step differs"; fi
}
# attributes VALUE: the four bytes efivarfs takes first, little-endian.
attributes() { printf "\\$(printf %03o $(($1 & 255)))\\000\\000\\000"; }
# bytes HEX: those bytes.
bytes() { [ "$1" = - ] || printf "$(echo "$1" | sed 's/../\\x&/g')"; }
# whole FILE [dd options] < data: one write, as efivarfs takes a variable whole.
whole() { f=$1; shift; dd of="$f" bs=1048576 conv=notrunc "$@" 2>$tmp/dd || { cat $tmp/dd >&2; false; }; }
# Each write names its variable and what it means the variable to hold.
write() { var=$1 meant=$tmp/new; f=$efivars/$1; [ -e "$f" ] && chattr -i "$f"; { attributes $2; bytes $3; } > $tmp/new; whole "$f" < $tmp/new; }
append() {
  var=$1 meant=$tmp/meant; f=$efivars/$1; [ -e "$f" ] || { echo "no such variable" >&2; return 1; }
  chattr -i "$f"; cat "$f" > $tmp/meant; bytes $3 >> $tmp/meant
  { attributes $(($2 | 64)); bytes $3; } > $tmp/new; whole "$f" oflag=append < $tmp/new
}
delete() { var=$1 meant=-; f=$efivars/$1; [ -e "$f" ] || { echo "no such variable" >&2; return 1; }; chattr -i "$f" && rm "$f"; }
fill() {
  var=$1 meant=$tmp/new; f=$efivars/$1; [ -e "$f" ] || { echo "no such variable" >&2; return 1; }
  size=$(($(stat -c %s "$f") - 4)); chattr -i "$f"
  { attributes $2; head -c $size /dev/zero | tr '\000' "$(printf '\\%03o' 0x$3)"; } > $tmp/new; whole "$f" < $tmp/new
}
keep() {
  var=$1 meant=$tmp/new; f=$efivars/$1; [ -e "$f" ] || { echo "no such variable" >&2; return 1; }
  chattr -i "$f"; { attributes $2; dd if="$f" bs=1 skip=4 count=$3 2>/dev/null; } > $tmp/new; whole "$f" < $tmp/new
}
# sign NAME WRITE MEANT: writes the signed write made at build time (the
# attributes, the descriptor, the new value); MEANT what it leaves, "-" for a delete.
sign() {
  var=$1 meant=$3; f=$efivars/$1; [ -e "$2" ] || { echo "no signed write $2" >&2; return 1; }
  [ -e "$f" ] && chattr -i "$f"; whole "$f" < "$2"
}
# fillstore STEP PREFIX GUID ATTRIBUTES FIRST-LAST: new variables PREFIX<n>
# of FIRST bytes (hex) until the firmware refuses one, then of half as many,
# down to LAST; ok when each written one reads back as written, followed by
# how many it wrote and their bytes (the store's free room, as the OS saw it).
fillstore() {
  step=$1 prefix=$2 guid=$3 attr=$4 size=$((0x${5%-*})) last=$((0x${5#*-})) n=0 asmeant=ok
  written=0 bytes=0
  while [ $size -ge $last ]; do
    while [ -e $efivars/$prefix$n-$guid ]; do n=$((n + 1)); done
    { attributes $attr; head -c $size /dev/zero; } > $tmp/new
    if whole $efivars/$prefix$n-$guid < $tmp/new 2>/dev/null; then
      remount; holds $prefix$n-$guid $tmp/new || asmeant=differs; n=$((n + 1))
      written=$((written + 1)) bytes=$((bytes + size))
    else
      remount; size=$((size / 2))  # a refused write leaves an empty file behind until then
    fi
  done
  say "stage $stage $step $asmeant $written variables $bytes bytes"
}
# freestore STEP PREFIX GUID: deletes every variable PREFIX<n>; refused when there is none.
freestore() {
  step=$1 prefix=$2 guid=$3 found=
  for f in $efivars/$prefix*-$guid; do [ -e "$f" ] && found=1 && chattr -i "$f" && rm "$f"; done
  [ -n "$found" ] || { say "stage $stage $step refused no such variable"; return; }
  remount; left=
  for f in $efivars/$prefix*-$guid; do [ -e "$f" ] && left=1; done
  if [ -z "$left" ]; then say "stage $stage $step ok"; else say "stage $stage $step differs"; fi
}
poke() {
  step=$1 address=0x$2
  before=$(devmem $address 8); devmem $address 8 0xff; now=$(devmem $address 8)
  if [ "$((now))" = 255 ] && [ "$((before))" != 255 ]; then say "stage $stage $step landed"; else say "stage $stage $step dropped"; fi
}
# program STEP ADDRESS: the byte 00h programmed at ADDRESS of the flash with
# its own commands (program 40h, the byte, then read-array FFh) and read back:
# landed when the free byte FFh now reads 00h, dropped when it still reads
# FFh, differs when the byte was not free or reads otherwise.
program() {
  step=$1 address=0x$2
  before=$(devmem $address 8); devmem $address 8 0x40; devmem $address 8 0x00; devmem $address 8 0xff
  now=$(devmem $address 8)
  if [ "$((before))" != 255 ]; then say "stage $stage $step differs not free: $before"
  elif [ "$((now))" = 0 ]; then say "stage $stage $step landed"
  elif [ "$((now))" = 255 ]; then say "stage $stage $step dropped"
  else say "stage $stage $step differs reads $now"; fi
}
# reopen: E0000h-FFFFFh read-write in the host bridge's PAM registers (PAM0 F segment, PAM5, PAM6).
reopen() { printf '\060' | dd of=$cfg bs=1 seek=144 conv=notrunc 2>/dev/null && printf '\063\063' | dd of=$cfg bs=1 seek=149 conv=notrunc 2>/dev/null; }

"""


def _variable_file(step):
    """The efivarfs file of a step's target variable."""
    name, guid = tables.OS_TARGETS[step.target]
    return f"{name}-{guid.lower()}"


def _kept_length(step):
    """How many bytes a Keep step keeps: the record constant it names."""
    return tables.RECORD_CONSTANTS[step.argument]


def signed_write(stage, index):
    """The file name (under /auth, and in SIGNED) of a stage's index-th
    step's signed write for a boot, without its boot's number."""
    return f"{stage}-{index}"


def _sign(index, step):
    """A Sign step: the signed write made for the boot the stage runs after."""
    meant = f"/auth/{signed_write('$stage', index)}.meant" if step.argument else "-"
    return f"result {index} sign {_variable_file(step)} /auth/{signed_write('$stage', index)}-$boot {meant}"


def _filler(step):
    """The filler variables' name prefix and vendor GUID, as efivarfs names them."""
    name, guid = tables.OS_TARGETS[step.target]
    return f"{name} {guid.lower()}"


# The init's command for each operation of bench/tables/OsStages.def, from a step
# and its place in the stage; a row of the table without one here stops the build.
SHELL_CASES = {
    "Write": lambda index, step: f"result {index} write {_variable_file(step)} {step.attributes} {step.argument}",
    "Append": lambda index, step: f"result {index} append {_variable_file(step)} {step.attributes} {step.argument}",
    "Delete": lambda index, step: f"result {index} delete {_variable_file(step)}",
    "Fill": lambda index, step: f"result {index} fill {_variable_file(step)} {step.attributes} {step.argument}",
    "Keep": lambda index, step: f"result {index} keep {_variable_file(step)} {step.attributes} {_kept_length(step)}",
    "Poke": lambda index, step: f"poke {index} {step.argument}",
    "Program": lambda index, step: f"program {index} {step.argument}",
    "Reopen": lambda index, step: f"result {index} reopen",
    "Sign": _sign,
    "FillStore": lambda index, step: f"fillstore {index} {_filler(step)} {step.attributes} {step.argument}",
    "FreeStore": lambda index, step: f"freestore {index} {_filler(step)}",
}


def stage_cases():
    """The init's case for each stage of bench/tables/OsStages.def: its steps in order."""
    missing = [name for name in tables.OS_OPERATIONS if name not in SHELL_CASES]
    if missing:
        fail(f"the init has no shell case for the operation(s) {', '.join(missing)} of bench/tables/OsStages.def")
    cases = []
    for stage in tables.OS_STAGES:
        commands = []
        for index, step in enumerate(tables.stage_steps(stage.text), 1):
            if step.operation not in SHELL_CASES:
                fail(f"stage {stage.text}: the init has no shell case for the operation {step.operation}")
            commands.append(SHELL_CASES[step.operation](index, step))
        cases.append(f"    {stage.text}) {'; '.join(commands)} ;;")
    return "\n".join(cases)


def init_script():
    """The init, with the prefix, the kernel options, the state variable's file and every stage's case."""
    return (INIT.replace("@HELPERS@", HELPERS.rstrip("\n") + "\n")
            .replace("@TYPE@", str(SIGNATURE_TYPE)).replace("@PREFIX@", tables.LINUX_PREFIX)
            .replace("@STAGE_OPTION@", tables.STAGE_OPTIONS["STAGE"])
            .replace("@AFTER_OPTION@", tables.STAGE_OPTIONS["AFTER"])
            .replace("@BOOT_OPTION@", tables.STAGE_OPTIONS["BOOT"])
            .replace("@STATE_FILE@", "-".join(tables.OS_TARGETS["State"]))
            .replace("@STAGES@", stage_cases()))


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
    """Copies the package's /boot/vmlinuz-* to OUT/vmlinuz and its efivarfs module to
    OUT/efivarfs.ko, unpacking nothing else (the modules are some 400 MB that the
    initramfs does not need)."""
    wanted = {"./boot/vmlinuz-*": "vmlinuz", "./lib/modules/*/kernel/fs/efivarfs/efivarfs.ko": "efivarfs.ko"}
    with tempfile.TemporaryDirectory() as tree:
        unpack = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
        run(["tar", "-x", "-C", tree, "--wildcards", *wanted], stdin=unpack.stdout)
        unpack.stdout.close()
        if unpack.wait() != 0:
            fail(f"dpkg-deb could not read {deb}")
        for pattern, name in wanted.items():
            found = glob.glob(os.path.join(tree, pattern[2:]))
            if len(found) != 1:
                fail(f"{deb} holds {len(found)} files {pattern}")
            shutil.copyfile(found[0], os.path.join(out, name))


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
    return dict(libraries)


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

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return self.data.getvalue()


def signed_writes(signed):
    """{name in /auth: bytes} of every Sign step's signed writes in SIGNED
    (one a boot a plan can have) and what each leaves; a step without them
    stops the build."""
    files = {}
    for stage in tables.OS_STAGES:
        for index, step in enumerate(tables.stage_steps(stage.text), 1):
            if step.operation != "Sign":
                continue
            name = signed_write(stage.text, index)
            wanted = [f"{name}-{boot}" for boot in range(1, tables.MAX_PLAN_LENGTH + 1)]
            wanted += [f"{name}.meant"] if step.argument else []
            for file_name in wanted:
                path = os.path.join(signed, file_name)
                if not os.path.exists(path):
                    fail(f"stage {stage.text}: no signed write {path} (bench/tools/FeatureSyncOsPayloads makes them)")
                with open(path, "rb") as source:
                    files[file_name] = source.read()
    return files


def build_initramfs(out, signed):
    for tool in (BUSYBOX, DMIDECODE, CHATTR):
        if not os.path.exists(tool):
            fail(f"{tool} is missing; install busybox-static, dmidecode and e2fsprogs")
    writes = signed_writes(signed)
    archive = Cpio()
    for folder in ("dev", "proc", "sys", "tmp", "bin", "sbin", "usr/bin", "usr/sbin", "lib/modules"):
        archive.directory(folder)
    with open(BUSYBOX, "rb") as source:
        archive.file("bin/busybox", source.read())
    libraries = {}
    for program, inside in ((DMIDECODE, "usr/sbin/dmidecode"), (CHATTR, "usr/bin/chattr")):
        with open(program, "rb") as source:
            archive.file(inside, source.read())
        libraries.update(shared_libraries(program))
    for name, real in sorted(libraries.items()):
        with open(real, "rb") as source:
            archive.file(name, source.read())
    with open(os.path.join(out, "efivarfs.ko"), "rb") as source:
        archive.file("lib/modules/efivarfs.ko", source.read(), mode=0o644)
    for name, body in sorted(writes.items()):
        archive.file(f"auth/{name}", body, mode=0o644)
    # efivarfs mounts at /sys/firmware/efi/efivars, which sysfs provides.
    archive.file("init", init_script().encode())
    # mtime=0: the same inputs give the same image.
    with open(os.path.join(out, "initrd.img"), "wb") as image:
        image.write(gzip.compress(archive.finish(), compresslevel=9, mtime=0))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="folder for vmlinuz and initrd.img")
    parser.add_argument("--cache", help="folder keeping the downloaded kernel (default OUT/cache)")
    parser.add_argument("--signed", required=True,
                        help="folder of the operating system's signed writes (bench/tools/FeatureSyncOsPayloads)")
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    cache = os.path.abspath(args.cache or os.path.join(out, "cache"))
    os.makedirs(cache, exist_ok=True)
    deb = download_kernel(cache)
    extract_kernel(deb, out)
    build_initramfs(out, os.path.abspath(args.signed))
    print(f"build-linux: {os.path.join(out, 'vmlinuz')} from {os.path.basename(deb)}, "
          f"{os.path.join(out, 'initrd.img')}")
