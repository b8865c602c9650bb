// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The 3.x table as a boot's inputs change it: a copy of the table the
  firmware published (OVMF's SMBIOS driver, from QEMU's tables), changed
  and published in its place under gEfiSmbios3TableGuid, in memory the
  operating system keeps.
**/
#pragma once

#include "platform/UefiSystemTable.h"

// What a boot plants in the 3.x table (bench/tables/PlatformInputs.def), as
// bench/fixtures/SignatureStructure.h lays the structures out.
struct SMBIOS3_PLANTS {
  BOOLEAN NoSignature;  // the structure holding the first signature taken out
  BOOLEAN OtherFirst;   // a signature structure of its own, capability bit clear, first
  BOOLEAN Malformed;    // the entry point's anchor spoilt: no table to any reader
};

/** Whether Plants ask for any change. **/
constexpr BOOLEAN AnySmbios3Plant(const SMBIOS3_PLANTS &Plants) {
  return Plants.NoSignature || Plants.OtherFirst || Plants.Malformed;
}

/**
  Publishes the 3.x table the firmware published, changed as Plants say,
  under gEfiSmbios3TableGuid: its entry point and structure table copied
  into runtime-services data (the firmware's own stay as they are).
  Returns EFI_SUCCESS; EFI_NOT_FOUND when the firmware published no 3.x
  table; EFI_OUT_OF_RESOURCES when no copy can be made; or
  InstallConfigurationTable's failure.
**/
EFI_STATUS PublishSmbios3Copy(EFI_SYSTEM_TABLE *SystemTable, const SMBIOS3_PLANTS &Plants);
