/** @file
  The scan that finds the signature structure in an SMBIOS structure table.
**/
#pragma once

#include "platform/FeatureSyncRecords.h"

/**
  Returns the table offset of the first signature whose four bytes and whose
  capability dword lie inside the table, or -1 when there is none.
**/
INT32 FindSignatureStructure(const UINT8 *Table, UINT16 Length);
