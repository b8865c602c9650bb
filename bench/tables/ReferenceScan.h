// SPDX-License-Identifier: BSD-2-Clause-Patent
// The independent signature scan: every offset compared in turn, with no
// skipping. It lives here once: the driver's scan must find the same first
// match on every table, and the host model, the boot invariants, the
// fuzzers, the benchmarks and the firmware-side probe all find the first
// signature structure with it. Freestanding: plain loops over the platform
// types, so that firmware code can include it too.
#pragma once

#include "platform/FeatureSyncRecords.h"

/**
  Returns the first offset of the four signature bytes wholly inside the
  Length-byte table with room for the capability dword before them, or -1.
**/
inline INT32 ReferenceScan(const UINT8 *Table, UINTN Length) {
  constexpr UINTN SignatureLength = sizeof(SIGNATURE_STRUCTURE_SIGNATURE);
  for (UINTN Offset = CAPABILITY_DWORD_DISTANCE; Offset + SignatureLength <= Length; Offset++) {
    UINTN Matched = 0;
    while (Matched < SignatureLength &&
           Table[Offset + Matched] == SIGNATURE_STRUCTURE_SIGNATURE[Matched]) {
      Matched++;
    }
    if (Matched == SignatureLength) {
      return static_cast<INT32>(Offset);
    }
  }
  return -1;
}

/** Returns 1 when the capability bit of the signature structure at Signature is set, else 0. **/
inline INT32 ReferenceCapabilityBit(const UINT8 *Table, UINTN Signature) {
  const UINT8 *Dword = Table + Signature - CAPABILITY_DWORD_DISTANCE;
  const UINT32 Value = static_cast<UINT32>(Dword[0]) | static_cast<UINT32>(Dword[1]) << 8 |
                       static_cast<UINT32>(Dword[2]) << 16 | static_cast<UINT32>(Dword[3]) << 24;
  return (Value & CAPABILITY_BIT) != 0 ? 1 : 0;
}

/** Returns 1 when the state bit of the signature structure at Signature is set, else 0. **/
inline INT32 ReferenceStateBit(const UINT8 *Table, UINTN Signature) {
  return (Table[Signature - STATE_BYTE_DISTANCE] & STATE_BIT) != 0 ? 1 : 0;
}
