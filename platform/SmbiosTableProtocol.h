/** @file
  SMBIOS_TABLE_PROTOCOL, which hands out the published SMBIOS 2.x entry point,
  and the fields of that entry point (SMBIOS standard) the driver reads.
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
