/** @file
  The published SMBIOS table, seen from outside the driver: the signature
  structure is found with the tests' independent reference scan.
**/
#include "firmware/SmbiosProbe.h"

#include "tests/ReferenceScan.h"

// Finds the published SMBIOS entry point by its GUID and, through the address it holds, reads the
// live table. ReadFeatureBits and TableDigest both locate the signature structure with
// ReferenceScan: the first reports the capability and state bits, the second masks them, so
// digests taken before and after a change to those two bits alone still agree.
SMBIOS_TABLE_ENTRY_POINT *FindPublishedSmbios(EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid(SystemTable->ConfigurationTable[Index].VendorGuid, gEfiSmbiosTableGuid)) {
      return static_cast<SMBIOS_TABLE_ENTRY_POINT *>(
          SystemTable->ConfigurationTable[Index].VendorTable);
    }
  }
  return nullptr;
}

// Both outputs are written only on success, so a caller that presets them to -1 can tell "not
// found" from a clear bit.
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

// Returns 0 for a null entry point, an empty table, or a failed allocation or CRC call.
UINT32 TableDigest(EFI_BOOT_SERVICES *Bs, const SMBIOS_TABLE_ENTRY_POINT *EntryPoint) {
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
  // Masking happens in this copy, so the published table is never written.
  auto *Copy = static_cast<UINT8 *>(Block);
  for (UINTN Index = 0; Index < Length; Index++) {
    Copy[Index] = Source[Index];
  }
  if (const INT32 Signature = ReferenceScan(Copy, Length); Signature >= 0) {
    UINT8 *Capability = Copy + Signature - CAPABILITY_DWORD_DISTANCE;
    for (UINTN Byte = 0; Byte < sizeof(CAPABILITY_BIT); Byte++) {
      // Clears the mask least significant byte first: bit 9 of a mask, for example, would be bit 1
      // of Capability[1].
      Capability[Byte] = static_cast<UINT8>(Capability[Byte] & ~(CAPABILITY_BIT >> (8 * Byte)));
    }
    Copy[Signature - STATE_BYTE_DISTANCE] =
        static_cast<UINT8>(Copy[Signature - STATE_BYTE_DISTANCE] & ~STATE_BIT);
  }
  UINT32 Crc = 0;
  if (EFI_ERROR(Bs->CalculateCrc32(Copy, Length, &Crc))) {
    Crc = 0;
  }
  (void)Bs->FreePool(Block);
  return Crc;
}
