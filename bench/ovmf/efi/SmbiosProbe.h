// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Finds the SMBIOS tables the firmware publishes, the 2.x entry point and
  the 3.x table (bench/tables/ReferenceSmbios3.h), and reads the feature's
  bits and each table's digest from the signature structure in them.
**/
#pragma once

#include "bench/tables/ReferenceSmbios3.h"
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

/**
  The 3.x table the configuration table gives, into *Table. Returns false
  when it gives none: no 3.x entry point, or one that is no table.
**/
BOOLEAN FindPublishedSmbios3(EFI_SYSTEM_TABLE *SystemTable, REFERENCE_SMBIOS3_TABLE *Table);

/**
  Reads the 3.x table's bits (0 or 1) as ReadFeatureBits does the 2.x
  table's; each -1 when there is no 3.x table or no signature structure in it.
**/
VOID ReadFeatureBits3(EFI_SYSTEM_TABLE *SystemTable, INT32 *Capability, INT32 *StateBit);

/** The TableDigest of the 3.x table, read from a copy; 0 when there is none or no copy. **/
UINT32 ReadTable3Digest(EFI_SYSTEM_TABLE *SystemTable);
