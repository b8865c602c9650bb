// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  CRC-32 as UEFI's CalculateCrc32 computes it (IEEE 802.3, reflected,
  polynomial EDB88320h), bit by bit: the tables it runs over are small.
  Freestanding: the report's digests in firmware and on the host, and the
  host model's table headers, all use this one.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

/** Continues the CRC-32 Crc (0 to start) over Size bytes at Data; returns the new CRC. **/
constexpr UINT32 Crc32Update(UINT32 Crc, const UINT8 *Data, UINTN Size) {
  Crc = ~Crc;
  for (UINTN Index = 0; Index < Size; Index++) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320U & (0U - (Crc & 1)));
    }
  }
  return ~Crc;
}

/** The CRC-32 of Size bytes at Data. **/
constexpr UINT32 Crc32(const VOID *Data, UINTN Size) {
  return Crc32Update(0, static_cast<const UINT8 *>(Data), Size);
}

inline constexpr UINT8 CRC32_CHECK_INPUT[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(Crc32Update(0, CRC32_CHECK_INPUT, sizeof(CRC32_CHECK_INPUT)) == 0xCBF43926,
              "the standard check value");
