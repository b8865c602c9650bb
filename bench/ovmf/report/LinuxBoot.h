// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Starts the Linux that reads the SMBIOS table back: \vmlinuz (an EFI stub
  kernel) from the device a boot application was loaded from, with its
  initramfs \initrd.img beside it and the serial port as console.
**/
#pragma once

#include "platform/UefiSystemTable.h"

// What the kernel is always given; ExtraOptions follow after a space.
inline constexpr CHAR16 LINUX_BASE_OPTIONS[] = u"initrd=\\initrd.img console=ttyS0 quiet";

/**
  Loads \vmlinuz from ImageHandle's device and starts it with the load
  options LINUX_BASE_OPTIONS, then ExtraOptions when not NULL. A kernel that
  boots does not return. Returns EFI_NOT_FOUND when the device has no path,
  AllocatePool's or LoadImage's failure, or whatever StartImage returns.
**/
EFI_STATUS StartLinux(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                      const CHAR16 *ExtraOptions);
