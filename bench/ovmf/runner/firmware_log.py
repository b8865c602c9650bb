# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What a DEBUG firmware's own log says went wrong, and where the DXE core
dispatched a file.

The log is text from the firmware's consoles as a run captured it: OVMF's
DebugLib writes to QEMU's debug console (bench/tables/BenchFacts.def), interleaved with the
report lines; its CPU exception handler dumps to the serial port. Pass the
text of both (in any order); nothing here depends on which line came first.

Faults, one line each:
  ASSERT <file>(<line>): <expression>   DebugAssert(); with the dead-loop
      property the firmware then hangs, so this is the last word it says
  !!!! X64 Exception Type - NN(...) !!!!  a CPU exception with its register
      dump: the exception, RIP, the image it was in; for a page fault the
      address and the access. Heap Guard and null-pointer detection print
      nothing of their own: they mark guard pages and page 0 not present,
      and a touch there is this page fault (CR2 in page 0: a null pointer;
      elsewhere, with P:0: a guard page or unmapped memory)
  the DXE core's refusals to run with a Heap Guard setting it cannot honour
"""
import re

ASSERT_LINE = re.compile(r"\bASSERT (?:\[(?P<module>[^\]]+)\] )?(?P<file>\S+?)\((?P<line>\d+)\): ?(?P<expr>.*)$")
EXCEPTION_LINE = re.compile(r"!!!! (?P<arch>X64|IA32) Exception Type - (?P<vector>[0-9A-Fa-f]{2})"
                            r"\((?P<name>[^)]*)\)\s+CPU Apic ID - (?P<apic>[0-9A-Fa-f]+) !!!!")
FIND_IMAGE_LINE = re.compile(r"!!!! Find image based on IP\(0x(?P<ip>[0-9A-Fa-f]+)\) (?P<what>.*?)\s*"
                             r"\(ImageBase=(?P<base>[0-9A-Fa-f]+)")
REGISTER = re.compile(r"\b(?P<name>RIP|EIP|CR2|ExceptionData)\s+- (?P<value>[0-9A-Fa-f]+)")
ACCESS_BITS = re.compile(r"\b(?P<bit>[A-Z]+):(?P<value>[01])\b")
LOADING_DRIVER = re.compile(r"^Loading driver (?P<guid>[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                            r"[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})\s*$")
# The DXE core's Heap Guard refusals (MdeModulePkg/Core/Dxe/Mem/HeapGuard.c).
GUARD_MESSAGES = ("Heap guard and freed memory guard cannot be enabled at the same time.",)
PAGE_FAULT = 0x0E
# How far after the exception line its register dump may run.
DUMP_LINES = 30


def _lines(text):
    # The serial console's screen-control sequences can share a line with a message.
    return [re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "", line).rstrip("\r") for line in text.splitlines()]


def source_path(path):
    """A source path from the build machine, from its package folder on
    (/any/where/OvmfPkg/Library/X.c -> OvmfPkg/Library/X.c)."""
    parts = path.replace("\\", "/").split("/")
    for index, part in enumerate(parts):
        if part.endswith("Pkg"):
            return "/".join(parts[index:])
    return path


def _exception(lines, start, match):
    """One line for the exception at lines[start] and its dump."""
    vector = int(match.group("vector"), 16)
    registers, access, image = {}, {}, None
    for line in lines[start + 1:start + 1 + DUMP_LINES]:
        if EXCEPTION_LINE.search(line):
            break
        for register in REGISTER.finditer(line):
            registers.setdefault(register.group("name"), int(register.group("value"), 16))
        if line.startswith("ExceptionData"):
            access = {bit.group("bit"): bit.group("value") == "1" for bit in ACCESS_BITS.finditer(line)}
        found = FIND_IMAGE_LINE.search(line)
        if found:
            image = found
            break
    ip = registers.get("RIP", registers.get("EIP"))
    text = f"CPU exception {vector:02X} ({match.group('name')})"
    if ip is not None:
        text += f" at RIP 0x{ip:X}"
    if image:
        what = image.group("what").strip()
        text += f" in the image at 0x{int(image.group('base'), 16):X}"
        if what and what != "(No PDB)":
            text += f" ({what})"
    if vector == PAGE_FAULT and "CR2" in registers:
        address = registers["CR2"]
        kind = "instruction fetch" if access.get("I") else "write" if access.get("W") else "read"
        text += f": {kind} at 0x{address:X}"
        if address < 0x1000:
            text += ", in page 0 (null-pointer detection)"
        elif access.get("P") is False:
            text += ", a page not present (a Heap Guard guard page, or unmapped)"
    return text


def problems(text):
    """The faults the log shows, one line each, in the order they appear."""
    lines = _lines(text)
    found = []
    for index, line in enumerate(lines):
        match = ASSERT_LINE.search(line)
        if match:
            module = f" in {match.group('module')}" if match.group("module") else ""
            found.append(f"ASSERT{module} at {source_path(match.group('file'))}({match.group('line')}): "
                         f"{match.group('expr').strip()}")
            continue
        match = EXCEPTION_LINE.search(line)
        if match:
            found.append(_exception(lines, index, match))
            continue
        for message in GUARD_MESSAGES:
            if message in line:
                found.append(f"Heap Guard: {message}")
    return found


def loading_driver_line(text, guid):
    """The DXE core's first "Loading driver <GUID>" line for the file GUID
    guid, as it appears in the log; None when it never dispatched it."""
    wanted = guid.upper()
    for line in _lines(text):
        match = LOADING_DRIVER.match(line.strip())
        if match and match.group("guid").upper() == wanted:
            return line.strip()
    return None
