// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Where a structure of an SMBIOS structure table begins and ends: the walk
  the stand-in's copies of the tables make (the 2.x copy in shadow RAM, the
  changed 3.x copy) to put a structure after another or to take one out.
**/
#pragma once

#include "bench/fixtures/SignatureStructure.h"

/**
  The bounds of the structure that holds offset At of a Length-byte table:
  its first byte into *Start, and into *End the byte past its string area
  (at most Length). A malformed structure on the way ends the walk there.
**/
inline VOID SmbiosStructureBounds(const UINT8 *Table, UINTN Length, UINTN At, UINTN *Start,
                                  UINTN *End) {
  UINTN First = 0;
  while (First + SIGNATURE_STRUCTURE_HEADER <= Length) {
    UINTN Next = First + Table[First + 1];
    while (Next + 1 < Length && !(Table[Next] == 0 && Table[Next + 1] == 0)) {
      Next++;
    }
    Next += 2;
    if (Table[First + 1] < SIGNATURE_STRUCTURE_HEADER || Next > Length || At < Next) {
      *Start = First;
      *End   = Next <= Length ? Next : Length;
      return;
    }
    First = Next;
  }
  *Start = First;
  *End   = Length;
}
