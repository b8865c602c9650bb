// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The SMBIOS 3.x structure table, found through the configuration table.
**/
#include "smbios/Smbios3Table.h"

#include "platform/SmbiosTableProtocol.h"

BOOLEAN FindSmbios3Table(const EFI_SYSTEM_TABLE *SystemTable, UINT8 **Table, UINT32 *Length) {
  const SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint = nullptr;
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid(SystemTable->ConfigurationTable[Index].VendorGuid, gEfiSmbios3TableGuid)) {
      EntryPoint = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(
          SystemTable->ConfigurationTable[Index].VendorTable);
      break;
    }
  }
  if (EntryPoint == nullptr) {
    return false;
  }
  for (UINTN Index = 0; Index < sizeof(SMBIOS3_ANCHOR); Index++) {
    if (EntryPoint->AnchorString[Index] != SMBIOS3_ANCHOR[Index]) {
      return false;
    }
  }
  // A shorter entry point does not hold the table's size and address.
  if (EntryPoint->EntryPointLength < sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT)) {
    return false;
  }
  const UINT64 Address = EntryPoint->TableAddress;
  const UINT32 Size    = EntryPoint->TableMaximumSize;
  if (Address == 0 || Address + Size < Address) {
    return false;
  }
  *Table  = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Address));
  *Length = Size;
  return true;
}
