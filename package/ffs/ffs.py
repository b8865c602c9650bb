# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Firmware file system records, encoded and decoded: firmware volumes, FFS
files, their sections and DXE dependency expressions.

Every decoder checks what firmware checks before it trusts a record (volume
signature and header checksum, file header and data checksums, file state,
section sizes, depex grammar) and raises FormatError naming the record and
its offset otherwise.
"""
import os
import struct
import uuid
from dataclasses import dataclass, field


class FormatError(Exception):
    """A record that firmware would reject."""


# Volume header: the signature, the erase-polarity attribute and the two FFS
# layouts (FFS3 adds the large-file header).
FV_SIGNATURE = b"_FVH"
FVB2_ERASE_POLARITY = 0x00000800
FFS2_GUID = "8C8CE578-8A3D-4F1C-9935-896185C32DD3"
FFS3_GUID = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"
FV_HEADER = struct.Struct("<16s16sQ4sIHHHBB")  # up to the block map
FV_EXT_HEADER = struct.Struct("<16sI")

# FFS file header.
FILE_HEADER = struct.Struct("<16sBBBB3sB")
FILE_HEADER_SIZE = FILE_HEADER.size  # 24
FILE_HEADER2_SIZE = FILE_HEADER_SIZE + 8
FFS_ATTRIB_LARGE_FILE = 0x01
FFS_ATTRIB_CHECKSUM = 0x40
FFS_FIXED_CHECKSUM = 0xAA
FILE_HEADER_CONSTRUCTION = 0x01
FILE_HEADER_VALID = 0x02
FILE_DATA_VALID = 0x04
FILE_MARKED_FOR_UPDATE = 0x08
FILE_DELETED = 0x10
FILE_HEADER_INVALID = 0x20
FILE_STATE_COMPLETE = FILE_HEADER_CONSTRUCTION | FILE_HEADER_VALID | FILE_DATA_VALID
STATE_NAMES = [(FILE_HEADER_CONSTRUCTION, "header construction"), (FILE_HEADER_VALID, "header valid"),
               (FILE_DATA_VALID, "data valid"), (FILE_MARKED_FOR_UPDATE, "marked for update"),
               (FILE_DELETED, "deleted"), (FILE_HEADER_INVALID, "header invalid")]

FILE_TYPES = {
    0x01: "RAW", 0x02: "FREEFORM", 0x03: "SECURITY_CORE", 0x04: "PEI_CORE", 0x05: "DXE_CORE",
    0x06: "PEIM", 0x07: "DRIVER", 0x08: "COMBINED_PEIM_DRIVER", 0x09: "APPLICATION", 0x0A: "MM",
    0x0B: "FIRMWARE_VOLUME_IMAGE", 0x0C: "COMBINED_MM_DXE", 0x0D: "MM_CORE",
    0x0E: "MM_STANDALONE", 0x0F: "MM_CORE_STANDALONE", 0xF0: "FFS_PAD",
}
FILE_TYPE_CODES = {name: code for code, name in FILE_TYPES.items()}

# Sections: a 3-byte size (0xFFFFFF: a 4-byte size follows) and a type.
SECTION_HEADER_SIZE = 4
SECTION_HEADER2_SIZE = 8
SECTION_TYPES = {
    0x01: "COMPRESSION", 0x02: "GUID_DEFINED", 0x03: "DISPOSABLE", 0x10: "PE32", 0x11: "PIC",
    0x12: "TE", 0x13: "DXE_DEPEX", 0x14: "VERSION", 0x15: "USER_INTERFACE",
    0x16: "COMPATIBILITY16", 0x17: "FIRMWARE_VOLUME_IMAGE", 0x18: "FREEFORM_SUBTYPE_GUID",
    0x19: "RAW", 0x1B: "PEI_DEPEX", 0x1C: "MM_DEPEX",
}
SECTION_TYPE_CODES = {name: code for code, name in SECTION_TYPES.items()}
GUIDED_SECTION = struct.Struct("<16sHH")  # after the common header
GUIDED_SECTION_PROCESSING_REQUIRED = 0x01

# Dependency expression opcodes. BEFORE and AFTER name a file and stand alone
# (then END); SOR may only open an expression; END closes every expression.
DEPEX_OPCODES = {0x00: "BEFORE", 0x01: "AFTER", 0x02: "PUSH", 0x03: "AND", 0x04: "OR",
                 0x05: "NOT", 0x06: "TRUE", 0x07: "FALSE", 0x08: "END", 0x09: "SOR"}
DEPEX_CODES = {name: code for code, name in DEPEX_OPCODES.items()}
DEPEX_GUID_OPCODES = ("BEFORE", "AFTER", "PUSH")

# Names shown beside GUIDs that this project's files and images use.
KNOWN_GUIDS = {
    "1E5668E2-8481-11D4-BCF1-0080C73C8881": "EFI_VARIABLE_ARCH_PROTOCOL",
    "6441F818-6362-4E44-B570-7DBA31DD2453": "EFI_VARIABLE_WRITE_ARCH_PROTOCOL",
    "EE4E5898-3914-4259-9D6E-DC7BD79403CF": "LZMA",
    FFS2_GUID: "FFS2",
    FFS3_GUID: "FFS3",
}


def guid_bytes(text):
    """The 16-byte EFI_GUID layout of a registry-form GUID (first three
    fields little-endian)."""
    try:
        return uuid.UUID(text).bytes_le
    except ValueError:
        raise FormatError(f"not a GUID: {text!r}") from None


def guid_text(raw):
    """The registry form, upper case, of a 16-byte EFI_GUID."""
    return str(uuid.UUID(bytes_le=bytes(raw))).upper()


def guid_label(text):
    """A GUID with its name when it is one this project knows."""
    name = KNOWN_GUIDS.get(text)
    return f"{text} ({name})" if name else text


def checksum8(data):
    """The byte that makes data sum to zero modulo 256."""
    return -sum(data) & 0xFF


def sum16(data):
    """The sum of data's little-endian 16-bit words modulo 65536."""
    return sum(struct.unpack(f"<{len(data) // 2}H", data)) & 0xFFFF


