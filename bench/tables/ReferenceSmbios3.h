// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The independent reading of the SMBIOS 3.x entry point that firmware
  publishes in the configuration table: what makes it a table, restated on
  purpose beside the driver's own (smbios/Smbios3Table.cpp; a test holds
  the two to the same answer on every case), so that the host platform's
  report, the stand-in, the report application and the fuzzer tell a 3.x
  table from none without the driver's code. The byte positions are the
  SMBIOS standard's, pinned here. Freestanding.
**/
#pragma once

#include "platform/SmbiosTableProtocol.h"
#include "platform/UefiSystemTable.h"

// The 3.x entry point's fields, by their byte positions in it.
constexpr UINTN  SMBIOS3_ANCHOR_LENGTH          = 5;   // "_SM3_"
constexpr UINTN  SMBIOS3_ENTRY_LENGTH_AT        = 0x06;
constexpr UINTN  SMBIOS3_TABLE_MAXIMUM_SIZE_AT  = 0x0C;  // 32 bits
constexpr UINTN  SMBIOS3_TABLE_ADDRESS_AT       = 0x10;  // 64 bits
constexpr UINT8  SMBIOS3_SHORTEST_ENTRY         = 0x18;  // holds every field above
inline constexpr UINT8 SMBIOS3_REFERENCE_ANCHOR[] = {'_', 'S', 'M', '3', '_'};
static_assert(SMBIOS3_TABLE_ADDRESS_AT + sizeof(UINT64) == SMBIOS3_SHORTEST_ENTRY,
              "the address is the last field of the shortest entry point");

// A 3.x table as the entry point gives it.
struct REFERENCE_SMBIOS3_TABLE {
  UINT64 Address;
  UINT32 Size;  // the structure table's maximum size
};

/** The little-endian value of Size bytes at Bytes. **/
constexpr UINT64 ReferenceLittleEndian(const UINT8 *Bytes, UINTN Size) {
  UINT64 Value = 0;
  for (UINTN Index = Size; Index != 0; Index--) {
    Value = Value << 8 | Bytes[Index - 1];
  }
  return Value;
}

/**
  Reads the 3.x entry point at Bytes (SMBIOS3_SHORTEST_ENTRY bytes). Returns
  true with its table in *Table when it gives one: the anchor, a length of
  at least SMBIOS3_SHORTEST_ENTRY, a table address that is not 0 and a
  table whose end does not wrap; false when it is no table.
**/
constexpr BOOLEAN ReferenceSmbios3Table(const UINT8 *Bytes, REFERENCE_SMBIOS3_TABLE *Table) {
  for (UINTN Index = 0; Index < SMBIOS3_ANCHOR_LENGTH; Index++) {
    if (Bytes[Index] != SMBIOS3_REFERENCE_ANCHOR[Index]) {
      return false;
    }
  }
  const UINT64 Address = ReferenceLittleEndian(Bytes + SMBIOS3_TABLE_ADDRESS_AT, 8);
  const UINT64 Size    = ReferenceLittleEndian(Bytes + SMBIOS3_TABLE_MAXIMUM_SIZE_AT, 4);
  if (Bytes[SMBIOS3_ENTRY_LENGTH_AT] < SMBIOS3_SHORTEST_ENTRY || Address == 0 ||
      Size > ~UINT64{0} - Address) {
    return false;
  }
  *Table = {Address, static_cast<UINT32>(Size)};
  return true;
}

/** The entry point the configuration table holds under the 3.x GUID, or NULL. **/
inline const UINT8 *PublishedSmbios3EntryPoint(const EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid(SystemTable->ConfigurationTable[Index].VendorGuid, gEfiSmbios3TableGuid)) {
      return static_cast<const UINT8 *>(SystemTable->ConfigurationTable[Index].VendorTable);
    }
  }
  return nullptr;
}

/** The 3.x table the configuration table gives into *Table; false when it gives none. **/
inline BOOLEAN ReferencePublishedSmbios3(const EFI_SYSTEM_TABLE *SystemTable,
                                         REFERENCE_SMBIOS3_TABLE *Table) {
  const UINT8 *EntryPoint = PublishedSmbios3EntryPoint(SystemTable);
  return EntryPoint != nullptr && ReferenceSmbios3Table(EntryPoint, Table);
}
