// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Event groups defined by the UEFI specification that this driver joins.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

// Signalled by the boot manager just before it boots a boot option.
inline constexpr EFI_GUID gEfiEventReadyToBootGuid = {
    0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};

// Signalled by the platform when DXE is done: every driver of the platform's
// volumes has been dispatched, and third-party code runs from here on.
inline constexpr EFI_GUID gEfiEndOfDxeEventGroupGuid = {
    0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}};
