// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The published SMBIOS tables, seen from outside the driver: the signature
  structure is found with the independent reference scan, the 3.x table
  with the independent reading of its entry point.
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

/** The bits of the first signature structure in Length bytes at Table; false when none. **/
static BOOLEAN ReadTableBits(const UINT8 *Table, UINTN Length, INT32 *Capability,
                             INT32 *StateBit) {
  const INT32 Signature = ReferenceScan(Table, Length);
  if (Signature < 0) {
    return false;
  }
  *Capability = ReferenceCapabilityBit(Table, static_cast<UINTN>(Signature));
  *StateBit   = ReferenceStateBit(Table, static_cast<UINTN>(Signature));
  return true;
}

BOOLEAN ReadFeatureBits(EFI_SYSTEM_TABLE *SystemTable, INT32 *Capability, INT32 *StateBit) {
  const SMBIOS_TABLE_ENTRY_POINT *EntryPoint = FindPublishedSmbios(SystemTable);
  if (EntryPoint == nullptr) {
    return false;
  }
  const auto *Table = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(EntryPoint->TableAddress));
  return ReadTableBits(Table, EntryPoint->TableLength, Capability, StateBit);
}

/** The TableDigest of Length bytes at Address, read from a copy; 0 when there is no copy. **/
static UINT32 ReadDigestAt(EFI_BOOT_SERVICES *Bs, UINT64 Address, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  VOID *Block = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Length, &Block))) {
    return 0;
  }
  // Read through a volatile pointer: the 2.x table lies in shadow RAM, whose
  // contents are the chipset's business.
  const auto *Source = reinterpret_cast<const volatile UINT8 *>(static_cast<UINTN>(Address));
  auto       *Copy   = static_cast<UINT8 *>(Block);
  for (UINTN Index = 0; Index < Length; Index++) {
    Copy[Index] = Source[Index];
  }
  const UINT32 Digest = TableDigest(Copy, Length);
  (void)Bs->FreePool(Block);
  return Digest;
}

UINT32 ReadTableDigest(EFI_BOOT_SERVICES *Bs, const SMBIOS_TABLE_ENTRY_POINT *EntryPoint) {
  return EntryPoint == nullptr ? 0 : ReadDigestAt(Bs, EntryPoint->TableAddress, EntryPoint->TableLength);
}

BOOLEAN FindPublishedSmbios3(EFI_SYSTEM_TABLE *SystemTable, REFERENCE_SMBIOS3_TABLE *Table) {
  return ReferencePublishedSmbios3(SystemTable, Table);
}

VOID ReadFeatureBits3(EFI_SYSTEM_TABLE *SystemTable, INT32 *Capability, INT32 *StateBit) {
  REFERENCE_SMBIOS3_TABLE Table{};
  *Capability = -1;
  *StateBit   = -1;
  if (FindPublishedSmbios3(SystemTable, &Table)) {
    (void)ReadTableBits(reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Table.Address)),
                        Table.Size, Capability, StateBit);
  }
}

UINT32 ReadTable3Digest(EFI_SYSTEM_TABLE *SystemTable) {
  REFERENCE_SMBIOS3_TABLE Table{};
  return FindPublishedSmbios3(SystemTable, &Table)
             ? ReadDigestAt(SystemTable->BootServices, Table.Address, Table.Size)
             : 0;
}
