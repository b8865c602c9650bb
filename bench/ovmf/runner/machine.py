# SPDX-License-Identifier: BSD-2-Clause-Patent
"""One emulated machine, the bench's one QEMU runner: a firmware code image,
read-only; the machine's own copy of a vars image, kept across its boots
(and restarts); an ESP folder; the debug console and the serial console
each to a file; QEMU's isa-debug-exit device for the stand-in's power cuts;
the run's settings as fw_cfg files (their ports and files are
bench/tables/BenchFacts.def's); on request, or for a firmware that has one,
a TPM 2.0 (swtpm, its state in the machine's work folder, kept across the
machine's boots and restarts as its vars image is).

The run's machine (Machine.for_run) has a firmware image with the driver
and the stand-in in its DXE volume (one of FIRMWARES, each with the QEMU
options it must run with, SMM for some), the report
application as the ESP's removable-media boot option, and the platform's
signature structure given to QEMU as an SMBIOS blob.
"""
import os
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass

from bench.tables import tables
from bench.ovmf.runner import firmware_log

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")

OVMF_DIRS = ["/usr/share/OVMF", "/usr/share/ovmf"]
QEMU_KILLED = -signal.SIGKILL  # the status of a QEMU that the runner killed
# The firmware halts for good at a CPU exception or an ASSERT; its dump
# comes within this many seconds of the first line, and then the run ends.
HALT_DUMP_SECONDS = 2.0
# A run's time limits count the machine's own time: the wall clock less the
# time QEMU's busiest thread (its vCPU) waited for a CPU. A machine starved
# by other work on a loaded host (the sweep's QEMUs run niced) is slow, not
# hung; one that spins or sleeps without a word is hung. Where the
# scheduler's figures cannot be read, a limit counts this many times over
# in wall time.
WALL_FACTOR = 4
# Set by make check, which runs the host tests alone: a test that boots QEMU
# then fails, naming the label it lacks.
HOST_TESTS_ONLY = "FEATURESYNC_HOST_TESTS_ONLY"


def waited_seconds(pid):
    """How long the busiest thread of a process has waited, runnable, for a
    CPU (/proc/<pid>/task/*/schedstat), or None when that cannot be read."""
    busiest = None
    try:
        for thread in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{thread}/schedstat") as source:
                ran, waited = (int(field) for field in source.read().split()[:2])
            if busiest is None or ran > busiest[0]:
                busiest = (ran, waited)
    except (OSError, ValueError):
        return None
    return busiest[1] / 1e9 if busiest else None


POWER_CUT_PORT, POWER_CUT_VALUE = tables.FACTS["POWER_CUT_PORT"], tables.FACTS["POWER_CUT_VALUE"]
QEMU_POWER_CUT = (POWER_CUT_VALUE << 1) | 1  # isa-debug-exit's exit status for the cut


def driver_guid():
    """The driver's FFS file GUID, from its module manifest FeatureSyncDxe.json."""
    import json
    with open(os.path.join(ROOT, "FeatureSyncDxe.json")) as source:
        return json.load(source)["file_guid"].upper()


# What makes a machine keep its variables behind System Management Mode, as
# real platforms do: SMM on, and the flash writable only by SMM code (QEMU
# refuses the pflash writes of any other mode), so every variable write is
# an SMI into the SMM variable driver. A firmware gets them where its facts
# say its flash takes writes only from SMM (bench/tables/Firmwares.def).
SMM_OPTIONS = ["-machine", "q35,smm=on", "-global", "driver=cfi.pflash01,property=secure,value=on"]
PLAIN_OPTIONS = ["-machine", "q35"]
# The machine property that makes QEMU hand the firmware its SMBIOS tables
# under a 3.0 (64-bit) entry point: OVMF's SMBIOS driver then publishes a
# 3.x table beside the 2.x one, each a copy of the structures of its own.
SMBIOS3_PROPERTY = "smbios-entry-point-type=64"
REPORT_APPLICATION = tables.FACTS["REPORT_APPLICATION"] + ".efi"
# Under enforcing Secure Boot the boot manager starts only images its db
# holds a key of: the report application signed with the snakeoil pair of
# Debian's OVMF_VARS_4M.snakeoil.fd (bench/ovmf/secureboot/CMakeLists.txt).
SIGNED_REPORT_APPLICATION = os.path.join("secureboot", tables.FACTS["REPORT_APPLICATION"] + ".signed.efi")


