// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The scan that finds the signature structure in an SMBIOS structure table.
**/
#pragma once

#include "platform/FeatureSyncRecords.h"

/**
  Finds the first signature in the Length bytes at Table whose four bytes and
  whose capability dword lie inside the table. Returns TRUE with its table
  offset in *Offset, FALSE when there is none.
**/
BOOLEAN FindSignatureStructure(const UINT8 *Table, UINTN Length, UINTN *Offset);
