# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The one reader of what the Linux init printed on the serial console
(its Linux reader lines, bench/tables/ReportLines.def; their forms are listed in
initramfs.py): what each stage it ran came to, and what each of its
readers saw of the signature structure: the bytes dmidecode showed, the
capability bit (bit 13 of the dword 32 bytes before the "wZel" signature)
and the state bit (bit 5 of the byte 20 bytes before it). These positions
are the operating system's own knowledge of the structure, stated here on
purpose rather than taken from the driver's header.

    parse(serial_text) -> {
        "init": True when the init ran, "done": True when it finished,
        "failures": ["mount-proc-failed", ...],
        "sysfs":  VIEW,   # through /sys/firmware/dmi/tables (the EFI configuration table)
        "devmem": VIEW,   # through /dev/mem, the F0000h-FFFFFh scan
        "stages": [STAGE, ...],  # each stage the init ran, in order
        "tpm": [TPM, ...],  # what each run of the init (a stage's, the table read) saw of a TPM, in order
    }
    STAGE = (stage name, [what each step came to], sees the state variable:
             True, False or None, [failures the init reported in that run])
    TPM = {
        "present": True, False (the init said "tpm none") or None (it said nothing),
        "stage": the run's stage, or None for the table read alone,
        "pcrs": {bank: {index: bytes}},  # as /sys/class/tpm/tpm0/pcr-<bank>/<index> read
        "dumps": {name: bytes, or None when xxd failed or it never ended},  # DUMPS
    }
    VIEW = {
        "verdict": "seen" | "no such structure" | "dmidecode failed" | "not run",
        "status": dmidecode's exit status or None,
        "bytes": the structure's bytes (header included) or None,
        "capability": 0 or 1, or None when not seen,
        "state": 0 or 1, or None when not seen,
        "table": the structure table's address that reader used, or None,
        "entry": the version dmidecode names of the entry point it took, or None,
        "entry_point": which entry point that was: "3.x" (the 64-bit one,
                 whose version dmidecode names in three numbers, 3.0.0) or
                 "2.x" (the 32-bit one: two numbers, 2.8, or 3.0 where the
                 platform is of version 3), or None,
    }
