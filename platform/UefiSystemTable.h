// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  EFI_SYSTEM_TABLE, its configuration table entries, and the image entry point.
**/
#pragma once

#include "platform/UefiRuntimeServices.h"

// Describes the table the firmware hands to an image's entry point, from which the image reaches
// the console protocols, the boot and runtime services, and an array of GUID-tagged vendor tables.
// The console protocols stay incomplete types because the table holds only pointers to them.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID    *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "EFI_CONFIGURATION_TABLE layout");

constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;  // "IBI SYST"

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER                 Hdr;
  CHAR16                          *FirmwareVendor;
  // Ends at byte 36; four padding bytes bring the next handle to 40.
  UINT32                           FirmwareRevision;
  EFI_HANDLE                       ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL  *ConIn;
  EFI_HANDLE                       ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE                       StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES            *RuntimeServices;
  EFI_BOOT_SERVICES               *BootServices;
  // Bounds a search of ConfigurationTable, which has no terminating entry.
  UINTN                            NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE         *ConfigurationTable;
};
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "EFI_SYSTEM_TABLE size");
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88, "RuntimeServices slot");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "BootServices slot");

// An error status returned from here makes the firmware unload the image.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE        ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable);
