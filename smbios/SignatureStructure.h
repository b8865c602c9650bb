/** @file
  Where the signature structure keeps the feature's bits, and the scan that
  finds it in an SMBIOS structure table.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

// The structure is found by the four ASCII bytes "wZel"; its fields are
// addressed backwards from the signature's first byte.
inline constexpr UINT8 SIGNATURE_STRUCTURE_SIGNATURE[4] = {'w', 'Z', 'e', 'l'};
constexpr UINTN        CAPABILITY_DWORD_DISTANCE        = 32;
constexpr UINT32       CAPABILITY_BIT                   = 0x2000;  // bit 13
constexpr UINTN        STATE_BYTE_DISTANCE              = 20;
constexpr UINT8        STATE_BIT                        = 0x20;  // bit 5
static_assert(CAPABILITY_DWORD_DISTANCE >= STATE_BYTE_DISTANCE,
              "a match whose capability dword lies in the table has its state byte there too");

/**
  Returns the table offset of the first signature whose four bytes and whose
  capability dword lie inside the table, or -1 when there is none.
**/
INT32 FindSignatureStructure(const UINT8 *Table, UINT16 Length);
