# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The variable store as the emulated flash holds it (OVMF's vars image: a
firmware volume whose first block holds an authenticated variable store,
then the fault-tolerant write's working block and spare), read to say what
a kill left in it: which bytes changed between two images, and in which
variable records or regions they lie.

Layouts from the UEFI PI specification (EFI_FIRMWARE_VOLUME_HEADER) and
EDK II's variable store format (VARIABLE_STORE_HEADER,
AUTHENTICATED_VARIABLE_HEADER), which OVMF's images use.
"""
import struct

START_ID = 0x55AA
AUTH_HEADER = struct.Struct("<HBBIQ16sIII16s")  # 60 bytes
STORE_HEADER_SIZE = 28
# A record's state moves on by clearing bits: these are what it may hold.
# 0xFF: the header is written, its state not yet set (the variable driver
# writes a record's header, sets header-valid, writes name and data, sets
# added, and only then marks the record it replaces deleted).
STATES = {0x7F: "header valid, name and data being written", 0x3F: "added", 0x3E: "added, being deleted",
          0x3D: "deleted", 0x3C: "deleted", 0xFF: "header being written"}


def store_bounds(image):
    """(start of the first record, end of the store) of the vars image."""
    header_length, = struct.unpack_from("<H", image, 48)
    size, = struct.unpack_from("<I", image, header_length + 16)
    return header_length + STORE_HEADER_SIZE, header_length + size


def records(image):
    """The store's records in flash order: (offset, end, name, state)."""
    offset, end = store_bounds(image)
    found = []
    while offset + AUTH_HEADER.size <= end:
        start_id, state, _, _, _, _, _, name_size, data_size, _ = AUTH_HEADER.unpack_from(image, offset)
        if start_id != START_ID:
            break
        name_at = offset + AUTH_HEADER.size
        # A record being written may not have its sizes yet (all ones).
        if name_size > end or data_size > end:
            found.append((offset, end, "a header whose sizes are not yet written", state))
            break
        found.append((offset, (name_at + name_size + data_size + 3) & ~3,
                      record_name(image[name_at:name_at + name_size]), state))
        offset = found[-1][1]
    return found


def record_name(raw):
    """A record's name from its UTF-16 bytes, as far as they are written:
    the flash takes them a byte at a time, and an unwritten byte reads
    0xFF (no name here has a character above U+00FF)."""
    units = [raw[index:index + 2] for index in range(0, len(raw) - 1, 2)]
    unwritten = [index for index, unit in enumerate(units) if unit[1] == 0xFF]
    if not unwritten:
        return raw.decode("utf-16-le", "replace").rstrip("\0")
    written = units[:unwritten[0]]
    if not written:
        return "a name not yet written"
    return b"".join(written).decode("utf-16-le", "replace") + "... (name partly written)"


def changed_ranges(before, after):
    """The byte ranges [start, end) where two images differ."""
    ranges, start = [], None
    for index in range(min(len(before), len(after))):
        if before[index] != after[index]:
            if start is None:
                start = index
        elif start is not None:
            ranges.append((start, index))
            start = None
    if start is not None:
        ranges.append((start, min(len(before), len(after))))
    return ranges


def where(image, offset):
    """What the byte at offset of the vars image belongs to: a record
    (its name and state), the store's free space, or the region past it."""
    first, end = store_bounds(image)
    if offset < first:
        return "the store's headers"
    if offset >= end:
        return "the fault-tolerant write's blocks"
    for start, record_end, name, state in records(image):
        if start <= offset < record_end:
            return f"the record of {name} ({STATES.get(state, f'state 0x{state:02X}')})"
    return "the store's free space past its last whole header (a record's header being written)"


def change_text(before, after):
    """What changed from before to after, said by region and record, or
    None when nothing did."""
    ranges = changed_ranges(before, after)
    if not ranges:
        return None
    places = []
    for start, _ in ranges:
        place = where(after, start)
        if place not in places:
            places.append(place)
    size = sum(end - start for start, end in ranges)
    return f"{size} byte(s) in " + ", ".join(places)
