// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The service-table globals and the one place that sets them.
**/
#include "core/FeatureSyncDxe.h"

EFI_SYSTEM_TABLE     *gST = nullptr;
EFI_BOOT_SERVICES    *gBS = nullptr;
EFI_RUNTIME_SERVICES *gRT = nullptr;
// Stored with the tables as the driver's rules ask; the driver installs
// nothing on its image and reads none of its data, so nothing reads it.
EFI_HANDLE gImageHandle = nullptr;

VOID InitServiceTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gST != nullptr) {
    return;
  }
  gST          = SystemTable;
  gBS          = SystemTable->BootServices;
  gImageHandle = ImageHandle;
  gRT          = SystemTable->RuntimeServices;
}
