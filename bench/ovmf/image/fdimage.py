# SPDX-License-Identifier: BSD-2-Clause-Patent
"""A flash image whose DXE volume travels LZMA-compressed inside an outer
volume, decoded and rebuilt with files added to the DXE volume.

The layout read is the one of the OVMF code image: volumes laid end to end
from offset 0; one of them holds a firmware-volume-image file whose only
section is GUID-defined with the LZMA GUID; the decompressed section stream
holds volume-image sections, one of them the DXE volume named by its
extended header. Adding files changes no volume's size, so no volume header
changes: the files go into the DXE volume's erased space, the stream is
recompressed with the same LZMA properties and dictionary, and the outer
file and section are rebuilt around it.
"""
import lzma
import struct
from dataclasses import dataclass

from package.ffs import ffs
from package.ffs.ffs import FormatError

LZMA_GUID = "EE4E5898-3914-4259-9D6E-DC7BD79403CF"
# Properties byte (lc, lp, pb), dictionary size, uncompressed size.
LZMA_HEADER = struct.Struct("<BIQ")
LZMA_SIZE_UNKNOWN = 0xFFFFFFFFFFFFFFFF


@dataclass
class Image:
    raw: bytes
    volumes: list  # the top-level volumes, end to end
    outer: ffs.Volume  # the one holding the compressed file
    volume_file: ffs.FfsFile
    lzma_section: ffs.Section
    properties: int
    dictionary: int
    stream: bytes  # the decompressed section stream
    stream_sections: list
    inner_volumes: list  # (section, volume) for each volume-image section
    dxe_section: ffs.Section
    dxe: ffs.Volume

    @property
    def dxe_payload_offset(self):
        """Where the DXE volume starts in the decompressed stream."""
        return self.dxe_section.offset + self.dxe_section.header_size

    @property
    def slack(self):
        """Bytes the outer volume has left after the compressed file."""
        return self.outer.length - self.outer.free_offset


def lzma_properties(byte):
    """(lc, lp, pb) from an LZMA properties byte."""
    if byte >= 9 * 5 * 5:
        raise FormatError(f"LZMA properties byte 0x{byte:02X} is not valid")
    return byte % 9, byte // 9 % 5, byte // 45


def lzma_decompress(data):
    """The payload of an LZMA stream with a 13-byte header that records the
    real uncompressed size (the firmware's decompressor needs it; a stream
    marked "size unknown" makes it hang)."""
    if len(data) < LZMA_HEADER.size:
        raise FormatError("LZMA section: header cut short")
    properties, dictionary, size = LZMA_HEADER.unpack_from(data)
    lzma_properties(properties)
    if size == LZMA_SIZE_UNKNOWN:
        raise FormatError("LZMA section: header gives no uncompressed size")
    try:
        out = lzma.decompress(data, format=lzma.FORMAT_ALONE)
    except lzma.LZMAError as error:
        raise FormatError(f"LZMA section: does not decompress ({error})") from None
    if len(out) != size:
        raise FormatError(f"LZMA section: {len(out)} bytes out, header says {size}")
    return out


def lzma_compress(data, properties, dictionary):
    """data compressed as an LZMA stream with the given properties byte and
    dictionary, its header holding the real size. The encoder settings are
    pinned, so equal input gives equal bytes."""
    lc, lp, pb = lzma_properties(properties)
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": dictionary, "lc": lc, "lp": lp, "pb": pb,
                "mode": lzma.MODE_NORMAL, "nice_len": 64, "mf": lzma.MF_BT4, "depth": 0}]
    out = bytearray(lzma.compress(data, format=lzma.FORMAT_ALONE, filters=filters))
    got_properties, got_dictionary, _ = LZMA_HEADER.unpack_from(out)
    if (got_properties, got_dictionary) != (properties, dictionary):
        raise FormatError(f"LZMA encoder wrote properties 0x{got_properties:02X} and dictionary "
                          f"0x{got_dictionary:X}, not 0x{properties:02X} and 0x{dictionary:X}")
    # The encoder writes "size unknown" and an end marker; the size goes in,
    # the marker stays (the decoder stops at the size).
    struct.pack_into("<Q", out, 5, len(data))
    return bytes(out)