def align(value, alignment):
    return (value + alignment - 1) & ~(alignment - 1)


def file_type_code(name):
    """A file type from its name (DRIVER) or number (0x07)."""
    if name.upper() in FILE_TYPE_CODES:
        return FILE_TYPE_CODES[name.upper()]
    try:
        return int(name, 0)
    except ValueError:
        raise FormatError(f"unknown file type {name!r}") from None


def file_type_name(code):
    return FILE_TYPES.get(code, f"0x{code:02X}")


def section_type_name(code):
    return SECTION_TYPES.get(code, f"0x{code:02X}")


# Dependency expressions.


def parse_depex(text):
    """Depex text ("PUSH <guid> PUSH <guid> AND END") as a list of
    (opcode, guid-or-None)."""
    tokens = text.split()
    ops = []
    index = 0
    while index < len(tokens):
        name = tokens[index].upper()
        if name not in DEPEX_CODES:
            raise FormatError(f"depex: unknown opcode {tokens[index]!r}")
        if name in DEPEX_GUID_OPCODES:
            if index + 1 >= len(tokens):
                raise FormatError(f"depex: {name} needs a GUID")
            ops.append((name, guid_text(guid_bytes(tokens[index + 1]))))
            index += 2
        else:
            ops.append((name, None))
            index += 1
    check_depex(ops)
    return ops


def check_depex(ops):
    """Raises FormatError unless ops form an expression a DXE dispatcher can
    evaluate: BEFORE/AFTER alone before END, SOR only first, every operator
    with its operands, one value left at END, nothing after END."""
    if not ops or ops[-1][0] != "END":
        raise FormatError("depex: does not end with END")
    if any(name == "END" for name, _ in ops[:-1]):
        raise FormatError("depex: END before the last opcode")
    first = ops[0][0]
    if first in ("BEFORE", "AFTER"):
        if len(ops) != 2:
            raise FormatError(f"depex: {first} must be the only opcode before END")
        return
    depth = 0
    for index, (name, _) in enumerate(ops[:-1]):
        if name in ("BEFORE", "AFTER"):
            raise FormatError(f"depex: {name} at opcode {index}, allowed only as the first")
        if name == "SOR":
            if index != 0:
                raise FormatError(f"depex: SOR at opcode {index}, allowed only as the first")
        elif name in ("PUSH", "TRUE", "FALSE"):
            depth += 1
        elif name in ("AND", "OR"):
            if depth < 2:
                raise FormatError(f"depex: {name} at opcode {index} has fewer than two operands")
            depth -= 1
        elif name == "NOT":
            if depth < 1:
                raise FormatError(f"depex: NOT at opcode {index} has no operand")
    if depth != 1:
        raise FormatError(f"depex: {depth} values left at END, not one")


