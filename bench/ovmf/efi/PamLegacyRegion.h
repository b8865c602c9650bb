// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  EFI_LEGACY_REGION2_PROTOCOL on the q35 host bridge's PAM registers, which
  decide for each part of C0000h-FFFFFh whether reads and writes reach the
  DRAM beneath it (bus 0, device 0, function 0, offsets 90h-96h).

  PAM1-PAM6 give C0000h-EFFFFh in 16 KiB segments, two to a register (bits
  1:0 the lower, bits 5:4 the upper). The F segment, F0000h-FFFFFh, is one
  64 KiB field (PAM0 bits 5:4): changing any part of it changes all of it.
  Ranges are rounded outward to whole segments; a Granularity output, when
  given, receives the size of the last segment the range touched (16 KiB,
  or 64 KiB when it reaches into the F segment). Each field is 11 for DRAM
  read and write, 01 for DRAM reads with writes dropped, 00 for no DRAM at
  all (reads come from the code flash, writes go nowhere); 10 (writes only)
  is never set here.

  The members are plain functions so that a platform can wrap them; the
  ones that allocate (GetInfo) need PamLegacyRegionInitialize first.
**/
#pragma once

#include "platform/LegacyRegion2.h"
#include "platform/UefiBootServices.h"

// The range the PAM registers govern, and their unit below F0000h.
constexpr UINT32 PAM_REGION_START     = 0xC0000;
constexpr UINT32 PAM_REGION_END       = 0x100000;
constexpr UINT32 PAM_SEGMENT_SIZE     = 0x4000;
constexpr UINT32 PAM_F_SEGMENT_START  = 0xF0000;
constexpr UINT32 PAM_F_SEGMENT_SIZE   = 0x10000;
constexpr UINT32 PAM_DESCRIPTOR_COUNT = 3 * (12 + 1);  // 12 16 KiB segments and the F segment
constexpr UINT8  PAM_MODE_NOT_DECODED = 0;
constexpr UINT8  PAM_MODE_READ_ONLY   = 1;
constexpr UINT8  PAM_MODE_WRITE_ONLY  = 2;
constexpr UINT8  PAM_MODE_READ_WRITE  = 3;

/**
  Gives the module the boot services that GetInfo allocates from and that
  keep each CF8h/CFCh access pair at TPL_HIGH_LEVEL. Call once, first.
**/
VOID PamLegacyRegionInitialize(EFI_BOOT_SERVICES *BootServices);

/**
  On TRUE makes the range read DRAM (a segment that decoded nothing becomes
  read-only; one already decoded keeps its write state); on FALSE stops it
  decoding DRAM. EFI_INVALID_PARAMETER for a range outside C0000h-FFFFFh, a
  zero length or a null On.
**/
EFI_STATUS EFIAPI PamDecode(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length,
                            UINT32 *Granularity, BOOLEAN *On);

/** Makes the range read DRAM with writes dropped (01). EFI_INVALID_PARAMETER as for Decode. **/
EFI_STATUS EFIAPI PamLock(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length,
                          UINT32 *Granularity);

/**
  Returns EFI_UNSUPPORTED (EFI_INVALID_PARAMETER for a bad range): the PAM
  registers stay writable until reset, so this chipset cannot lock a range
  against a later UnLock, and GetInfo never reports a range as boot-locked.
**/
EFI_STATUS EFIAPI PamBootLock(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length,
                              UINT32 *Granularity);

/** Makes the range DRAM for reads and writes (11). EFI_INVALID_PARAMETER as for Decode. **/
EFI_STATUS EFIAPI PamUnLock(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length,
                            UINT32 *Granularity);

/**
  Returns, in a pool block the caller frees, PAM_DESCRIPTOR_COUNT descriptors:
  for each 16 KiB segment of C0000h-EFFFFh and then for the 64 KiB F segment,
  its decode, write and lock attribute (Granularity the segment's size).
  EFI_INVALID_PARAMETER for null outputs, EFI_NOT_READY before
  PamLegacyRegionInitialize, else AllocatePool's failure.
**/
EFI_STATUS EFIAPI PamGetInfo(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 *DescriptorCount,
                             VOID **Descriptor);

// The protocol instance over the members above.
extern EFI_LEGACY_REGION2_PROTOCOL gPamLegacyRegion2;

/** Reads PAM register Index (0-6). **/
UINT8 PamReadRegister(UINT32 Index);

/** The two-bit mode (PAM_MODE_*) of the segment holding Address, C0000h-FFFFFh. **/
UINT8 PamSegmentMode(UINT32 Address);

enum PAM_REGION_STATE : INT32 {
  PamRegionLocked     = 0,  // every segment 01
  PamRegionUnlocked   = 1,  // every segment 11
  PamRegionMixed      = 2,  // anything else
  PamRegionNotDecoded = 3,  // every segment 00
};

/**
  The state of the segments Start..Start+Length-1 touch, from the PAM
  registers; PamRegionMixed for a range outside C0000h-FFFFFh or empty.
**/
PAM_REGION_STATE PamRegionState(UINT32 Start, UINT32 Length);

/** PamRegionState of E0000h-FFFFFh. **/
PAM_REGION_STATE PamBiosRegionState();
