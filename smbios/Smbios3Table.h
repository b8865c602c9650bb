// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Finds the SMBIOS 3.x structure table that the firmware publishes through
  the system table's configuration table, beside the 2.x one.
**/
#pragma once

#include "platform/UefiSystemTable.h"

/**
  Looks up the SMBIOS 3.x entry point in SystemTable's configuration table.
  Returns TRUE with the structure table's address in *Table and its maximum
  size in *Length when there is one and it is well formed: the "_SM3_" anchor,
  a length that holds the fields read, a table address that is not 0 and a
  table whose end does not wrap. Returns FALSE otherwise: no table.
**/
BOOLEAN FindSmbios3Table(const EFI_SYSTEM_TABLE *SystemTable, UINT8 **Table, UINT32 *Length);
