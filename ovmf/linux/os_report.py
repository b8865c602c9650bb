#!/usr/bin/env python3
"""Reads what the Linux init printed on the serial console (its Linux
reader lines, see build-linux.py) into what each of its readers saw of the
signature structure: the bytes dmidecode showed, the capability bit (bit 13
of the dword 32 bytes before the "wZel" signature) and the state bit (bit 5
of the byte 20 bytes before it).

    parse(serial_text) -> {
        "init": True when the init ran, "done": True when it finished,
        "failures": ["mount-proc-failed", ...],
        "sysfs":  VIEW,   # through /sys/firmware/dmi/tables (the EFI configuration table)
        "devmem": VIEW,   # through /dev/mem, the F0000h-FFFFFh scan
    }
    VIEW = {
        "verdict": "seen" | "no such structure" | "dmidecode failed" | "not run",
        "status": dmidecode's exit status or None,
        "bytes": the structure's bytes (header included) or None,
        "capability": 0 or 1, or None when not seen,
        "state": 0 or 1, or None when not seen,
        "table": the structure table's address that reader used, or None,
    }
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runner"))
import lines  # noqa: E402

READERS = ("sysfs", "devmem")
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


def _view(output, status, table, began):
    view = {"verdict": "not run", "status": status, "bytes": None, "capability": None,
            "state": None, "table": table}
    if not began:
        return view
    for structure in _structures(output):
        capability, state = feature_bits(structure)
        if capability is not None:
            view.update(verdict="seen", bytes=structure, capability=capability, state=state)
            return view
    view["verdict"] = "no such structure" if status == 0 else "dmidecode failed"
    return view


def parse(serial_text):
    result = {"init": False, "done": False, "failures": []}
    output = {reader: [] for reader in READERS}
    status = dict.fromkeys(READERS)
    table = dict.fromkeys(READERS)
    began = dict.fromkeys(READERS, False)
    for line in lines.linux(serial_text):
        if line.rstrip() == "init start":
            result["init"] = True
        elif line.rstrip() == "done":
            result["done"] = True
        elif line.startswith("init "):
            result["failures"].append(line[5:].strip())
        else:
            reader, _, rest = line.partition(" ")
            if reader not in READERS:
                continue
            if rest.startswith("| ") or rest == "|":
                output[reader].append(rest[2:])
            elif rest.strip() == "begin":
                began[reader] = True
            elif rest.startswith("end "):
                status[reader] = int(rest[4:]) if rest[4:].strip().isdigit() else None
            elif rest.startswith("table "):
                value = rest[6:].strip()
                table[reader] = int(value, 16) if value.startswith("0x") else None
    for reader in READERS:
        result[reader] = _view(output[reader], status[reader], table[reader], began[reader])
    return result
