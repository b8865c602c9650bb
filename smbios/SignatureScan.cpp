// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Finds the first signature structure in an SMBIOS structure table.
**/
#include "smbios/SignatureScan.h"

/** Returns true when Candidate starts with the four signature bytes. **/
static BOOLEAN IsSignature(const UINT8 *Candidate) {
  return Candidate[0] == SIGNATURE_STRUCTURE_SIGNATURE[0] &&
         Candidate[1] == SIGNATURE_STRUCTURE_SIGNATURE[1] &&
         Candidate[2] == SIGNATURE_STRUCTURE_SIGNATURE[2] &&
         Candidate[3] == SIGNATURE_STRUCTURE_SIGNATURE[3];
}

/** Returns true when one of the eight bytes at Bytes equals the signature's first byte. **/
static BOOLEAN MayStartSignature(const UINT8 *Bytes) {
  constexpr UINT64 Ones  = 0x0101010101010101ULL;
  constexpr UINT64 Highs = 0x8080808080808080ULL;
  UINT64           Word;
  __builtin_memcpy(&Word, Bytes, sizeof(Word));
  // A byte equal to the first signature byte is a zero byte of Difference;
  // the expression is non-zero exactly when Difference has a zero byte.
  const UINT64 Difference = Word ^ (Ones * SIGNATURE_STRUCTURE_SIGNATURE[0]);
  return ((Difference - Ones) & ~Difference & Highs) != 0;
}

BOOLEAN FindSignatureStructure(const UINT8 *Table, UINTN Length, UINTN *Offset) {
  // Only offsets whose four bytes lie inside the table are compared (the
  // bounds are written as the room left, so no sum can wrap), and a match
  // too near the start to hold its capability dword is not the signature
  // structure.
  if (Length < CAPABILITY_DWORD_DISTANCE + sizeof(SIGNATURE_STRUCTURE_SIGNATURE)) {
    return false;
  }
  UINTN At = CAPABILITY_DWORD_DISTANCE;
  while (Length - At >= sizeof(SIGNATURE_STRUCTURE_SIGNATURE)) {
    // No match starts at any of the next eight offsets when none of their
    // bytes is the signature's first byte: skip them together.
    while (Length - At >= sizeof(UINT64) && !MayStartSignature(Table + At)) {
      At += sizeof(UINT64);
    }
    if (Length - At < sizeof(SIGNATURE_STRUCTURE_SIGNATURE)) {
      break;
    }
    if (IsSignature(Table + At)) {
      *Offset = At;
      return true;
    }
    At++;
  }
  return false;
}
