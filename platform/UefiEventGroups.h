/** @file
  Event groups defined by the UEFI specification that this driver joins.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

// Signalled by the boot manager just before it boots a boot option.
inline constexpr EFI_GUID gEfiEventReadyToBootGuid = {
    0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
