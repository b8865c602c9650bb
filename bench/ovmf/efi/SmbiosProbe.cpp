// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The published SMBIOS table, seen from outside the driver: the signature
  structure is found with the independent reference scan.
**/
#include "bench/ovmf/efi/SmbiosProbe.h"

#include "bench/tables/ReferenceScan.h"
#include "bench/tables/ReportDigests.h"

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

UINT32 ReadTableDigest(EFI_BOOT_SERVICES *Bs, const SMBIOS_TABLE_ENTRY_POINT *EntryPoint) {
  if (EntryPoint == nullptr || EntryPoint->TableLength == 0) {
    return 0;
  }
  const UINTN Length = EntryPoint->TableLength;
  VOID       *Block  = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Length, &Block))) {
    return 0;
  }
  // Read through a volatile pointer: the table lies in shadow RAM, whose
  // contents are the chipset's business.
  const auto *Source =
      reinterpret_cast<const volatile UINT8 *>(static_cast<UINTN>(EntryPoint->TableAddress));
  auto *Copy = static_cast<UINT8 *>(Block);
  for (UINTN Index = 0; Index < Length; Index++) {
    Copy[Index] = Source[Index];
  }
  const UINT32 Digest = TableDigest(Copy, Length);
  (void)Bs->FreePool(Block);
  return Digest;
}
