// The CRC-32 that UEFI table headers carry.
#pragma once

#include "platform/UefiBaseTypes.h"

namespace HostModel {

/** Returns the IEEE 802.3 CRC-32 of Size bytes at Data. **/
UINT32 Crc32(const VOID *Data, UINTN Size);

}  // namespace HostModel
