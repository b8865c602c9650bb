# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The SMBIOS table as EDK II's SmbiosMeasurementDxe (MdeModulePkg, edk2
2022.11) hashes it into PCR1, from the table a reader sees: restated here
on purpose, from what that driver does, as an independent check of the
event it logs; the measured runs hold it against that driver's own digest
(measured_boot.py), so a wrong rule here fails them.

At the first ready-to-boot signal that driver takes the 3.x table when one
is published (and then only it), otherwise the 2.x table; copies it (2.x:
the entry point's length; 3.x: the structures up to and with the type 127
end-of-table structure, within the maximum size) and filters the copy
structure by structure:

- a structure of an OEM type (128 or above, the signature structure among
  them) keeps only its 4-byte header: its formatted area past the header,
  its strings and its closing zeros all become zero;
- types 11, 15, 18, 31 and 33 alike, whole;
- in types 1, 2, 3, 4, 17, 22, 23, 27 and 39 the fields FIELDS names are
  zeroed when the structure is long enough to hold them; a string field
  also has its string overwritten with spaces first (its number, when it
  is past the structure's last string, picks the last string, as there).

    measured_table(entry_point, table) -> the bytes it hashes, unfiltered
    filtered(table) -> those bytes filtered
"""

HEADER = 4  # type, length, handle
END_OF_TABLE = 127
OEM_FIRST = 128
WHOLE_TYPES = (11, 15, 18, 31, 33)
STRING = "string"
# {type: [(offset, size, kind)]}: the fields filtered (SMBIOS 3.x, DSP0134).
FIELDS = {
    1: [(0x07, 1, STRING), (0x08, 16, None), (0x18, 1, None)],  # serial number, UUID, wake-up type
    2: [(0x07, 1, STRING), (0x0A, 1, STRING)],  # serial number, location in chassis
    3: [(0x07, 1, STRING), (0x08, 1, STRING)],  # serial number, asset tag
    # serial number, asset tag, part number; core, enabled core and thread
    # counts and their 2-byte forms; voltage; current speed
    4: [(0x20, 1, STRING), (0x21, 1, STRING), (0x22, 1, STRING), (0x23, 1, None), (0x24, 1, None),
        (0x25, 1, None), (0x2A, 2, None), (0x2C, 2, None), (0x2E, 2, None), (0x11, 1, None), (0x16, 2, None)],
    17: [(0x18, 1, STRING), (0x19, 1, STRING), (0x1A, 1, STRING)],  # serial number, asset tag, part number
    22: [(0x07, 1, STRING), (0x10, 2, None), (0x12, 2, None)],  # serial number; SBDS serial number, date
    23: [(0x05, 2, None)],  # reset count
    27: [(0x0C, 2, None)],  # nominal speed
    39: [(0x08, 1, STRING), (0x09, 1, STRING), (0x0A, 1, STRING)],  # serial number, asset tag, model part number
}
ANCHOR_2 = b"_SM_"
ANCHOR_3 = b"_SM3_"


class TableError(Exception):
    """The bytes are no SMBIOS table the measurement could walk."""


def structure_size(table, at):
    """The whole size of the structure at offset at: its formatted area, its
    strings and the two zeros that close them."""
    if at + HEADER > len(table):
        raise TableError(f"a structure's header at offset {at} runs past the table's end")
    end = at + table[at + 1]
    while end + 1 < len(table) and not (table[end] == 0 and table[end + 1] == 0):
        end += 1
    if end + 1 >= len(table):
        raise TableError(f"the structure at offset {at} has no closing zeros inside the table")
    return end + 2 - at


def measured_table(entry_point, table):
    """The bytes of table that the measurement hashes, by the entry point's kind."""
    if entry_point.startswith(ANCHOR_3):
        maximum = int.from_bytes(entry_point[0x0C:0x10], "little")
        at = 0
        while at < min(maximum, len(table)):
            size = structure_size(table, at)
            kind, at = table[at], at + size
            if kind == END_OF_TABLE:
                break
        return table[:at]
    if entry_point.startswith(ANCHOR_2):
        length = int.from_bytes(entry_point[0x16:0x18], "little")
        if length > len(table):
            raise TableError(f"the entry point gives {length} bytes, the table has {len(table)}")
        return table[:length]
    raise TableError("the entry point has neither anchor, _SM_ nor _SM3_")


def _string_span(table, at, number):
    """(start, length) of string number (from 1) of the structure at offset
    at, the last string when there are fewer; None when it has none."""
    start, found, index = at + table[at + 1], None, 0
    while not (table[start] == 0 and table[start + 1] == 0):
        if table[start] == 0:
            start += 1
        length = table.index(0, start) - start
        found, index = (start, length), index + 1
        if index == number:
            break
        start += length
    return found


def _filter_structure(table, at, size):
    kind = table[at]
    if kind >= OEM_FIRST or kind in WHOLE_TYPES:
        table[at + HEADER:at + size] = bytes(size - HEADER)
        return
    for offset, width, field in FIELDS.get(kind, ()):
        if table[at + 1] < offset + width:
            continue  # the structure is too short to hold the field
        if field == STRING and table[at + offset] != 0:
            span = _string_span(table, at, table[at + offset])
            if span is None:
                raise TableError(f"the type {kind} structure at offset {at} names string "
                                 f"{table[at + offset]} and has none")
            table[span[0]:span[0] + span[1]] = b" " * span[1]
        table[at + offset:at + offset + width] = bytes(width)


def filtered(measured):
    """The measured bytes (measured_table's) as the measurement filters them
    before it hashes them (see the module's text)."""
    table, at = bytearray(measured), 0
    while at < len(table):
        size = structure_size(table, at)
        _filter_structure(table, at, size)
        at += size
    return bytes(table)
