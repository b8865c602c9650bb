// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The ready-to-boot callback: patches the SMBIOS signature structure.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

/**
  Runs at ready-to-boot: clears the capability bit of the signature structure
  when start-up decided so, and sets its state bit when the recorded state is
  on, in the 2.x table and in the 3.x table when one is published, inside one
  unlock/lock of E0000h-FFFFFh; when UnLock fails it edits nothing and still
  calls Lock. Both arguments are ignored.
**/
VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context);
