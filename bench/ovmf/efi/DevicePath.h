// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Device paths to files on the device an image was loaded from.
**/
#pragma once

#include "platform/UefiLoadedImage.h"

// Media nodes that name a firmware volume and a file in it (PI).
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
constexpr UINT8 MEDIA_PIWG_FW_VOL_DP  = 0x07;

/** Returns the size in bytes of Path, its end node included; 0 for a malformed path. **/
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

/**
  Builds, in pool memory, the path of FileName on the device that ImageHandle
  was loaded from. Returns NULL when the device has no device path.
**/
EFI_DEVICE_PATH_PROTOCOL *SiblingFilePath(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ImageHandle,
                                          const CHAR16 *FileName);

/**
  Finds the first media node of SubType in Path whose payload is a GUID and
  copies the GUID to *Guid. Returns false when there is none.
**/
BOOLEAN FindGuidNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 SubType, EFI_GUID *Guid);
