// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The two digests a boot's report carries, so that the runner can tell
  whether anything the driver must not change did change: Setup with the
  two options the driver may change read as zero, and the SMBIOS structure
  table with the first signature structure's capability and state bits
  read as zero. Freestanding: the firmware's report and the host run
  compute them with these same functions.
**/
#pragma once

#include "bench/tables/Crc32.h"
#include "bench/tables/ReferenceScan.h"

/** The CRC-32 of Size bytes of Setup with its two options read as zero. **/
constexpr UINT32 SetupDigest(const UINT8 *Setup, UINTN Size) {
  UINT32 Crc = 0;
  for (UINTN Index = 0; Index < Size; Index++) {
    const UINT8 Byte = Index == SETUP_FEATURE_ENABLE_OFFSET || Index == SETUP_STATE_OPTION_OFFSET
                           ? 0
                           : Setup[Index];
    Crc              = Crc32Update(Crc, &Byte, 1);
  }
  return Crc;
}

/**
  The CRC-32 of a Length-byte structure table with the capability and state
  bits of its first signature structure (ReferenceScan) read as zero.
**/
constexpr UINT32 TableDigest(const UINT8 *Table, UINTN Length) {
  const INT32 Signature = ReferenceScan(Table, Length);
  UINT32      Crc       = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT8 Byte = Table[Index];
    if (Signature >= 0) {
      const UINTN Capability = static_cast<UINTN>(Signature) - CAPABILITY_DWORD_DISTANCE;
      if (Index >= Capability && Index < Capability + sizeof(CAPABILITY_BIT)) {
        Byte = static_cast<UINT8>(Byte & ~(CAPABILITY_BIT >> (8 * (Index - Capability))));
      }
      if (Index == static_cast<UINTN>(Signature) - STATE_BYTE_DISTANCE) {
        Byte = static_cast<UINT8>(Byte & ~STATE_BIT);
      }
    }
    Crc = Crc32Update(Crc, &Byte, 1);
  }
  return Crc;
}
