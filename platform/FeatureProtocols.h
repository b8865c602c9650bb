// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Protocols and the event group that other components of the platform
  provide for the feature. This driver locates, waits for or signals them;
  it defines none of them.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

// Installed once the feature state can be read. Its interface is never opened.
inline constexpr EFI_GUID gFeatureReadyProtocolGuid = {
    0xDBC9FD21, 0xFAD8, 0x45B0, {0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93}};

// A data record; the byte at 1119 is the feature state (zero off, else on).
inline constexpr EFI_GUID gFeatureStateProtocolGuid = {
    0x02F5DD2D, 0xAD22, 0x4AD0, {0x83, 0x88, 0xD1, 0x26, 0x5E, 0xAB, 0xDC, 0xB7}};

struct FEATURE_STATE_PROTOCOL {
  UINT8 PlatformData[1119];
  UINT8 FeatureState;
};

// Signalled once the feature state has been recorded.
inline constexpr EFI_GUID gFeatureStateRecordedGroupGuid = {
    0xB441DF87, 0x8D94, 0x4811, {0x85, 0xF7, 0x0F, 0x9A, 0x7B, 0xF8, 0x9D, 0x2A}};
