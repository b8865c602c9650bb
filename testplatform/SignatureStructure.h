/** @file
  The signature structure as the test platform lays it out, on the host and
  in real firmware (where QEMU adds it to the published table): an OEM
  structure of type 200 whose formatted area holds recognisable neighbour
  bytes, the capability dword at byte 4, the state byte at byte 16 and the
  "wZel" signature at byte 36 (32 and 20 bytes before it), then an empty
  string area. The platform publishes it with the capability bit set and the
  state bit clear. Also the structures a plan may have the platform publish
  first in the table, to try the scan's bounds. Freestanding.
**/
#pragma once

#include "platform/FeatureSyncRecords.h"

constexpr UINT8 SIGNATURE_STRUCTURE_TYPE   = 0xC8;
constexpr UINTN SIGNATURE_STRUCTURE_HEADER = 4;  // type, length, handle
// Byte offsets in the structure.
constexpr UINTN SIGNATURE_STRUCTURE_SIGNATURE_AT = 36;
constexpr UINTN SIGNATURE_STRUCTURE_CAPABILITY_AT =
    SIGNATURE_STRUCTURE_SIGNATURE_AT - CAPABILITY_DWORD_DISTANCE;
constexpr UINTN SIGNATURE_STRUCTURE_STATE_AT =
    SIGNATURE_STRUCTURE_SIGNATURE_AT - STATE_BYTE_DISTANCE;
constexpr UINTN SIGNATURE_STRUCTURE_FORMATTED =
    SIGNATURE_STRUCTURE_SIGNATURE_AT + sizeof(SIGNATURE_STRUCTURE_SIGNATURE);
constexpr UINTN  SIGNATURE_STRUCTURE_SIZE  = SIGNATURE_STRUCTURE_FORMATTED + 2;
constexpr UINT32 PLATFORM_CAPABILITY_DWORD = 0x5A5A0011 | CAPABILITY_BIT;
constexpr UINT8  PLATFORM_STATE_BYTE       = 0x41;
constexpr UINT16 PLATFORM_SIGNATURE_HANDLE = 0xC800;
static_assert(SIGNATURE_STRUCTURE_CAPABILITY_AT == 4 && SIGNATURE_STRUCTURE_STATE_AT == 16,
              "the fields sit where the platform keeps them");
static_assert((PLATFORM_STATE_BYTE & STATE_BIT) == 0, "published with the state bit clear");

/**
  Writes a signature structure of SIGNATURE_STRUCTURE_SIZE bytes at Bytes:
  Handle, the capability dword Capability and the state byte State.
**/
constexpr VOID BuildSignatureStructure(UINT8 *Bytes, UINT16 Handle, UINT32 Capability,
                                       UINT8 State) {
  Bytes[0] = SIGNATURE_STRUCTURE_TYPE;
  Bytes[1] = static_cast<UINT8>(SIGNATURE_STRUCTURE_FORMATTED);
  Bytes[2] = static_cast<UINT8>(Handle);
  Bytes[3] = static_cast<UINT8>(Handle >> 8);
  for (UINTN Index = SIGNATURE_STRUCTURE_HEADER; Index < SIGNATURE_STRUCTURE_FORMATTED; Index++) {
    Bytes[Index] = static_cast<UINT8>(0x40 + Index - SIGNATURE_STRUCTURE_HEADER);
  }
  for (UINTN Index = 0; Index < sizeof(Capability); Index++) {
    Bytes[SIGNATURE_STRUCTURE_CAPABILITY_AT + Index] =
        static_cast<UINT8>(Capability >> (8 * Index));
  }
  Bytes[SIGNATURE_STRUCTURE_STATE_AT] = State;
  for (UINTN Index = 0; Index < sizeof(SIGNATURE_STRUCTURE_SIGNATURE); Index++) {
    Bytes[SIGNATURE_STRUCTURE_SIGNATURE_AT + Index] = SIGNATURE_STRUCTURE_SIGNATURE[Index];
  }
  Bytes[SIGNATURE_STRUCTURE_FORMATTED]     = 0;  // no strings: two zero bytes end the structure
  Bytes[SIGNATURE_STRUCTURE_FORMATTED + 1] = 0;
}

// A structure that a platform may publish before the signature structure,
// first in the table, with the signature's four bytes in its formatted area
// fewer than CAPABILITY_DWORD_DISTANCE bytes from the table's start: no
// signature structure, since its capability dword would lie before the table.
// Its signature starts one byte before the first offset where one counts.
constexpr UINT8 NEAR_START_STRUCTURE_TYPE = 0xC9;
constexpr UINTN NEAR_START_SIGNATURE_AT = CAPABILITY_DWORD_DISTANCE - 1;  // from the table's start
constexpr UINTN NEAR_START_STRUCTURE_FORMATTED =
    NEAR_START_SIGNATURE_AT + sizeof(SIGNATURE_STRUCTURE_SIGNATURE);