def decode_volumes(raw):
    """The volumes laid end to end that make up the image, each checked."""
    volumes = []
    offset = 0
    while offset < len(raw):
        volume = ffs.decode_volume(raw, offset)
        volumes.append(volume)
        offset += volume.length
    return volumes


def decode_image(raw, dxe_name):
    """The image decoded down to the DXE volume named dxe_name, every volume
    and file on the way checked. Raises FormatError."""
    volumes = decode_volumes(raw)
    candidates = []
    for volume in volumes:
        for ffs_file in volume.files:
            if ffs_file.type != ffs.FILE_TYPE_CODES["FIRMWARE_VOLUME_IMAGE"]:
                continue
            sections = ffs_file.sections()
            if len(sections) == 1 and sections[0].guid == LZMA_GUID:
                candidates.append((volume, ffs_file, sections[0]))
    if len(candidates) != 1:
        raise FormatError(f"{len(candidates)} volume-image files hold one LZMA section; expected one")
    outer, volume_file, section = candidates[0]
    data = section.guided_data
    stream = lzma_decompress(data)
    properties, dictionary, _ = LZMA_HEADER.unpack_from(data)
    stream_sections = ffs.decode_sections(stream)
    inner = []
    for stream_section in stream_sections:
        if stream_section.type == ffs.SECTION_TYPE_CODES["FIRMWARE_VOLUME_IMAGE"]:
            try:
                inner.append((stream_section, ffs.decode_volume(stream_section.payload)))
            except FormatError as error:
                raise FormatError(f"compressed volume image at 0x{stream_section.offset:X}: {error}") from None
    named = [(s, v) for s, v in inner if v.name == dxe_name]
    if len(named) != 1:
        names = ", ".join(v.label for _, v in inner)
        raise FormatError(f"{len(named)} compressed volumes named {dxe_name} (found: {names})")
    return Image(bytes(raw), volumes, outer, volume_file, section, properties, dictionary, stream,
                 stream_sections, inner, named[0][0], named[0][1])


def add_files(image, files):
    """The image bytes with files (encoded FFS files) appended in the order
    given to the DXE volume at 8-byte aligned offsets; among drivers whose
    depexes are satisfied together, the DXE core dispatches in that order.
    Raises FormatError when a file is not valid for the volume, its GUID is
    already there, the volume is full, or the recompressed stream no longer
    fits the outer volume."""
    dxe = image.dxe
    names = {f.name for f in dxe.files}
    new_dxe = bytearray(dxe.raw)
    position = dxe.free_offset
    for encoded in files:
        added = ffs.decode_file(encoded, 0, dxe.erase_polarity)
        if added.size != len(encoded):
            raise FormatError(f"file {added.name}: {len(encoded) - added.size} byte(s) after its end")
        if added.name in names:
            raise FormatError(f"file {added.name} is already in the DXE volume")
        names.add(added.name)
        position = ffs.align(position, 8)
        if position + len(encoded) > dxe.length:
            raise FormatError(f"file {added.name} does not fit the DXE volume's free space")
        new_dxe[position:position + len(encoded)] = encoded
        position += len(encoded)

    start = image.dxe_payload_offset
    stream = image.stream[:start] + bytes(new_dxe) + image.stream[start + dxe.length:]
    compressed = lzma_compress(stream, image.properties, image.dictionary)

    old = image.lzma_section
    extra = old.raw[old.header_size + ffs.GUIDED_SECTION.size:old.data_offset]
    section = ffs.encode_guided_section(LZMA_GUID, compressed, old.attributes, extra)
    old_file = image.volume_file
    body = ffs.join_sections([section])
    new_file = ffs.pack_file(old_file.name, old_file.type, old_file.attributes, body,
                             old_file.raw[23])

    outer = image.outer
    if any(f.offset > old_file.offset for f in outer.files):
        raise FormatError("files follow the compressed volume file in the outer volume; not supported")
    end = old_file.offset + len(new_file)
    if end > outer.length:
        raise FormatError(f"the recompressed DXE volume does not fit: the outer volume's file needs "
                          f"0x{len(new_file):X} bytes from 0x{old_file.offset:X}, the volume ends at "
                          f"0x{outer.length:X} ({end - outer.length} bytes over)")
    new_outer = outer.raw[:old_file.offset] + new_file + bytes([outer.erased]) * (outer.length - end)
    return image.raw[:outer.offset] + new_outer + image.raw[outer.offset + outer.length:]