@dataclass(frozen=True)
class Firmware:
    """A firmware image with the driver and the stand-in in its DXE volume:
    its code image in the build folder, its vars template (in the build
    folder, or one of Debian's OVMF files), and how QEMU must run it beside
    SMM_OPTIONS, which its facts decide."""
    code: str
    variables: str = None  # in the build folder
    debian_variables: str = None  # one of Debian's OVMF files
    enforcing: bool = False  # Secure Boot enforcing: ESP images must be signed; no Linux
    debug: bool = False  # a DEBUG build whose DXE core logs what it loads
    extra: tuple = ()  # QEMU options of this firmware's own
    properties: tuple = ()  # machine properties of its own (SMBIOS3_PROPERTY)
    tpm: bool = False  # booted with a TPM 2.0 always (the machine's Tpm)
    measures_smbios: bool = False  # its firmware measures the SMBIOS table into PCR1

    def options(self, name):
        """QEMU's machine options for this firmware, called name in FIRMWARES:
        SMM_OPTIONS where its facts say the flash takes writes only from SMM,
        with its machine properties."""
        options = list(SMM_OPTIONS if tables.FIRMWARES[name].smm_only_flash else PLAIN_OPTIONS)
        options[1] = ",".join([options[1], *self.properties])
        return options + list(self.extra)

    def smbios3_table(self):
        """Whether the platform publishes an SMBIOS 3.x table beside the 2.x one."""
        return SMBIOS3_PROPERTY in self.properties

    def images(self, build):
        """(code image, vars template)."""
        return (os.path.join(build, self.code),
                os.path.join(build, self.variables) if self.variables else find_firmware(self.debian_variables))


def built(name):
    return os.path.join("platform", name)


FIRMWARES = {
    # Debian's binary OVMF with the project's FFS files spliced in
    "spliced": Firmware("OVMF_CODE.fd", debian_variables="OVMF_VARS_4M.fd"),
    # the same with the platform's variable policy module ahead of them
    "spliced-policy": Firmware("OVMF_CODE.policy.fd", debian_variables="OVMF_VARS_4M.fd"),
    # the same booted with QEMU's 64-bit SMBIOS entry point: two tables
    "spliced-smbios3": Firmware("OVMF_CODE.fd", debian_variables="OVMF_VARS_4M.fd",
                                properties=(SMBIOS3_PROPERTY,)),
    # the same spliced into Debian's Secure Boot image, whose variables live
    # behind SMM; keys not enrolled
    "smm": Firmware("OVMF_CODE.smm.fd", debian_variables="OVMF_VARS_4M.fd"),
    # that with QEMU's 64-bit SMBIOS entry point: two tables
    "smm-smbios3": Firmware("OVMF_CODE.smm.fd", debian_variables="OVMF_VARS_4M.fd",
                            properties=(SMBIOS3_PROPERTY,)),
    # the same with the snakeoil keys enrolled: Secure Boot enforcing
    "smm-enforcing": Firmware("OVMF_CODE.smm.fd", debian_variables="OVMF_VARS_4M.snakeoil.fd", enforcing=True),
    # OVMF built from source by EDK II with the driver's package (make edk2-platform)
    "release": Firmware(built("OVMF_CODE.fd"), built("OVMF_VARS.fd")),
    # the same, DEBUG with ASSERTs fatal, Heap Guard and null-pointer detection
    "strict": Firmware(built("OVMF_CODE.strict.fd"), built("OVMF_VARS.strict.fd"), debug=True),
    # the strict build with its variables behind SMM, the guards in SMM too
    # (X64 PEI cannot resume from S3 with SMM: PlatformPei stops at an
    # ASSERT unless the machine offers no S3)
    "strict-smm": Firmware(built("OVMF_CODE.strict-smm.fd"), built("OVMF_VARS.strict-smm.fd"), debug=True,
                           extra=("-global", "ICH9-LPC.disable_s3=1")),
    # the strict build with the platform's variable policy module ahead of them
    "strict-policy": Firmware(built("OVMF_CODE.strict-policy.fd"), built("OVMF_VARS.strict-policy.fd"),
                              debug=True),
    # the strict build with the TPM 2.0 stack and EDK II's SMBIOS measurement
    # driver, always with a TPM; QEMU's system serial number and chassis
    # asset tag are set, strings the measurement blanks
    "strict-measured": Firmware(built("OVMF_CODE.strict-measured.fd"), built("OVMF_VARS.strict-measured.fd"),
                                debug=True, tpm=True, measures_smbios=True,
                                extra=("-smbios", "type=1,serial=FS-MEASURED-1",
                                       "-smbios", "type=3,asset=FS-ASSET-1")),
}
# The strict-measured platform without the stand-in and the driver (the
# same build, the FDF's package lines left out), for PCR1 without the driver;
# strict-measured's facts are its own.
BARE_MEASURED = Firmware(built("OVMF_CODE.strict-measured-bare.fd"), built("OVMF_VARS.strict-measured.fd"),
                         debug=True, tpm=True, measures_smbios=True,
                         extra=FIRMWARES["strict-measured"].extra)
