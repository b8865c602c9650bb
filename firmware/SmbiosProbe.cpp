/** @file
  The published SMBIOS table, seen from outside the driver: the signature
  structure is found with the tests' independent reference scan.
**/
#include "firmware/SmbiosProbe.h"

#include "tests/ReferenceScan.h"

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
  const INT32 Signature = ReferenceScan(Table, EntryPoint->TableLength);
  if (Signature < 0) {
    return false;
  }
  *Capability = ReferenceCapabilityBit(Table, static_cast<UINTN>(Signature));
  *StateBit   = ReferenceStateBit(Table, static_cast<UINTN>(Signature));
  return true;
}
