// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The boot application of a machine whose firmware has neither the stand-in
  nor the driver: it only starts the Linux reader (which reads the table,
  and the TPM when there is one, then powers off), so that such a machine
  shows what the firmware alone measures.
**/
#include "bench/ovmf/report/LinuxBoot.h"

/** Starts Linux; shuts the machine down when it does not start. **/
extern "C" EFI_STATUS EFIAPI LinuxStartEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  const EFI_STATUS Status = StartLinux(ImageHandle, SystemTable, nullptr);
  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, Status, 0, nullptr);
  return Status;
}