def encode_depex(ops):
    """The DXE_DEPEX section payload for a list of (opcode, guid-or-None)."""
    check_depex(ops)
    out = bytearray()
    for name, guid in ops:
        out.append(DEPEX_CODES[name])
        if name in DEPEX_GUID_OPCODES:
            out += guid_bytes(guid)
    return bytes(out)


def decode_depex(payload):
    """A depex payload as a checked list of (opcode, guid-or-None)."""
    ops = []
    offset = 0
    while offset < len(payload):
        code = payload[offset]
        if code not in DEPEX_OPCODES:
            raise FormatError(f"depex: unknown opcode 0x{code:02X} at byte {offset}")
        name = DEPEX_OPCODES[code]
        offset += 1
        guid = None
        if name in DEPEX_GUID_OPCODES:
            if offset + 16 > len(payload):
                raise FormatError(f"depex: {name} at byte {offset - 1} is cut short")
            guid = guid_text(payload[offset:offset + 16])
            offset += 16
        ops.append((name, guid))
        if name == "END" and offset != len(payload):
            raise FormatError(f"depex: {len(payload) - offset} byte(s) after END")
    check_depex(ops)
    return ops


def format_depex(ops):
    return ", ".join(f"{name} {guid_label(guid)}" if guid else name for name, guid in ops)


# Sections.


def encode_section(section_type, payload):
    """A section: common header (3-byte size, type) and payload."""
    size = SECTION_HEADER_SIZE + len(payload)
    if size >= 0xFFFFFF:
        return struct.pack("<I", 0xFFFFFF)[:3] + bytes([section_type]) + struct.pack(
            "<I", SECTION_HEADER2_SIZE + len(payload)) + payload
    return struct.pack("<I", size)[:3] + bytes([section_type]) + payload


def encode_guided_section(guid, data, attributes, header_extra=b""):
    """A GUID-defined section; header_extra is kept between the header and
    the data (DataOffset counts it)."""
    fixed = SECTION_HEADER_SIZE + GUIDED_SECTION.size
    size = fixed + len(header_extra) + len(data)
    if size >= 0xFFFFFF:
        raise FormatError("GUID-defined section of 16 MiB or more is not supported")
    return (struct.pack("<I", size)[:3] + bytes([SECTION_TYPE_CODES["GUID_DEFINED"]]) +
            GUIDED_SECTION.pack(guid_bytes(guid), fixed + len(header_extra), attributes) +
            header_extra + data)


def encode_ui(name):
    """The USER_INTERFACE payload: the name in UCS-2, NUL-terminated."""
    if any(ord(ch) > 0xFFFF for ch in name):
        raise FormatError(f"UI name {name!r} does not fit UCS-2")
    return (name + "\0").encode("utf-16-le")


def join_sections(sections):
    """Sections laid one after another, each starting 4-byte aligned."""
    out = bytearray()
    for section in sections:
        out += bytes(align(len(out), 4) - len(out))
        out += section
    return bytes(out)


@dataclass
class Section:
    offset: int  # from the start of the enclosing file or section stream
    type: int
    header_size: int
    raw: bytes  # header and payload
    guid: str = None  # GUID_DEFINED only
    data_offset: int = 0
    attributes: int = 0

    @property
    def payload(self):
        return self.raw[self.header_size:]

    @property
    def guided_data(self):
        return self.raw[self.data_offset:]

    @property
    def type_name(self):
        return section_type_name(self.type)


