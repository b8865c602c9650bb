// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  SMBIOS_TABLE_PROTOCOL, which hands out the published SMBIOS 2.x entry point,
  the fields of that entry point (SMBIOS standard) the driver reads, and the
  SMBIOS 3.x (64-bit) entry point that firmware publishes beside it through
  the configuration table.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

inline constexpr EFI_GUID gSmbiosTableProtocolGuid = {
    0x5E90A50D, 0x6955, 0x4A49, {0x90, 0x32, 0xDA, 0x38, 0x12, 0xF8, 0xE8, 0xE5}};

struct SMBIOS_TABLE_ENTRY_POINT;

typedef SMBIOS_TABLE_ENTRY_POINT *(EFIAPI *SMBIOS_GET_ENTRY_POINT)(VOID);

struct SMBIOS_TABLE_PROTOCOL {
  SMBIOS_GET_ENTRY_POINT GetEntryPoint;
};

// The 31-byte SMBIOS 2.x entry point ("_SM_" anchor).
struct __attribute__((packed)) SMBIOS_TABLE_ENTRY_POINT {
  UINT8  AnchorString[4];
  UINT8  EntryPointStructureChecksum;
  UINT8  EntryPointLength;
  UINT8  MajorVersion;
  UINT8  MinorVersion;
  UINT16 MaxStructureSize;
  UINT8  EntryPointRevision;
  UINT8  FormattedArea[5];
  UINT8  IntermediateAnchorString[5];
  UINT8  IntermediateChecksum;
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8  SmbiosBcdRevision;
};
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 31, "SMBIOS 2.x entry point is 31 bytes");
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableLength) == 0x16, "Structure Table Length");
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 0x18, "Structure Table Address");

// The configuration-table GUID under which firmware publishes the 2.x entry point.
inline constexpr EFI_GUID gEfiSmbiosTableGuid = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// The SMBIOS 3.x entry point ("_SM3_" anchor), 24 bytes in SMBIOS 3.0. Its
// structure table is its own copy, apart from the 2.x one; an operating
// system that finds it reads that table.
struct __attribute__((packed)) SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8  AnchorString[5];
  UINT8  EntryPointStructureChecksum;
  UINT8  EntryPointLength;
  UINT8  MajorVersion;
  UINT8  MinorVersion;
  UINT8  DocRev;
  UINT8  EntryPointRevision;
  UINT8  Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 0x18, "SMBIOS 3.0 entry point is 24 bytes");
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointLength) == 0x06, "Entry Point Length");
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 0x0C,
              "Structure Table Maximum Size");
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 0x10,
              "Structure Table Address");

inline constexpr UINT8 SMBIOS3_ANCHOR[5] = {'_', 'S', 'M', '3', '_'};

// The configuration-table GUID under which firmware publishes the 3.x entry point.
inline constexpr EFI_GUID gEfiSmbios3TableGuid = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