DEFAULT_FIRMWARE = "spliced"


def _held_against_facts():
    """FIRMWARES names exactly the rows of bench/tables/Firmwares.def, whose facts
    the host side judges a run by, the default is its first row, and a
    firmware is booted with QEMU's 64-bit SMBIOS entry point exactly when its
    facts say its platform publishes a 3.x table."""
    told, booted = set(tables.FIRMWARES), set(FIRMWARES)
    if told != booted or DEFAULT_FIRMWARE != next(iter(tables.FIRMWARES)):
        sys.exit(f"machine: FIRMWARES and bench/tables/Firmwares.def differ: {sorted(booted - told)} boot without "
                 f"facts, {sorted(told - booted)} have facts but no way to boot"
                 f"{'' if DEFAULT_FIRMWARE == next(iter(tables.FIRMWARES)) else '; the defaults differ'}")
    unlike = sorted(name for name in booted if FIRMWARES[name].smbios3_table() != tables.FIRMWARES[name].smbios3_table)
    if unlike:
        sys.exit(f"machine: {', '.join(unlike)}: booted {'with' if FIRMWARES[unlike[0]].smbios3_table() else 'without'} "
                 f"{SMBIOS3_PROPERTY}, while bench/tables/Firmwares.def says otherwise of its 3.x table")


_held_against_facts()


class TpmError(Exception):
    """The machine's TPM could not be started."""


