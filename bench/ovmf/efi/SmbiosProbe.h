// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Finds the SMBIOS 2.x entry point the firmware publishes, and reads the
  feature's bits from the signature structure in its table.
**/
#pragma once

#include "platform/SmbiosTableProtocol.h"
#include "platform/UefiSystemTable.h"

/** Returns the published SMBIOS 2.x entry point, or NULL. **/
SMBIOS_TABLE_ENTRY_POINT *FindPublishedSmbios(EFI_SYSTEM_TABLE *SystemTable);

/**
  Reads the capability and state bits (0 or 1) of the first signature
  structure of the published table. Returns false when there is none.
**/
BOOLEAN ReadFeatureBits(EFI_SYSTEM_TABLE *SystemTable, INT32 *Capability, INT32 *StateBit);

/**
  The TableDigest (bench/tables/ReportDigests.h) of the structure table behind
  EntryPoint, read from a copy. Returns 0 when there is no table or no copy
  of it could be made.
**/
UINT32 ReadTableDigest(EFI_BOOT_SERVICES *BootServices, const SMBIOS_TABLE_ENTRY_POINT *EntryPoint);