def decode_sections(data, base=0):
    """The sections of a section stream, each checked to lie inside it.
    base is added to offsets in messages."""
    sections = []
    offset = 0
    while True:
        offset = align(offset, 4)
        if offset >= len(data):
            break
        where = f"section at 0x{base + offset:X}"
        if offset + SECTION_HEADER_SIZE > len(data):
            raise FormatError(f"{where}: {len(data) - offset} trailing byte(s), no section header")
        size = int.from_bytes(data[offset:offset + 3], "little")
        section_type = data[offset + 3]
        header_size = SECTION_HEADER_SIZE
        if size == 0xFFFFFF:
            if offset + SECTION_HEADER2_SIZE > len(data):
                raise FormatError(f"{where}: extended size cut short")
            size = struct.unpack_from("<I", data, offset + 4)[0]
            header_size = SECTION_HEADER2_SIZE
        if size < header_size or offset + size > len(data):
            raise FormatError(f"{where}: size 0x{size:X} does not fit (0x{len(data) - offset:X} left)")
        section = Section(offset, section_type, header_size, bytes(data[offset:offset + size]))
        if section_type == SECTION_TYPE_CODES["GUID_DEFINED"]:
            if size < header_size + GUIDED_SECTION.size:
                raise FormatError(f"{where}: GUID-defined section header cut short")
            guid, data_offset, attributes = GUIDED_SECTION.unpack_from(section.raw, header_size)
            if data_offset < header_size + GUIDED_SECTION.size or data_offset > size:
                raise FormatError(f"{where}: GUID-defined DataOffset 0x{data_offset:X} is outside it")
            section.guid, section.data_offset, section.attributes = guid_text(guid), data_offset, attributes
        sections.append(section)
        offset += size
    return sections


def decode_ui(payload):
    """A USER_INTERFACE payload as text; it must be UCS-2 and NUL-terminated."""
    if len(payload) < 2 or len(payload) % 2 or payload[-2:] != b"\0\0":
        raise FormatError("user interface section: not a NUL-terminated UCS-2 string")
    text = payload[:-2].decode("utf-16-le", errors="replace")
    if "\0" in text:
        raise FormatError("user interface section: NUL inside the name")
    return text


# FFS files.


def stored_state(state, erase_polarity):
    """State bits as stored: inverted when erased flash reads as ones."""
    return state ^ 0xFF if erase_polarity else state


def state_text(state):
    return ", ".join(name for bit, name in STATE_NAMES if state & bit) or "none"


def encode_file(name, file_type, sections, erase_polarity=1, attributes=FFS_ATTRIB_CHECKSUM):
    """An FFS file (24-byte header) holding sections, with its header
    checksum, its data checksum (FFS_ATTRIB_CHECKSUM) or the fixed 0xAA, and
    the state of a completely written file."""
    return pack_file(name, file_type, attributes, join_sections(sections),
                     stored_state(FILE_STATE_COMPLETE, erase_polarity))


def pack_file(name, file_type, attributes, body, state_byte):
    """An FFS file with a 24-byte header around body: the header checksum,
    then the data checksum as the attributes ask, then the state byte as
    given (already in the volume's polarity)."""
    size = FILE_HEADER_SIZE + len(body)
    if size > 0xFFFFFF:
        raise FormatError(f"file of 0x{size:X} bytes needs a large-file header")
    if attributes & FFS_ATTRIB_LARGE_FILE:
        raise FormatError("large-file headers are not written by this packer")
    # The header checksum is taken with the data checksum and state as zero.
    header = bytearray(FILE_HEADER.pack(guid_bytes(name), 0, 0, file_type, attributes,
                                        size.to_bytes(3, "little"), 0))
    header[16] = checksum8(header)
    header[17] = checksum8(body) if attributes & FFS_ATTRIB_CHECKSUM else FFS_FIXED_CHECKSUM
    header[23] = state_byte
    return bytes(header) + body


@dataclass
class FfsFile:
    offset: int  # in the enclosing volume (0 for a lone file)
    name: str
    type: int
    attributes: int
    size: int
    header_size: int
    state: int  # logical bits, polarity undone
    raw: bytes

    @property
    def body(self):
        return self.raw[self.header_size:]

    @property
    def type_name(self):
        return file_type_name(self.type)

    def sections(self):
        """The file's sections; pad files and raw files have none."""
        if self.type in (FILE_TYPE_CODES["FFS_PAD"], FILE_TYPE_CODES["RAW"]):
            return []
        return decode_sections(self.body, self.offset + self.header_size)


