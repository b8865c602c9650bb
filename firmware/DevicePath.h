/** @file
  Device paths to files on the device an image was loaded from.
**/
#pragma once

#include "platform/UefiLoadedImage.h"

/** Returns the size in bytes of Path, its end node included. **/
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

/**
  Builds, in pool memory, the path of FileName on the device that ImageHandle
  was loaded from. Returns NULL when the device has no device path.
**/
EFI_DEVICE_PATH_PROTOCOL *SiblingFilePath(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE ImageHandle,
                                          const CHAR16 *FileName);
