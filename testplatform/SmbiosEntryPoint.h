/** @file
  The SMBIOS 2.x entry point as the test platforms write it (the host
  platform's table builder and its dmidecode dump, the stand-in's copy in
  shadow RAM): its checksums made good, and the check a reader makes of it;
  and the 3.x entry point the host platform writes beside it. Freestanding;
  the bytes are the caller's, in any memory.
**/
#pragma once

#include "platform/SmbiosTableProtocol.h"

constexpr UINT8 SMBIOS_INTERMEDIATE_OFFSET = 0x10;  // "_DMI_" and the 15 bytes it sums
constexpr UINT8 SMBIOS_INTERMEDIATE_LENGTH = 0x0F;
constexpr UINT8 SMBIOS_ENTRY_POINT_LARGEST = 0x20;  // the longest entry point 2.x readers accept

/** The byte sum of Size bytes at Bytes. **/
constexpr UINT8 SmbiosByteSum(const UINT8 *Bytes, UINTN Size) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Size; Index++) {
    Sum = static_cast<UINT8>(Sum + Bytes[Index]);
  }
  return Sum;
}

/** Sets both checksums of the entry point at Bytes (its length at offset 5) so that each area sums
 * to zero. **/
constexpr VOID SealSmbiosEntryPoint(UINT8 *Bytes) {
  constexpr UINTN Intermediate = offsetof(SMBIOS_TABLE_ENTRY_POINT, IntermediateChecksum);
  constexpr UINTN Whole        = offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointStructureChecksum);
  Bytes[Intermediate]          = 0;
  Bytes[Intermediate]          = static_cast<UINT8>(
      0 - SmbiosByteSum(Bytes + SMBIOS_INTERMEDIATE_OFFSET, SMBIOS_INTERMEDIATE_LENGTH));
  Bytes[Whole] = 0;
  Bytes[Whole] = static_cast<UINT8>(
      0 - SmbiosByteSum(Bytes, Bytes[offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointLength)]));
}

/** True when the bytes at Bytes hold a 2.x entry point: both anchors, a length 2.x readers accept,
 * both sums zero. **/
constexpr BOOLEAN IsSmbiosEntryPoint(const UINT8 *Bytes) {
  constexpr UINT8 Anchor[]             = {'_', 'S', 'M', '_'};
  constexpr UINT8 IntermediateAnchor[] = {'_', 'D', 'M', 'I', '_'};
  for (UINTN Index = 0; Index < sizeof(Anchor); Index++) {
    if (Bytes[Index] != Anchor[Index]) {
      return false;
    }
  }
  for (UINTN Index = 0; Index < sizeof(IntermediateAnchor); Index++) {
    if (Bytes[SMBIOS_INTERMEDIATE_OFFSET + Index] != IntermediateAnchor[Index]) {
      return false;
    }
  }
  const UINT8 Length = Bytes[offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointLength)];
  return Length >= sizeof(SMBIOS_TABLE_ENTRY_POINT) && Length <= SMBIOS_ENTRY_POINT_LARGEST &&
         SmbiosByteSum(Bytes, Length) == 0 &&
         SmbiosByteSum(Bytes + SMBIOS_INTERMEDIATE_OFFSET, SMBIOS_INTERMEDIATE_LENGTH) == 0;
}

/**
  Writes a fresh 2.x entry point (version 2.8, the standard's 31-byte
  length) at Bytes for a table of TableLength bytes at TableAddress holding
  Count structures, the largest MaxStructure bytes; sealed.
**/
constexpr VOID BuildSmbiosEntryPoint(UINT8 *Bytes, UINT16 TableLength, UINT32 TableAddress,
                                     UINT16 Count, UINT16 MaxStructure) {
  for (UINTN Index = 0; Index < sizeof(SMBIOS_TABLE_ENTRY_POINT); Index++) {
    Bytes[Index] = 0;
  }
  const auto Put = [Bytes](UINTN At, UINT64 Value, UINTN Size) {
    for (UINTN Index = 0; Index < Size; Index++) {
      Bytes[At + Index] = static_cast<UINT8>(Value >> (8 * Index));
    }
  };
  Put(0, 0x5F4D535F, 4);  // "_SM_"
  Put(offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointLength), sizeof(SMBIOS_TABLE_ENTRY_POINT), 1);
  Put(offsetof(SMBIOS_TABLE_ENTRY_POINT, MajorVersion), 2, 1);
  Put(offsetof(SMBIOS_TABLE_ENTRY_POINT, MinorVersion), 8, 1);
  Put(offsetof(SMBIOS_TABLE_ENTRY_POINT, MaxStructureSize), MaxStructure, 2);
  Put(SMBIOS_INTERMEDIATE_OFFSET, 0x494D445F, 4);  // "_DMI"
  Put(SMBIOS_INTERMEDIATE_OFFSET + 4, '_', 1);
  Put(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableLength), TableLength, 2);
  Put(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableAddress), TableAddress, 4);
  Put(offsetof(SMBIOS_TABLE_ENTRY_POINT, NumberOfSmbiosStructures), Count, 2);
  Put(offsetof(SMBIOS_TABLE_ENTRY_POINT, SmbiosBcdRevision), 0x28, 1);
  SealSmbiosEntryPoint(Bytes);
}

/**
  Writes a 3.x entry point (version 3.0, its 24-byte length) at Bytes for a
  structure table at TableAddress of at most MaxSize bytes; its checksum made good.
**/
constexpr VOID BuildSmbios3EntryPoint(UINT8 *Bytes, UINT32 MaxSize, UINT64 TableAddress) {
  for (UINTN Index = 0; Index < sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT); Index++) {
    Bytes[Index] = 0;
  }
  const auto Put = [Bytes](UINTN At, UINT64 Value, UINTN Size) {
    for (UINTN Index = 0; Index < Size; Index++) {
      Bytes[At + Index] = static_cast<UINT8>(Value >> (8 * Index));
    }
  };
  Put(0, 0x5F334D535FULL, 5);  // "_SM3_"
  Put(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointLength), sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT),
      1);
  Put(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, MajorVersion), 3, 1);
  Put(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointRevision), 1, 1);
  Put(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize), MaxSize, 4);
  Put(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress), TableAddress, 8);
  Bytes[offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointStructureChecksum)] =
      static_cast<UINT8>(0 - SmbiosByteSum(Bytes, sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT)));
}