"""
import re

from bench.tables import tables

READERS = ("sysfs", "devmem")
# The files the init dumps when the machine has a TPM: the firmware's event
# log, and the SMBIOS entry point and table the kernel reads.
DUMPS = ("tpm log", "dmi entry", "dmi table")
SIGNATURE = b"wZel"
CAPABILITY_BEFORE_SIGNATURE = 32  # the capability dword; its bit 13 is bit 5 of its second byte
STATE_BEFORE_SIGNATURE = 20
HANDLE = re.compile(r"^Handle 0x[0-9A-Fa-f]+, DMI type (\d+), (\d+) bytes")
HEX_LINE = re.compile(r"^\s+([0-9A-Fa-f]{2}( [0-9A-Fa-f]{2})*)\s*$")


def _structures(dmidecode_lines):
    """The raw bytes of each structure in dmidecode -u output, in order."""
    structures, current, in_data = [], None, False
    for line in dmidecode_lines:
        if HANDLE.match(line):
            current = bytearray()
            structures.append(current)
            in_data = False
        elif current is not None and line.strip() == "Header and Data:":
            in_data = True
        elif in_data and HEX_LINE.match(line):
            current.extend(bytes.fromhex(line.strip()))
        else:
            in_data = False
    return [bytes(structure) for structure in structures]


def feature_bits(structure):
    """(capability, state) of the first signature in structure, or (None, None)."""
    at = structure.find(SIGNATURE)
    if at < CAPABILITY_BEFORE_SIGNATURE:
        return None, None
    capability = (structure[at - CAPABILITY_BEFORE_SIGNATURE + 1] >> 5) & 1
    state = (structure[at - STATE_BEFORE_SIGNATURE] >> 5) & 1
    return capability, state


def _view(output, status, table, entry, began):
    kinds = {3: "3.x", 2: "2.x"}
    view = {"verdict": "not run", "status": status, "bytes": None, "capability": None,
            "state": None, "table": table, "entry": entry,
            "entry_point": kinds.get(len(entry.split("."))) if entry else None}
    if not began:
        return view
    for structure in _structures(output):
        capability, state = feature_bits(structure)
        if capability is not None:
            view.update(verdict="seen", bytes=structure, capability=capability, state=state)
            return view
    view["verdict"] = "no such structure" if status == 0 else "dmidecode failed"
    return view


def linux_lines(text):
    """The words after the Linux reader's prefix, line by line, in order; the
    kernel may put a timestamp first."""
    prefix, found = tables.LINUX_PREFIX + " ", []
    for line in text.replace("\r", "").splitlines():
        at = line.find(prefix)
        if at >= 0:
            found.append(line[at + len(prefix):])
    return found


def _stage_line(run, fields):
    """Takes one "stage ..." line's fields into run: the stage's name, a step's
    result, or whether the operating system sees the state variable."""
    if len(fields) < 4:
        return
    run["stage"] = fields[1]
    if fields[2] == "sees-state":
        run["sees"] = fields[3] == "yes"
    elif fields[2].isdigit():
        run["steps"][int(fields[2])] = fields[3]


def _reader_line(line, output, status, table, entry, began):
    """Takes one line of a reader (sysfs or devmem) into its output, status, table, entry point and start."""
    reader, _, rest = line.partition(" ")
    if reader not in READERS:
        return
    if rest.startswith("| ") or rest == "|":
        output[reader].append(rest[2:])
    elif rest.strip() == "begin":
        began[reader] = True
    elif rest.startswith("end "):
        status[reader] = int(rest[4:]) if rest[4:].strip().isdigit() else None
    elif rest.startswith("table "):
        value = rest[6:].strip()
        table[reader] = int(value, 16) if value.startswith("0x") else None
    elif rest.startswith("entry "):
        value = rest[6:].strip()
        entry[reader] = value if value[:1].isdigit() else None


def _tpm_line(tpm, line, fields, hex_lines):
    """Takes one "tpm ..." or dump line into the run's TPM view; returns
    False for a line that is neither."""
    name = " ".join(fields[:2])
    if name in DUMPS:
        rest = line[len(name):].strip()
        if rest == "begin":
            hex_lines[name] = []
        elif rest.startswith("|") and hex_lines.get(name) is not None:
            hex_lines[name].append(rest[1:].strip())
        elif rest.startswith("end ") and hex_lines.get(name) is not None:
            good = rest[4:].strip() == "0"
            try:
                tpm["dumps"][name] = bytes.fromhex("".join(hex_lines[name])) if good else None
            except ValueError:
                tpm["dumps"][name] = None
            hex_lines[name] = None
        return True
    if fields == ["tpm", "none"]:
        tpm["present"] = False
        return True
    if fields[:2] == ["tpm", "pcr"] and len(fields) == 5 and fields[3].isdigit():
        tpm["present"] = True
        try:
            tpm["pcrs"].setdefault(fields[2], {})[int(fields[3])] = bytes.fromhex(fields[4])
        except ValueError:
            pass
        return True
    return False


def parse(serial_text):
    result = {"init": False, "done": False, "failures": []}
    output = {reader: [] for reader in READERS}
    status = dict.fromkeys(READERS)
    table = dict.fromkeys(READERS)
    entry = dict.fromkeys(READERS)
    began = dict.fromkeys(READERS, False)
    runs = []  # one each time the init starts
    hex_lines = {}  # the dump being read, by name
    for line in linux_lines(serial_text):
        fields = line.split()
        if fields == ["init", "start"]:
            result["init"] = True
            runs.append({"stage": None, "steps": {}, "sees": None, "failures": [],
                         "tpm": {"present": None, "pcrs": {}, "dumps": dict.fromkeys(DUMPS)}})
            hex_lines = {}
        elif runs and _tpm_line(runs[-1]["tpm"], line, fields, hex_lines):
            pass
        elif fields == ["done"]:
            result["done"] = True
        elif fields[:1] == ["init"] and len(fields) > 1:
            result["failures"].append(line[5:].strip())
            if runs:
                runs[-1]["failures"].append(fields[1])
        elif fields[:1] == ["stage"]:
            if runs:
                _stage_line(runs[-1], fields)
        else:
            _reader_line(line, output, status, table, entry, began)
    for reader in READERS:
        result[reader] = _view(output[reader], status[reader], table[reader], entry[reader], began[reader])
    result["stages"] = [(run["stage"], [run["steps"][index] for index in sorted(run["steps"])],
                         run["sees"], run["failures"]) for run in runs if run["stage"] is not None]
    result["tpm"] = [dict(run["tpm"], stage=run["stage"]) for run in runs]
    return result
