// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  EFI_LEGACY_REGION2_PROTOCOL (PI specification): controls decoding and write
  protection of the legacy BIOS region below 1 MiB.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

// Describes the call table and range records through which a caller opens the legacy BIOS region
// for writing, changes it and closes it again. UnLock has to come before the writes and Lock after
// them, both given the same Start and Length. GetInfo reports the resulting state as an array of
// descriptors.
inline constexpr EFI_GUID gEfiLegacyRegion2ProtocolGuid = {
    0x70101EAF, 0x0085, 0x440C, {0xB3, 0x56, 0x8E, 0xE3, 0x6F, 0xEF, 0x24, 0xF0}};

struct EFI_LEGACY_REGION2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_LEGACY_REGION2_DECODE)(EFI_LEGACY_REGION2_PROTOCOL *This,
                                                      UINT32 Start, UINT32 Length,
                                                      UINT32 *Granularity, BOOLEAN *On);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_REGION2_LOCK)(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start,
                                                    UINT32 Length, UINT32 *Granularity);
// Unlike Lock, which a later UnLock can undo, a boot lock holds until the next reset, so nothing
// may still need to write the range.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_REGION2_BOOT_LOCK)(EFI_LEGACY_REGION2_PROTOCOL *This,
                                                         UINT32 Start, UINT32 Length,
                                                         UINT32 *Granularity);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_REGION2_UNLOCK)(EFI_LEGACY_REGION2_PROTOCOL *This,
                                                      UINT32 Start, UINT32 Length,
                                                      UINT32 *Granularity);
// Descriptor comes back untyped; cast it to EFI_LEGACY_REGION_DESCRIPTOR and read DescriptorCount
// entries of 16 bytes each.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_REGION_GET_INFO)(EFI_LEGACY_REGION2_PROTOCOL *This,
                                                       UINT32 *DescriptorCount, VOID **Descriptor);

struct EFI_LEGACY_REGION2_PROTOCOL {
  EFI_LEGACY_REGION2_DECODE    Decode;
  EFI_LEGACY_REGION2_LOCK      Lock;
  EFI_LEGACY_REGION2_BOOT_LOCK BootLock;
  EFI_LEGACY_REGION2_UNLOCK    UnLock;
  EFI_LEGACY_REGION_GET_INFO   GetInfo;
};
static_assert(offsetof(EFI_LEGACY_REGION2_PROTOCOL, Lock) == 8, "Lock is the second member");
static_assert(offsetof(EFI_LEGACY_REGION2_PROTOCOL, UnLock) == 24, "UnLock is the fourth member");

// What one EFI_LEGACY_REGION_DESCRIPTOR says about its range: each range is
// described three times, for decoding, writing and boot-locking.
enum EFI_LEGACY_REGION_ATTRIBUTE : UINT32 {
  // Values run from 0 to 5 in pairs, so the order of the enumerators is part of the binary layout.
  LegacyRegionDecoded,
  LegacyRegionNotDecoded,
  LegacyRegionWriteEnabled,
  LegacyRegionWriteDisabled,
  LegacyRegionBootLocked,
  LegacyRegionNotLocked,
};

struct EFI_LEGACY_REGION_DESCRIPTOR {
  UINT32                      Start;
  UINT32                      Length;
  EFI_LEGACY_REGION_ATTRIBUTE Attribute;
  UINT32                      Granularity;
};
static_assert(sizeof(EFI_LEGACY_REGION_DESCRIPTOR) == 16, "EFI_LEGACY_REGION_DESCRIPTOR layout");
static_assert(offsetof(EFI_LEGACY_REGION_DESCRIPTOR, Attribute) == 8, "Attribute slot");

// The legacy BIOS region E0000h-FFFFFh.
constexpr UINT32 LEGACY_BIOS_REGION_START  = 0xE0000;
// The end is exclusive: E0000h + 20000h = 100000h, so the last byte covered is FFFFFh, just below
// 1 MiB.
constexpr UINT32 LEGACY_BIOS_REGION_LENGTH = 0x20000;
