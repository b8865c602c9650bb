// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The smallest boot-service driver: an entry point that returns success.
  Built with the driver's own flags, it shows what the toolchain alone costs.
**/
#include "platform/UefiSystemTable.h"

extern "C" EFI_STATUS EFIAPI MinimalEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  return EFI_SUCCESS;
}
