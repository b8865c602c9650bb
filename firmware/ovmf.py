"""One emulated machine of the run: Debian's OVMF code image with the driver
and the platform stand-in in its DXE volume (build/OVMF_CODE.fd), read-only;
its own copy of the vars image, kept across the boots (and restarts) of that
machine; an ESP whose removable-media application is the run's report; the
platform's signature structure given to QEMU as an SMBIOS blob.
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

OVMF_DIRS = ["/usr/share/OVMF", "/usr/share/ovmf"]
DXE_VOLUME = "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1"
REGION_LOCKED = 0
QEMU_POWER_CUT = (0x21 << 1) | 1  # isa-debug-exit's status for the stand-in's cut
QEMU_KILLED = -signal.SIGKILL  # the status of a QEMU that boot()'s watch had killed


def firmware_problems(seen, driver_guid, injected="-"):
    """What one boot's report shows wrong that only real firmware can show:
    where the driver came from, calls from it once unloaded, the table in
    shadow RAM, the chipset's bracket, and that the table changed only in the
    two bits. injected is the letter of the driver's call that was failed
    (DRIVER_CALL_LETTERS), "-" for none: a failed UnLock or Lock leaves the
    region as it was."""
    if not seen.get("found"):
        return ["the DXE core never loaded the driver from the firmware volume"]
    problems = []
    if seen.get("file") != driver_guid or seen.get("fv") != DXE_VOLUME:
        problems.append(f"the driver came from FvFile({seen.get('file')}) in {seen.get('fv')}")
    if seen.get("calls_after_unload"):
        problems.append(f"{seen['calls_after_unload']} call(s) came from the unloaded driver")
    if seen.get("shadow_status") != 0 or not 0xE0000 <= seen.get("smbios_table", 0) < 0xF0000:
        problems.append("the table could not be kept in shadow RAM, or a write to the locked region "
                        f"landed (0x{seen.get('shadow_status', 0):x}, table at "
                        f"0x{seen.get('smbios_table', 0):x})")
    if not seen.get("ranges_ok"):
        problems.append("an UnLock or Lock did not cover E0000h-FFFFFh exactly")
    if seen.get("unlocks") != seen.get("locks"):
        problems.append(f"{seen.get('unlocks')} UnLock but {seen.get('locks')} Lock calls")
    if seen.get("unlocks_held") != seen.get("unlocks", 0) - (injected == "U") or \
            seen.get("locks_held") != seen.get("locks", 0) - (injected == "K"):
        problems.append(f"the chipset did not follow every UnLock and Lock that went through "
                        f"({seen.get('unlocks_held')}/{seen.get('unlocks')}, "
                        f"{seen.get('locks_held')}/{seen.get('locks')})")
    if seen.get("ready_to_boot") and seen.get("region_before") != REGION_LOCKED:
        problems.append("the region was not locked when ready-to-boot came")
    if seen.get("region_after") != REGION_LOCKED and injected != "K":
        problems.append("the region was left unlocked")
    before, after = seen.get("table_before"), seen.get("table_after")
    if not before or before != after:
        problems.append(f"the table changed beyond the two bits (0x{before or 0:08x} -> 0x{after or 0:08x})")
    if seen.get("cap_after", 0) > seen.get("cap_before", 0) or \
            seen.get("statebit_after", 0) < seen.get("statebit_before", 0):
        problems.append("the capability bit was set or the state bit cleared")
    return problems


def call_letters():
    """DRIVER_CALL_LETTERS from tests/DriverCalls.h, where the letters are kept."""
    with open(os.path.join(HERE, "..", "tests", "DriverCalls.h")) as source:
        match = re.search(r'DRIVER_CALL_LETTERS\[\] = "([A-Z]+)"', source.read())
    if not match:
        sys.exit("ovmf: DRIVER_CALL_LETTERS not found in tests/DriverCalls.h")
    return match.group(1)


def file_guid(name):
    """A GUID from cmake/FileGuids.cmake, where the file GUIDs are kept."""
    with open(os.path.join(HERE, "..", "cmake", "FileGuids.cmake")) as source:
        match = re.search(rf"set\({name} ([0-9A-F-]{{36}})\)", source.read())
    if not match:
        sys.exit(f"run-ovmf: {name} not found in cmake/FileGuids.cmake")
    return match.group(1)


def find_firmware(name):
    for directory in OVMF_DIRS:
        path = os.path.join(directory, name)
        if os.path.exists(path):
            return path
    sys.exit(f"run-ovmf: {name} not found; install Debian's ovmf package")


def signature_structure():
    """The platform's signature structure as a raw SMBIOS blob: type 200,
    capability dword at byte 4 (bit 13 set), state byte at 16, "wZel" at 36."""
    formatted = bytearray(range(0x40, 0x40 + 36))
    formatted[0:4] = struct.pack("<I", 0x5A5A2011)
    formatted[12] = 0x41
    formatted[32:36] = b"wZel"
    return bytes([0xC8, 4 + len(formatted)]) + struct.pack("<H", 0xC800) + bytes(formatted) + b"\0\0"


class Machine:
    """One emulated machine: the firmware image, its own vars store and ESP."""

    def __init__(self, build, work, linux):
        self.build, self.work, self.linux = build, work, linux
        self.esp = os.path.join(work, "esp")
        os.makedirs(os.path.join(self.esp, "EFI", "BOOT"))
        shutil.copy(os.path.join(build, "RunReport.efi"),
                    os.path.join(self.esp, "EFI", "BOOT", "BOOTX64.EFI"))
        if linux:
            for name in ("vmlinuz", "initrd.img"):
                shutil.copy(os.path.join(build, "linux", name), self.esp)
        self.variables = os.path.join(work, "vars.fd")
        shutil.copy(find_firmware("OVMF_VARS_4M.fd"), self.variables)  # fresh per machine
        self.blob = os.path.join(work, "signature.smbios")
        with open(self.blob, "wb") as out:
            out.write(signature_structure())
        self.code = os.path.join(build, "OVMF_CODE.fd")
        if not os.path.exists(self.code):
            sys.exit(f"run-ovmf: {self.code} is missing; build it first (make image)")

    def command(self, plan, log, serial, fault=None, cut=None, trace=False):
        command = [
            "qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-m", "512",
            "-display", "none", "-monitor", "none", "-net", "none", "-name", "featuresync",
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={self.code}",
            "-drive", f"if=pflash,format=raw,unit=1,file={self.variables}",
            "-drive", f"format=raw,file=fat:rw:{self.esp}",
            "-smbios", f"file={self.blob}",
            "-fw_cfg", f"name=opt/featuresync/plan,string={plan}",
            "-debugcon", f"file:{log}", "-global", "isa-debugcon.iobase=0x402",
            "-serial", f"file:{serial}",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
        ]
        if self.linux:
            command += ["-fw_cfg", "name=opt/featuresync/linux,string=1"]
        if fault:
            # QEMU's option syntax doubles a comma inside a value.
            command += ["-fw_cfg", f"name=opt/featuresync/fault,string={fault.replace(',', ',,')}"]
        if cut:
            command += ["-fw_cfg", f"name=opt/featuresync/cut,string={cut}"]
        if trace:
            command += ["-fw_cfg", "name=opt/featuresync/trace,string=1"]
        return command

    def boot(self, plan, timeout, fault=None, cut=None, name="run", trace=False, watch=None,
             stall=None):
        """Runs QEMU until it shuts down; returns (status, debug log, serial log).
        status is None when QEMU did not shut down within timeout.

        fault: the stand-in's fault list ("B.J" or "B.LJ" items, comma-separated);
        cut: "B.J", the power cut right after call J of boot B; trace: the
        stand-in prints a line at each driver call and variable write.
        watch(seconds since start, new debug-console text) is called as the
        debug console grows (and at least every few milliseconds); when it
        returns true QEMU is killed with SIGKILL at once, as a power cut at
        that instant, and status is QEMU_KILLED. stall: QEMU also counts as hung
        (status None) once the debug console has been silent this many seconds."""
        log = os.path.join(self.work, f"{name}.debug.log")
        serial = os.path.join(self.work, f"{name}.serial.log")
        for path in (log, serial):
            if os.path.exists(path):
                os.remove(path)
        # QEMU's own messages go to a file: a pipe read only at the end could
        # fill up and stall QEMU.
        errors = os.path.join(self.work, f"{name}.qemu.log")
        with open(errors, "wb") as stderr:
            process = subprocess.Popen(self.command(plan, log, serial, fault, cut, trace),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=stderr)
            started = time.monotonic()
            if watch is None and stall is not None:
                watch = lambda elapsed, text: False  # noqa: E731
            status = self._wait(process, started, timeout, log, watch, stall)
        if status not in (0, QEMU_POWER_CUT, QEMU_KILLED, None):
            with open(errors, errors="replace") as source:
                sys.stderr.write(source.read())
        texts = []
        for path in (log, serial):
            with open(path, errors="replace") if os.path.exists(path) else open(os.devnull) as source:
                texts.append(source.read())
        return status, texts[0], texts[1]

    @staticmethod
    def _wait(process, started, timeout, log, watch, stall):
        """Waits for QEMU, feeding watch; returns its status, or None after
        timeout or a silence of stall seconds."""
        if watch is None:
            try:
                return process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                return None
        source, spoke = None, 0.0
        try:
            while True:
                elapsed = time.monotonic() - started
                if source is None and os.path.exists(log):
                    source = open(log, errors="replace")
                text = source.read() if source is not None else ""
                spoke = elapsed if text else spoke
                if process.poll() is not None:
                    return process.returncode
                if watch(elapsed, text):
                    process.send_signal(signal.SIGKILL)
                    process.wait()
                    return QEMU_KILLED
                if elapsed > timeout or (stall is not None and elapsed - spoke > stall):
                    process.kill()
                    process.wait()
                    return None
                time.sleep(0.001)
        finally:
            if source is not None:
                source.close()
