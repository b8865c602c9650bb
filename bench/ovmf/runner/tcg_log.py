# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The decoder of a firmware's TCG event log in the crypto-agile format (TCG
PC Client Platform Firmware Profile, section 10: the log a TPM 2.0
firmware hands over through EFI_TCG2_PROTOCOL.GetEventLog, which Linux
shows as securityfs' binary_bios_measurements), the replay of a PCR from
it, and what an event says, for people.

    decode(log) -> Log(algorithms={algorithm id: digest size}, events=[Event, ...])
    replay(events, pcr, bank) -> the PCR's value the events extend it to
    describe(event) -> one line

The log opens with one event in the SHA-1 format (TCG_PCClientPCREvent:
PCR, type, a 20-byte digest, the event's size and data) whose data is the
Spec ID event (TCG_EfiSpecIDEventStruct: "Spec ID Event03", the digest
algorithms and their sizes); every later event is a TCG_PCR_EVENT2 (PCR,
type, a count of digests, each an algorithm id and that algorithm's
digest, the event's size and data). Anything else, or a log that ends
inside an event, is a LogError.
"""
import hashlib
import struct
import uuid
from dataclasses import dataclass

SPEC_ID_SIGNATURE = b"Spec ID Event03\0"
# TPM_ALG_ID: (name in sysfs and hashlib, digest size)
ALGORITHMS = {0x0004: ("sha1", 20), 0x000B: ("sha256", 32), 0x000C: ("sha384", 48),
              0x000D: ("sha512", 64), 0x0012: ("sm3_256", 32)}

EV_NO_ACTION = 0x00000003  # logged, never extended
# The event types a PC client firmware logs (the Profile's table 9), by value.
EVENT_TYPES = {
    0x00000000: "EV_PREBOOT_CERT", 0x00000001: "EV_POST_CODE", 0x00000003: "EV_NO_ACTION",
    0x00000004: "EV_SEPARATOR", 0x00000005: "EV_ACTION", 0x00000006: "EV_EVENT_TAG",
    0x00000007: "EV_S_CRTM_CONTENTS", 0x00000008: "EV_S_CRTM_VERSION", 0x00000009: "EV_CPU_MICROCODE",
    0x0000000A: "EV_PLATFORM_CONFIG_FLAGS", 0x0000000B: "EV_TABLE_OF_DEVICES", 0x0000000C: "EV_COMPACT_HASH",
    0x0000000D: "EV_IPL", 0x0000000E: "EV_IPL_PARTITION_DATA", 0x0000000F: "EV_NONHOST_CODE",
    0x00000010: "EV_NONHOST_CONFIG", 0x00000011: "EV_NONHOST_INFO", 0x00000012: "EV_OMIT_BOOT_DEVICE_EVENTS",
    0x80000001: "EV_EFI_VARIABLE_DRIVER_CONFIG", 0x80000002: "EV_EFI_VARIABLE_BOOT",
    0x80000003: "EV_EFI_BOOT_SERVICES_APPLICATION", 0x80000004: "EV_EFI_BOOT_SERVICES_DRIVER",
    0x80000005: "EV_EFI_RUNTIME_SERVICES_DRIVER", 0x80000006: "EV_EFI_GPT_EVENT", 0x80000007: "EV_EFI_ACTION",
    0x80000008: "EV_EFI_PLATFORM_FIRMWARE_BLOB", 0x80000009: "EV_EFI_HANDOFF_TABLES",
    0x8000000A: "EV_EFI_PLATFORM_FIRMWARE_BLOB2", 0x8000000B: "EV_EFI_HANDOFF_TABLES2",
    0x8000000C: "EV_EFI_VARIABLE_BOOT2", 0x800000E0: "EV_EFI_VARIABLE_AUTHORITY",
}
EV_EFI_HANDOFF_TABLES = 0x80000009
EV_EFI_HANDOFF_TABLES2 = 0x8000000B
VARIABLE_EVENTS = (0x80000001, 0x80000002, 0x8000000C, 0x800000E0)  # their data is a UEFI_VARIABLE_DATA


class LogError(Exception):
    """The log is not a crypto-agile TCG event log."""


@dataclass(frozen=True)
class Event:
    number: int  # its place in the log, the Spec ID event 0
    pcr: int
    type: int
    digests: dict  # {bank name: digest}
    data: bytes

    @property
    def type_name(self):
        return EVENT_TYPES.get(self.type, f"0x{self.type:08x}")


@dataclass(frozen=True)
class Log:
    algorithms: dict  # {algorithm id: digest size}, as the Spec ID event lists them
    events: list  # [Event], the Spec ID event first


class _Reader:
    """Little-endian fields of the log, read in order; a read past its end is a LogError."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, size, what):
        if self.at + size > len(self.data):
            raise LogError(f"the log ends inside {what} at byte {self.at} ({len(self.data)} bytes)")
        piece = self.data[self.at:self.at + size]
        self.at += size
        return piece

    def number(self, size, what):
        return int.from_bytes(self.take(size, what), "little")


def _spec_id(data):
    """{algorithm id: digest size} of a Spec ID event's data."""
    reader = _Reader(data)
    if reader.take(16, "the Spec ID event's signature") != SPEC_ID_SIGNATURE:
        raise LogError("the first event is no Spec ID event (\"Spec ID Event03\"): not a crypto-agile log")
    reader.take(8, "the Spec ID event's class, version and UINTN size")
    count = reader.number(4, "the Spec ID event's algorithm count")
    algorithms = {}
    for _ in range(count):
        algorithm, size = reader.number(2, "an algorithm id"), reader.number(2, "a digest size")
        if algorithm in ALGORITHMS and ALGORITHMS[algorithm][1] != size:
            raise LogError(f"the Spec ID event gives {ALGORITHMS[algorithm][0]} digests of {size} bytes")
        algorithms[algorithm] = size
    if not algorithms:
        raise LogError("the Spec ID event lists no digest algorithm")
    reader.take(reader.number(1, "the vendor information's size"), "the vendor information")
    return algorithms


def decode(log):
    """The Log of the bytes log (see the module's text); raises LogError."""
    reader = _Reader(log)
    pcr, kind = reader.number(4, "the first event's PCR"), reader.number(4, "the first event's type")
    sha1 = reader.take(20, "the first event's digest")
    data = reader.take(reader.number(4, "the first event's size"), "the first event's data")
    if kind != EV_NO_ACTION:
        raise LogError(f"the first event is of type 0x{kind:x}, not EV_NO_ACTION")
    algorithms = _spec_id(data)
    events = [Event(0, pcr, kind, {"sha1": sha1}, data)]
    while reader.at < len(log):
        number = len(events)
        pcr, kind = reader.number(4, f"event {number}'s PCR"), reader.number(4, f"event {number}'s type")
        digests = {}
        count = reader.number(4, f"event {number}'s digest count")
        if count != len(algorithms):
            raise LogError(f"event {number} has {count} digests, the Spec ID event names {len(algorithms)}")
        for _ in range(count):
            algorithm = reader.number(2, f"event {number}'s algorithm id")
            if algorithm not in algorithms:
                raise LogError(f"event {number} has a digest of algorithm 0x{algorithm:x}, which the Spec ID "
                               "event does not name")
            name = ALGORITHMS.get(algorithm, (f"0x{algorithm:04x}",))[0]
            if name in digests:
                raise LogError(f"event {number} has two {name} digests")
            digests[name] = reader.take(algorithms[algorithm], f"event {number}'s {name} digest")
        data = reader.take(reader.number(4, f"event {number}'s size"), f"event {number}'s data")
        events.append(Event(number, pcr, kind, digests, data))
    return Log(algorithms, events)


def replay(events, pcr, bank):
    """The value of PCR pcr in bank (a hashlib name) that events extend it
    to from zero, as the TPM computes it (new = H(old || digest)); raises
    LogError when an extended event lacks a digest of that bank. PCR 0 may
    start at the locality instead of zero, which this does not model."""
    size = hashlib.new(bank).digest_size
    value = bytes(size)
    for event in events:
        if event.pcr != pcr or event.type == EV_NO_ACTION:
            continue
        if bank not in event.digests:
            raise LogError(f"event {event.number} (PCR {pcr}) has no {bank} digest")
        value = hashlib.new(bank, value + event.digests[bank]).digest()
    return value


def handoff_tables(event):
    """[(vendor GUID, table address)] of an EV_EFI_HANDOFF_TABLES(2) event's
    UEFI_HANDOFF_TABLE_POINTERS(2), and its description (b"" for the first
    kind); raises LogError when the data does not hold them."""
    reader = _Reader(event.data)
    description = b""
    if event.type == EV_EFI_HANDOFF_TABLES2:
        description = reader.take(reader.number(1, "the table description's size"), "the table description")
    count = reader.number(8, "the number of tables")
    tables = []
    for _ in range(count):
        guid = uuid.UUID(bytes_le=reader.take(16, "a table's GUID"))
        tables.append((str(guid).upper(), reader.number(8, "a table's address")))
    if reader.at != len(event.data):
        raise LogError(f"event {event.number}'s table pointers end at byte {reader.at} of {len(event.data)}")
    return tables, description


def variable_name(event):
    """The variable's name and vendor GUID of an EV_EFI_VARIABLE_* event's
    UEFI_VARIABLE_DATA, or None when its data does not hold one."""
    if len(event.data) < 32:
        return None
    guid = uuid.UUID(bytes_le=event.data[:16])
    characters, _data_length = struct.unpack_from("<QQ", event.data, 16)
    name = event.data[32:32 + 2 * characters]
    if len(name) != 2 * characters:
        return None
    return name.decode("utf-16-le", errors="replace"), str(guid).upper()


def describe(event):
    """What one event says, in a line: its type and, where its data says
    more, the variable, the tables or the data's length."""
    text = event.type_name
    if event.type in VARIABLE_EVENTS:
        named = variable_name(event)
        if named:
            text += f" {named[0]} ({named[1]})"
    elif event.type in (EV_EFI_HANDOFF_TABLES, EV_EFI_HANDOFF_TABLES2):
        try:
            tables, description = handoff_tables(event)
            label = description.rstrip(b"\0").decode(errors="replace")
            text += (f" \"{label}\"" if label else "") + ": " + ", ".join(
                f"{guid} at 0x{address:x}" for guid, address in tables)
        except LogError as error:
            text += f" (unreadable: {error})"
    elif event.type == 0x00000004:
        text += f" {event.data.hex()}"
    else:
        text += f", {len(event.data)} bytes of data"
    return text