constexpr UINTN NEAR_START_STRUCTURE_SIZE = NEAR_START_STRUCTURE_FORMATTED + 2;
static_assert(NEAR_START_SIGNATURE_AT < CAPABILITY_DWORD_DISTANCE, "too near the table's start");

/** Writes the near-start structure of NEAR_START_STRUCTURE_SIZE bytes at Bytes, with Handle. **/
constexpr VOID BuildNearStartStructure(UINT8 *Bytes, UINT16 Handle) {
  Bytes[0] = NEAR_START_STRUCTURE_TYPE;
  Bytes[1] = static_cast<UINT8>(NEAR_START_STRUCTURE_FORMATTED);
  Bytes[2] = static_cast<UINT8>(Handle);
  Bytes[3] = static_cast<UINT8>(Handle >> 8);
  for (UINTN Index = SIGNATURE_STRUCTURE_HEADER; Index < NEAR_START_SIGNATURE_AT; Index++) {
    Bytes[Index] = static_cast<UINT8>(0x60 + Index);
  }
  for (UINTN Index = 0; Index < sizeof(SIGNATURE_STRUCTURE_SIGNATURE); Index++) {
    Bytes[NEAR_START_SIGNATURE_AT + Index] = SIGNATURE_STRUCTURE_SIGNATURE[Index];
  }
  Bytes[NEAR_START_STRUCTURE_FORMATTED]     = 0;
  Bytes[NEAR_START_STRUCTURE_FORMATTED + 1] = 0;
}

// Two structures a platform may publish first in the table: a short one,
// then a signature structure whose signature starts at the last byte of an
// eight-byte word counted from the table's start, with no byte equal to the
// signature's first between CAPABILITY_DWORD_DISTANCE and it. A scan that
// skips words holding no such byte must still look at a word's last byte.
constexpr UINT8 WORD_END_FILLER_TYPE     = 0xCA;
constexpr UINTN WORD_END_FILLER_SIZE     = 11;  // header, five bytes, two zero bytes
constexpr UINTN WORD_END_SIGNATURE_AT    = WORD_END_FILLER_SIZE + SIGNATURE_STRUCTURE_SIGNATURE_AT;
constexpr UINTN WORD_END_STRUCTURES_SIZE = WORD_END_FILLER_SIZE + SIGNATURE_STRUCTURE_SIZE;

/** Writes the two word-end structures (WORD_END_STRUCTURES_SIZE bytes) at Bytes, from Handle. **/
constexpr VOID BuildWordEndStructures(UINT8 *Bytes, UINT16 Handle) {
  Bytes[0] = WORD_END_FILLER_TYPE;
  Bytes[1] = static_cast<UINT8>(WORD_END_FILLER_SIZE - 2);
  Bytes[2] = static_cast<UINT8>(Handle);
  Bytes[3] = static_cast<UINT8>(Handle >> 8);
  for (UINTN Index = SIGNATURE_STRUCTURE_HEADER; Index < WORD_END_FILLER_SIZE - 2; Index++) {
    Bytes[Index] = static_cast<UINT8>(0x30 + Index);
  }
  Bytes[WORD_END_FILLER_SIZE - 2] = 0;
  Bytes[WORD_END_FILLER_SIZE - 1] = 0;
  BuildSignatureStructure(Bytes + WORD_END_FILLER_SIZE, static_cast<UINT16>(Handle + 1),
                          PLATFORM_CAPABILITY_DWORD, PLATFORM_STATE_BYTE);
}

/** True when the signature lies where the layout says, with nothing like it before. **/
constexpr BOOLEAN WordEndLayoutHolds() {
  UINT8 Bytes[WORD_END_STRUCTURES_SIZE]{};
  BuildWordEndStructures(Bytes, 0);
  for (UINTN Index = CAPABILITY_DWORD_DISTANCE; Index < WORD_END_SIGNATURE_AT; Index++) {
    if (Bytes[Index] == SIGNATURE_STRUCTURE_SIGNATURE[0]) {
      return false;
    }
  }
  return WORD_END_SIGNATURE_AT % 8 == 7 && WORD_END_SIGNATURE_AT > CAPABILITY_DWORD_DISTANCE &&
         Bytes[WORD_END_SIGNATURE_AT] == SIGNATURE_STRUCTURE_SIGNATURE[0];
}
static_assert(WordEndLayoutHolds(), "the signature starts at a word's last byte, unpreceded");
