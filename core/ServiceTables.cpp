/** @file
  The service-table globals and the one place that sets them.
**/
#include "core/FeatureSyncDxe.h"

EFI_SYSTEM_TABLE     *gST          = nullptr;
EFI_BOOT_SERVICES    *gBS          = nullptr;
EFI_RUNTIME_SERVICES *gRT          = nullptr;
EFI_HANDLE            gImageHandle = nullptr;

VOID InitServiceTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gST != nullptr) {
    return;
  }
  gST          = SystemTable;
  gBS          = SystemTable->BootServices;
  gImageHandle = ImageHandle;
  gRT          = SystemTable->RuntimeServices;
}
