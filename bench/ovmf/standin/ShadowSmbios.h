// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Keeps the published SMBIOS 2.x table in the legacy BIOS region, as a
  legacy BIOS does: the structure table at E0000h, the entry point at F0000h
  (where a scan of F0000h-FFFFFh for "_SM_" finds it), the region locked,
  and the configuration table's SMBIOS entry pointing at the copy.
**/
#pragma once

#include "platform/LegacyRegion2.h"
#include "platform/SmbiosTableProtocol.h"
#include "platform/UefiSystemTable.h"

// Where the copy goes: the structure table fills at most the E segment
// (a 2.x table is at most 65535 bytes), the entry point opens the F segment.
constexpr UINT32 SHADOW_SMBIOS_TABLE_ADDRESS       = 0xE0000;
constexpr UINT32 SHADOW_SMBIOS_ENTRY_POINT_ADDRESS = 0xF0000;

// What a boot plants in the copy (bench/tables/PlatformInputs.def), as
// bench/fixtures/SignatureStructure.h lays the structures out.
struct SHADOW_TABLE_PLANTS {
  BOOLEAN NearStart;       // a structure with the signature near the table's start, first
  BOOLEAN WordEnd;         // then the two word-end structures
  BOOLEAN TwoSignatures;   // a second signature structure right after the first
  BOOLEAN SignatureAtEnd;  // the table cut short after the first signature
};

/**
  Copies the table published under gEfiSmbiosTableGuid, with Plants, into E0000h-FFFFFh
  inside one UnLock/Lock of the whole region through Region (everything else
  in the region is zeroed: a warm reset keeps what the last boot left),
  writes a 2.x entry point with valid checksums for it at F0000h, and
  installs that entry point under gEfiSmbiosTableGuid. Then checks that the
  locked copy reads back as written and that a write to it is dropped (one
  that lands is undone inside another UnLock/Lock).

  *EntryPoint receives the copy's entry point once it is written, else NULL.
  Returns EFI_SUCCESS; EFI_NOT_FOUND when nothing is published;
  EFI_OUT_OF_RESOURCES when no copy of the table can be composed; or
  EFI_UNSUPPORTED when the published entry point is not a valid 2.x one or
  its table lies in the region, with the region untouched; UnLock's failure,
  with the region untouched; Lock's or InstallConfigurationTable's failure;
  EFI_DEVICE_ERROR when the locked copy does not read back as written; or
  EFI_ACCESS_DENIED when a write to the locked copy landed. Called again on
  the same boot, it finds the copy published and returns EFI_SUCCESS without
  touching the region.
**/
EFI_STATUS ShadowSmbiosTable(EFI_SYSTEM_TABLE *SystemTable, EFI_LEGACY_REGION2_PROTOCOL *Region,
                             const SHADOW_TABLE_PLANTS &Plants,
                             SMBIOS_TABLE_ENTRY_POINT **EntryPoint);