def decode_file(data, offset=0, erase_polarity=1, large_files=False):
    """The FFS file at offset in data, with its header checksum, data
    checksum, state and size checked."""
    where = f"file at 0x{offset:X}"
    if offset + FILE_HEADER_SIZE > len(data):
        raise FormatError(f"{where}: header cut short")
    name, header_sum, file_sum, file_type, attributes, size3, state = FILE_HEADER.unpack_from(data, offset)
    size = int.from_bytes(size3, "little")
    header_size = FILE_HEADER_SIZE
    if attributes & FFS_ATTRIB_LARGE_FILE:
        if not large_files:
            raise FormatError(f"{where}: large-file attribute in a volume without large files")
        if offset + FILE_HEADER2_SIZE > len(data):
            raise FormatError(f"{where}: large-file header cut short")
        size = struct.unpack_from("<Q", data, offset + FILE_HEADER_SIZE)[0]
        header_size = FILE_HEADER2_SIZE
    where = f"file {guid_text(name)} at 0x{offset:X}"
    header = bytearray(data[offset:offset + header_size])
    header[17] = header[23] = 0
    if sum(header) & 0xFF:
        wanted = checksum8(header[:16] + bytes(1) + header[17:])
        raise FormatError(f"{where}: header checksum 0x{header_sum:02X}, should be 0x{wanted:02X}")
    if size < header_size or offset + size > len(data):
        raise FormatError(f"{where}: size 0x{size:X} does not fit (0x{len(data) - offset:X} left)")
    logical = stored_state(state, erase_polarity)
    if logical != FILE_STATE_COMPLETE:
        raise FormatError(f"{where}: state 0x{state:02X} ({state_text(logical)}), "
                          f"not a completely written file (0x{stored_state(FILE_STATE_COMPLETE, erase_polarity):02X})")
    raw = bytes(data[offset:offset + size])
    if attributes & FFS_ATTRIB_CHECKSUM:
        wanted = checksum8(raw[header_size:])
        if file_sum != wanted:
            raise FormatError(f"{where}: data checksum 0x{file_sum:02X}, should be 0x{wanted:02X}")
    elif file_sum != FFS_FIXED_CHECKSUM:
        raise FormatError(f"{where}: data checksum 0x{file_sum:02X} without FFS_ATTRIB_CHECKSUM, "
                          f"should be 0x{FFS_FIXED_CHECKSUM:02X}")
    return FfsFile(offset, guid_text(name), file_type, attributes, size, header_size, logical, raw)


# Firmware volumes.


@dataclass
class Volume:
    offset: int  # where the volume was read from, for messages
    raw: bytes
    file_system: str
    attributes: int
    header_length: int
    ext_header_offset: int
    revision: int
    block_map: list
    name: str  # from the extended header, None without one
    files: list = field(default_factory=list)
    free_offset: int = 0  # where the erased space at the end begins

    @property
    def length(self):
        return len(self.raw)

    @property
    def erase_polarity(self):
        return 1 if self.attributes & FVB2_ERASE_POLARITY else 0

    @property
    def erased(self):
        return 0xFF if self.erase_polarity else 0x00

    @property
    def first_file_offset(self):
        """Files start after the header, or after the extended header."""
        if self.ext_header_offset:
            size = FV_EXT_HEADER.unpack_from(self.raw, self.ext_header_offset)[1]
            return align(self.ext_header_offset + size, 8)
        return align(self.header_length, 8)

    @property
    def label(self):
        return self.name or f"volume at 0x{self.offset:X}"


