/** @file
  The published SMBIOS table, seen from outside the driver.
**/
#include "firmware/SmbiosProbe.h"

SMBIOS_TABLE_ENTRY_POINT *FindPublishedSmbios(EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid(SystemTable->ConfigurationTable[Index].VendorGuid, gEfiSmbiosTableGuid)) {
      return static_cast<SMBIOS_TABLE_ENTRY_POINT *>(
          SystemTable->ConfigurationTable[Index].VendorTable);
    }
  }
  return nullptr;
}

BOOLEAN ReadFeatureBits(EFI_SYSTEM_TABLE *SystemTable, INT32 *Capability, INT32 *StateBit) {
  const SMBIOS_TABLE_ENTRY_POINT *EntryPoint = FindPublishedSmbios(SystemTable);
  if (EntryPoint == nullptr) {
    return false;
  }
  const auto *Table = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(EntryPoint->TableAddress));
  for (UINTN Offset = 32; Offset + 4 <= EntryPoint->TableLength; Offset++) {
    if (Table[Offset] == 'w' && Table[Offset + 1] == 'Z' && Table[Offset + 2] == 'e' &&
        Table[Offset + 3] == 'l') {
      const UINT8 *Dword = Table + Offset - 32;
      *Capability        = (Dword[1] & 0x20) != 0;  // bit 13 of the little-endian dword
      *StateBit          = (Table[Offset - 20] & 0x20) != 0;
      return true;
    }
  }
  return false;
}