class Tpm:
    """A machine's TPM 2.0: swtpm (Debian's), its state in the machine's work
    folder, where it stays across the machine's boots and restarts as the
    vars image does. Started before each QEMU run and stopped after it, however
    the run ended: QEMU's own end tells swtpm to stop, its disconnect after a
    SIGKILL ends it (--terminate), and whatever is left is stopped here."""

    STARTUP_SECONDS = 10  # for the control socket to appear
    STOP_SECONDS = 5  # for swtpm to end on its own, then again after SIGTERM
    SOCKET_PATH_MAX = 107  # sun_path's room for the control socket's path

    def __init__(self, work):
        self.state = os.path.join(work, "tpm")
        self.socket = os.path.join(self.state, "ctrl.sock")
        self.log = os.path.join(self.state, "swtpm.log")
        if len(self.socket.encode()) > self.SOCKET_PATH_MAX:
            raise TpmError(f"the TPM's control socket path {self.socket} is too long for a Unix socket")
        os.makedirs(self.state, exist_ok=True)
        self.process = None
        self.ended = None  # how the last run's swtpm ended: "on its own", "terminated" or "killed"

    def command(self):
        return ["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={self.state}",
                "--ctrl", f"type=unixio,path={self.socket}", "--terminate", "--log", f"file={self.log}"]

    def start(self, niceness=0):
        """Starts swtpm; returns the QEMU options that attach it as a TIS device."""
        if shutil.which("swtpm") is None:
            raise TpmError("swtpm is missing; install Debian's swtpm package (make packages)")
        if os.path.exists(self.socket):
            os.remove(self.socket)
        self.ended = None
        prefix = ["nice", "-n", str(niceness)] if niceness else []
        self.process = subprocess.Popen(prefix + self.command(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + self.STARTUP_SECONDS
        while not os.path.exists(self.socket):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise TpmError(f"swtpm did not open its control socket {self.socket}; see {self.log}")
            time.sleep(0.01)
        return ["-chardev", f"socket,id=featuresync-tpm,path={self.socket}",
                "-tpmdev", "emulator,id=featuresync-tpm,chardev=featuresync-tpm",
                "-device", "tpm-tis,tpmdev=featuresync-tpm"]

    def stop(self):
        """Ends this run's swtpm (see the class's text) and reaps it; records how in self.ended."""
        if self.process is None:
            return
        try:
            self.process.wait(self.STOP_SECONDS)
            self.ended = "on its own"
        except subprocess.TimeoutExpired:
            self.process.terminate()
            try:
                self.process.wait(self.STOP_SECONDS)
                self.ended = "terminated"
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                self.ended = "killed"
        self.process = None


def firmware_images(build, firmware=DEFAULT_FIRMWARE):
    """(code image, vars template) of one of FIRMWARES in the build folder."""
    return FIRMWARES[firmware].images(build)


def find_firmware(name):
    """One of Debian's OVMF files."""
    for directory in OVMF_DIRS:
        path = os.path.join(directory, name)
        if os.path.exists(path):
            return path
    sys.exit(f"machine: {name} not found; install Debian's ovmf package")


class Machine:
    """One emulated machine: the firmware image, its own vars store and ESP."""

    def __init__(self, work, code, vars_template, esp_files, smbios_blob=None, options=PLAIN_OPTIONS,
                 memory=512, niceness=0, tpm=False):
        """esp_files: {path in the ESP: file to copy there}; options: QEMU's
        machine options (a Firmware's); niceness: QEMU's (and its TPM's), over
        the runner's; tpm: whether the machine has a TPM 2.0 (a Tpm)."""
        self.work, self.code, self.smbios_blob = work, code, smbios_blob
        self.options, self.memory, self.niceness = options, memory, niceness
        for path in (code, vars_template, *esp_files.values()) + ((smbios_blob,) if smbios_blob else ()):
            if not os.path.exists(path):
                sys.exit(f"machine: {path} is missing; build it first (make, or make edk2-platform "
                         "for the images built from source)")
        self.esp = os.path.join(work, "esp")
        for inside, source in esp_files.items():
            target = os.path.join(self.esp, inside)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(source, target)
        self.variables = os.path.join(work, "vars.fd")
        shutil.copy(vars_template, self.variables)  # fresh per machine
        try:
            self.tpm = Tpm(work) if tpm else None  # fresh per machine, as the vars image
        except TpmError as error:
            sys.exit(f"machine: {error}")
        self.hang = None  # why the last boot counted as hung, or None
        # The longest the last boot wrote its variable store without a word
        # on either console (seconds of its own time), and when (wall
        # seconds into the run) that began.
        self.quiet_store_writes = (0.0, None)

    @classmethod
    def for_firmware(cls, build, work, firmware, esp_files, tpm=False, **options):
        """A machine on one of FIRMWARES, run as that firmware must be (with
        a TPM when it has one, or tpm asks for one)."""
        code, variables = firmware_images(build, firmware)
        return cls(work, code, variables, esp_files, options=FIRMWARES[firmware].options(firmware),
                   tpm=tpm or FIRMWARES[firmware].tpm, **options)

    @classmethod
    def for_run(cls, build, work, linux=False, niceness=0, firmware=DEFAULT_FIRMWARE, tpm=False):
        """The run's machine (see the module's text) on one of FIRMWARES; with
        linux, the kernel and initramfs on the ESP for after the last boot;
        with tpm, a TPM on any firmware."""
        enforcing = FIRMWARES[firmware].enforcing
        if linux and enforcing:
            # Its db holds no key of Debian's kernel, so LoadImage refuses it.
            sys.exit(f"machine: {firmware} enforces Secure Boot and starts no Linux: run no stage, "
                     "and no --linux")
        report = SIGNED_REPORT_APPLICATION if enforcing else REPORT_APPLICATION
        esp = {os.path.join("EFI", "BOOT", "BOOTX64.EFI"): os.path.join(build, report)}
        if linux:
            for name in ("vmlinuz", "initrd.img"):
                esp[name] = os.path.join(build, "linux", name)
        return cls.for_firmware(build, work, firmware, esp,
                                smbios_blob=os.path.join(build, tables.FACTS["SIGNATURE_BLOB"]),
                                niceness=niceness, tpm=tpm)

    def command(self, settings, log, serial, tpm_options=()):
        """QEMU's command line; settings are {setting: text} of tables.FW_CFG_FILES;
        tpm_options attach the machine's TPM (Tpm.start's)."""
        command = ["nice", "-n", str(self.niceness)] if self.niceness else []
        # No display adapter: the runs speak through the debug port and the
        # serial port, and an emulated VGA card costs each boot about 5% of its CPU.
        command += [
            "qemu-system-x86_64", *self.options, "-accel", "tcg", "-m", str(self.memory),
            "-display", "none", "-vga", "none", "-monitor", "none", "-net", "none", "-name", "featuresync",
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={self.code}",
            "-drive", f"if=pflash,format=raw,unit=1,file={self.variables}",
            "-drive", f"format=raw,file=fat:rw:{self.esp}",
            "-debugcon", f"file:{log}", "-global", f"isa-debugcon.iobase=0x{tables.FACTS['DEBUG_CONSOLE_PORT']:x}",
            "-serial", f"file:{serial}",
            "-device", f"isa-debug-exit,iobase=0x{POWER_CUT_PORT:x},iosize=0x04",
            *tpm_options,
        ]
        if self.smbios_blob:
            command += ["-smbios", f"file={self.smbios_blob}"]
        for name, text in sorted(settings.items()):
            if name not in tables.FW_CFG_FILES:
                sys.exit(f"machine: {name} is no run setting (bench/tables/BenchFacts.def's FW_CFG_FILE rows)")
            # QEMU's option syntax doubles a comma inside a value.
            command += ["-fw_cfg", f"name={tables.FW_CFG_FILES[name]},string={text.replace(',', ',,')}"]
        return command

    def boot(self, timeout, settings=None, name="run", watch=None, stall=None):
        """Runs QEMU until it shuts down; returns (status, debug log, serial log).
        status is None when QEMU did not shut down within timeout seconds, or
        once both consoles have been silent stall seconds, each counted in the
        machine's own time (see WALL_FACTOR), or soon after either console
        shows the firmware halted (a CPU exception, an ASSERT); self.hang then
        says which. Writes to the vars image count as the machine speaking:
        a firmware that repairs its store after a power cut (a reclaim,
        written byte by byte to the emulated flash) says nothing for tens of
        seconds and is not hung; self.quiet_store_writes says how long.

        watch(seconds since start, new debug-console text) is called as the
        debug console grows (and at least every few milliseconds); when it
        returns true QEMU is killed with SIGKILL at once, as a power cut at
        that instant, and status is QEMU_KILLED."""
        if os.environ.get(HOST_TESTS_ONLY):
            sys.exit(f"machine: a QEMU boot with {HOST_TESTS_ONLY} set (make check runs the host tests alone): "
                     "label the test that boots it qemu where it is added")
        log = os.path.join(self.work, f"{name}.debug.log")
        serial = os.path.join(self.work, f"{name}.serial.log")
        for path in (log, serial):
            if os.path.exists(path):
                os.remove(path)
        # QEMU's own messages go to a file: a pipe read only at the end could
        # fill up and stall QEMU.
        errors = os.path.join(self.work, f"{name}.qemu.log")
        try:
            tpm_options = self.tpm.start(self.niceness) if self.tpm else []
        except TpmError as error:
            sys.exit(f"machine: {error}")
        process = None
        try:
            with open(errors, "wb") as stderr:
                process = subprocess.Popen(self.command(settings or {}, log, serial, tpm_options),
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=stderr)
                status, self.hang, self.quiet_store_writes = self._wait(
                    process, time.monotonic(), timeout, log, serial, self.variables, watch, stall)
        finally:
            # Nothing of the run outlives it, however it ended.
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
            if self.tpm:
                self.tpm.stop()
        if status not in (0, QEMU_POWER_CUT, QEMU_KILLED, None):
            with open(errors, errors="replace") as source:
                sys.stderr.write(source.read())
        texts = []
        for path in (log, serial):
            with open(path, errors="replace") if os.path.exists(path) else open(os.devnull) as source:
                texts.append(source.read())
        return status, texts[0], texts[1]

    @staticmethod
    def _wait(process, started, timeout, log, serial, store, watch, stall):
        """Waits for QEMU, feeding watch; returns (its status, None, quiet
        store writes), or (None, why, quiet store writes) after the limits
        boot() gives."""
        sources, partial, halted = {}, {log: "", serial: ""}, None
        # Seconds: the machine's own time (the wall clock less its waits for
        # a CPU) now, at its last word or store write and at its last word;
        # the wall clock at its last word.
        factor, waited, looked = 1, 0.0, -1.0
        own = spoke_own = word_own = spoke = 0.0
        stored, quiet = os.stat(store).st_mtime_ns, (0.0, None)
        try:
            while True:
                elapsed = time.monotonic() - started
                texts = {}
                for path in (log, serial):
                    if path not in sources and os.path.exists(path):
                        sources[path] = open(path, errors="replace")
                    texts[path] = sources[path].read() if path in sources else ""
                    *complete, partial[path] = (partial[path] + texts[path]).split("\n")
                    if halted is None and any(firmware_log.EXCEPTION_LINE.search(line) or
                                              firmware_log.ASSERT_LINE.search(line) for line in complete):
                        halted = elapsed
                if process.poll() is not None:
                    return process.returncode, None, quiet
                if watch is not None and watch(elapsed, texts[log]):
                    process.send_signal(signal.SIGKILL)
                    process.wait()
                    return QEMU_KILLED, None, quiet
                wrote = False
                if elapsed - looked >= 0.05:  # the scheduler's figures and the store a few times a second
                    looked, seen = elapsed, waited_seconds(process.pid)
                    if seen is None:
                        factor = WALL_FACTOR
                    else:
                        waited = max(waited, seen)
                    wrote, stored = os.stat(store).st_mtime_ns != stored, os.stat(store).st_mtime_ns
                own = elapsed - waited
                if any(texts.values()):
                    spoke, spoke_own, word_own = elapsed, own, own
                elif wrote:
                    spoke_own = own  # the store is being written: not silent
                    quiet = max(quiet, (own - word_own, spoke))
                hang = Machine._hang(elapsed, own, timeout * factor, stall and stall * factor, spoke,
                                     spoke_own, halted)
                if hang:
                    process.kill()
                    process.wait()
                    return None, hang, quiet
                time.sleep(0.001 if watch is not None else 0.05)
        finally:
            for source in sources.values():
                source.close()

    @staticmethod
    def _hang(elapsed, own, timeout, stall, spoke, spoke_own, halted):
        """Why a run counts as hung now (see boot()), or None."""
        starved = f"; {elapsed - own:.0f} s of the {elapsed:.0f} s wall it waited for a CPU" if elapsed > own + 1 else ""
        if halted is not None and elapsed - halted > HALT_DUMP_SECONDS:
            return f"halted at a CPU exception or an ASSERT {halted:.0f} s into the run"
        if own > timeout:
            return f"not shut down within {timeout} s{starved}"
        if stall is not None and own - spoke_own > stall:
            return (f"both consoles silent and the variable store unwritten for {stall} s, from "
                    f"{spoke:.0f} s into the run{starved}")
        return None