def decode_volume(data, offset=0):
    """The firmware volume at offset in data: header checksum, block map and
    length checked, then every file decoded in order; the space after the
    last file must be erased to the end of the volume."""
    where = f"volume at 0x{offset:X}"
    if offset + FV_HEADER.size > len(data):
        raise FormatError(f"{where}: header cut short")
    (_, fs_guid, length, signature, attributes, header_length, _, ext_offset, _,
     revision) = FV_HEADER.unpack_from(data, offset)
    if signature != FV_SIGNATURE:
        raise FormatError(f"{where}: no _FVH signature")
    if length > len(data) - offset:
        raise FormatError(f"{where}: length 0x{length:X} runs past the end (0x{len(data) - offset:X})")
    if header_length < FV_HEADER.size + 8 or header_length > length or header_length % 2:
        raise FormatError(f"{where}: header length 0x{header_length:X} is not valid")
    raw = bytes(data[offset:offset + length])
    if sum16(raw[:header_length]):
        raise FormatError(f"{where}: header checksum does not sum to zero")
    block_map = []
    position = FV_HEADER.size
    while True:
        if position + 8 > header_length:
            raise FormatError(f"{where}: block map has no terminating entry")
        count, block_length = struct.unpack_from("<II", raw, position)
        position += 8
        if count == 0 and block_length == 0:
            break
        block_map.append((count, block_length))
    if sum(count * block_length for count, block_length in block_map) != length:
        raise FormatError(f"{where}: block map does not add up to the length 0x{length:X}")
    name = None
    if ext_offset:
        if ext_offset < header_length or ext_offset + FV_EXT_HEADER.size > length:
            raise FormatError(f"{where}: extended header offset 0x{ext_offset:X} is not valid")
        name_raw, ext_size = FV_EXT_HEADER.unpack_from(raw, ext_offset)
        if ext_size < FV_EXT_HEADER.size or ext_offset + ext_size > length:
            raise FormatError(f"{where}: extended header size 0x{ext_size:X} is not valid")
        name = guid_text(name_raw)
    fs_text = guid_text(fs_guid)
    if fs_text not in (FFS2_GUID, FFS3_GUID):
        raise FormatError(f"{where}: file system {fs_text} is neither FFS2 nor FFS3")
    volume = Volume(offset, raw, fs_text, attributes, header_length, ext_offset, revision,
                    block_map, name)
    where = volume.label
    erased_header = bytes([volume.erased]) * FILE_HEADER_SIZE
    position = volume.first_file_offset
    while True:
        # Files start 8-byte aligned; the bytes skipped to get there stay erased.
        gap = raw[position:align(position, 8)]
        if gap.count(volume.erased) != len(gap):
            raise FormatError(f"{where}: alignment bytes at 0x{position:X} are not erased")
        position = align(position, 8)
        if position + FILE_HEADER_SIZE > length or raw[position:position + FILE_HEADER_SIZE] == erased_header:
            break
        try:
            ffs = decode_file(raw, position, volume.erase_polarity, fs_text == FFS3_GUID)
        except FormatError as error:
            raise FormatError(f"{where}: {error}") from None
        volume.files.append(ffs)
        position += ffs.size
    volume.free_offset = min(position, length)
    tail = raw[volume.free_offset:]
    if tail.count(volume.erased) != len(tail):
        first = next(index for index, byte in enumerate(tail) if byte != volume.erased)
        raise FormatError(f"{where}: free space from 0x{volume.free_offset:X} is not erased "
                          f"(byte 0x{tail[first]:02X} at 0x{volume.free_offset + first:X})")
    return volume


def encode_volume(files, length, name=None, attributes=0x0004FEFF, block_size=0x1000):
    """A small FFS2 volume holding files (already encoded) at 8-byte aligned
    offsets, erased after them; with an extended header naming it when name
    is given. Used to hand a lone FFS file to readers that only take volumes."""
    if length % block_size:
        raise FormatError("volume length is not a whole number of blocks")
    header_length = FV_HEADER.size + 16
    ext_offset = header_length if name else 0
    erased = 0xFF if attributes & FVB2_ERASE_POLARITY else 0x00
    out = bytearray([erased]) * length
    header = bytearray(FV_HEADER.pack(bytes(16), guid_bytes(FFS2_GUID), length, FV_SIGNATURE,
                                      attributes, header_length, 0, ext_offset, 0, 2))
    header += struct.pack("<IIII", length // block_size, block_size, 0, 0)
    struct.pack_into("<H", header, 50, -sum16(header) & 0xFFFF)
    out[:header_length] = header
    position = header_length
    if name:
        out[position:position + FV_EXT_HEADER.size] = FV_EXT_HEADER.pack(guid_bytes(name), FV_EXT_HEADER.size)
        position += FV_EXT_HEADER.size
    for ffs in files:
        position = align(position, 8)
        if position + len(ffs) > length:
            raise FormatError(f"files do not fit a volume of 0x{length:X} bytes")
        out[position:position + len(ffs)] = ffs
        position += len(ffs)
    return bytes(out)


def write_whole(path, data):
    """Writes data to path whole or not at all, so that a failed run leaves no
    file for the build to take as up to date."""
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)
