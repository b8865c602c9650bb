// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The SMBIOS table shadowed into the legacy BIOS region. Every access to the
  region goes through volatile pointers: whether a write lands is the
  chipset's business, and the compiler must neither drop nor merge any.
**/
#include "bench/ovmf/standin/ShadowSmbios.h"

#include "bench/fixtures/SignatureStructure.h"
#include "bench/fixtures/SmbiosEntryPoint.h"
#include "bench/ovmf/efi/SmbiosProbe.h"
#include "bench/ovmf/standin/SmbiosStructures.h"
#include "bench/tables/ReferenceScan.h"

constexpr UINT32 REGION_END = LEGACY_BIOS_REGION_START + LEGACY_BIOS_REGION_LENGTH;

static volatile UINT8 *Physical(UINT64 Address) {
  return reinterpret_cast<volatile UINT8 *>(static_cast<UINTN>(Address));
}

/**
  Copies the entry point at Bytes into Copy, volatile read by read: as many
  bytes as its length says, at most the longest 2.x readers accept, the
  rest of Copy zero.
**/
static VOID CopyEntryPoint(const volatile UINT8 *Bytes, UINT8 (&Copy)[SMBIOS_ENTRY_POINT_LARGEST]) {
  UINT32 Length = Bytes[offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointLength)];
  Length        = Length < SMBIOS_ENTRY_POINT_LARGEST ? Length : SMBIOS_ENTRY_POINT_LARGEST;
  for (UINT32 Index = 0; Index < SMBIOS_ENTRY_POINT_LARGEST; Index++) {
    Copy[Index] = Index < Length ? Bytes[Index] : 0;
  }
}

/** True when the bytes at Bytes hold a valid 2.x entry point. **/
static BOOLEAN ValidEntryPoint(const volatile UINT8 *Bytes) {
  UINT8 Copy[SMBIOS_ENTRY_POINT_LARGEST];
  CopyEntryPoint(Bytes, Copy);
  return IsSmbiosEntryPoint(Copy);
}

/** The end of the structure holding table offset At: past its formatted area and string area. **/
static UINTN StructureEnd(const UINT8 *Table, UINTN Length, UINTN At) {
  UINTN Start = 0, End = 0;
  SmbiosStructureBounds(Table, Length, At, &Start, &End);
  return End;
}

/**
  The table to keep in shadow RAM, in pool memory the caller frees: the
  published table's bytes, with the plants the boot asks for (a near-start
  structure and the word-end structures first, a second signature structure
  after the first, the table cut after its first signature). Returns NULL
  when there is no pool for it; *Length and *Added get its length and the
  structures added.
**/
static UINT8 *ComposeTable(EFI_BOOT_SERVICES *Bs, const volatile UINT8 *Source, UINT16 SourceLength,
                           const SHADOW_TABLE_PLANTS &Plants, UINT16 *Length, UINT16 *Added) {
  const UINTN Near = (Plants.NearStart ? NEAR_START_STRUCTURE_SIZE : 0) +
                     (Plants.WordEnd ? WORD_END_STRUCTURES_SIZE : 0);
  const UINTN Extra = Near + (Plants.TwoSignatures ? SIGNATURE_STRUCTURE_SIZE : 0);
  if (SourceLength + Extra > 0xFFFF) {
    return nullptr;
  }
  VOID *Block = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, SourceLength + Extra, &Block))) {
    return nullptr;
  }
  auto *Table = static_cast<UINT8 *>(Block);
  *Added      = 0;
  UINTN Front = 0;
  if (Plants.NearStart) {
    BuildNearStartStructure(Table, 0xC900);
    Front += NEAR_START_STRUCTURE_SIZE;
    (*Added)++;
  }
  if (Plants.WordEnd) {
    BuildWordEndStructures(Table + Front, 0xCA00);
    *Added += 2;
  }
  for (UINTN Index = 0; Index < SourceLength; Index++) {
    Table[Near + Index] = Source[Index];
  }
  UINTN Used = Near + SourceLength;
  if (Plants.TwoSignatures) {
    const INT32 Signature = ReferenceScan(Table + Near, SourceLength);
    const UINTN After     = Signature < 0 ? Used
                                          : Near + StructureEnd(Table + Near, SourceLength,
                                                                static_cast<UINTN>(Signature));
    for (UINTN Index = Used; Index > After; Index--) {
      Table[Index - 1 + SIGNATURE_STRUCTURE_SIZE] = Table[Index - 1];
    }
    BuildSignatureStructure(Table + After, 0xC801, PLATFORM_CAPABILITY_DWORD, PLATFORM_STATE_BYTE);
    Used += SIGNATURE_STRUCTURE_SIZE;
    (*Added)++;
  }
  if (Plants.SignatureAtEnd) {
    // The end-of-table structure and all else after the signature goes.
    const INT32 First = ReferenceScan(Table, Used);
    Used = First < 0 ? Used : static_cast<UINTN>(First) + sizeof(SIGNATURE_STRUCTURE_SIGNATURE);
  }
  *Length = static_cast<UINT16>(Used);
  return Table;
}

/**
  Writes the copy: zeroes the region, then Table (Length bytes) at E0000h and
  the firmware's entry point at F0000h, with the copy's address, length and
  count of structures (Added more) and fresh checksums.
**/
static VOID WriteCopy(const UINT8 *Table, UINT16 Length, UINT16 Added, const UINT8 *SourceEntry) {
  auto *Words = reinterpret_cast<volatile UINT64 *>(Physical(LEGACY_BIOS_REGION_START));
  for (UINT32 Index = 0; Index < LEGACY_BIOS_REGION_LENGTH / sizeof(UINT64); Index++) {
    Words[Index] = 0;
  }
  volatile UINT8 *Target = Physical(SHADOW_SMBIOS_TABLE_ADDRESS);
  for (UINT32 Index = 0; Index < Length; Index++) {
    Target[Index] = Table[Index];
  }
  const UINT8 EntryLength = SourceEntry[offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointLength)];
  UINT8       Entry[SMBIOS_ENTRY_POINT_LARGEST];
  for (UINT32 Index = 0; Index < EntryLength; Index++) {
    Entry[Index] = SourceEntry[Index];
  }
  const auto Put = [&Entry](UINTN At, UINT64 Value, UINTN Size) {
    for (UINTN Index = 0; Index < Size; Index++) {
      Entry[At + Index] = static_cast<UINT8>(Value >> (8 * Index));
    }
  };
  const UINTN CountAt = offsetof(SMBIOS_TABLE_ENTRY_POINT, NumberOfSmbiosStructures);
  Put(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableAddress), SHADOW_SMBIOS_TABLE_ADDRESS, 4);
  Put(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableLength), Length, 2);
  Put(CountAt, static_cast<UINT16>(Entry[CountAt] | Entry[CountAt + 1] << 8) + Added, 2);
  SealSmbiosEntryPoint(Entry);
  volatile UINT8 *EntryTarget = Physical(SHADOW_SMBIOS_ENTRY_POINT_ADDRESS);
  for (UINT32 Index = 0; Index < EntryLength; Index++) {
    EntryTarget[Index] = Entry[Index];
  }
}

/** True when the region holds Table (Length bytes) and a valid entry point for it. **/
static BOOLEAN CopyReadsBack(const UINT8 *Table, UINT16 Length) {
  const volatile UINT8 *Copy = Physical(SHADOW_SMBIOS_TABLE_ADDRESS);
  for (UINT32 Index = 0; Index < Length; Index++) {
    if (Copy[Index] != Table[Index]) {
      return false;
    }
  }
  return ValidEntryPoint(Physical(SHADOW_SMBIOS_ENTRY_POINT_ADDRESS));
}

/**
  Writes the complement of the copy's first table byte while the region is
  locked. Returns true when the write was dropped; when it landed, restores
  the byte inside another UnLock/Lock and returns false.
**/
static BOOLEAN LockHolds(EFI_LEGACY_REGION2_PROTOCOL *Region) {
  volatile UINT8 *Probe    = Physical(SHADOW_SMBIOS_TABLE_ADDRESS);
  const UINT8     Original = *Probe;
  *Probe                   = static_cast<UINT8>(~Original);
  if (*Probe == Original) {
    return true;
  }
  UINT32 Granularity = 0;
  (void)Region->UnLock(Region, LEGACY_BIOS_REGION_START, LEGACY_BIOS_REGION_LENGTH, &Granularity);
  *Probe = Original;
  (void)Region->Lock(Region, LEGACY_BIOS_REGION_START, LEGACY_BIOS_REGION_LENGTH, &Granularity);
  return false;
}

EFI_STATUS ShadowSmbiosTable(EFI_SYSTEM_TABLE *SystemTable, EFI_LEGACY_REGION2_PROTOCOL *Region,
                             const SHADOW_TABLE_PLANTS &Plants,
                             SMBIOS_TABLE_ENTRY_POINT **EntryPoint) {
  *EntryPoint                               = nullptr;
  const SMBIOS_TABLE_ENTRY_POINT *Published = FindPublishedSmbios(SystemTable);
  if (Published == nullptr) {
    return EFI_NOT_FOUND;
  }
  const auto *PublishedBytes = reinterpret_cast<const volatile UINT8 *>(Published);
  if (!ValidEntryPoint(PublishedBytes)) {
    return EFI_UNSUPPORTED;
  }
  const UINT64 TableStart  = Published->TableAddress;
  const UINT16 TableLength = Published->TableLength;
  if (reinterpret_cast<UINTN>(Published) == SHADOW_SMBIOS_ENTRY_POINT_ADDRESS &&
      TableStart == SHADOW_SMBIOS_TABLE_ADDRESS) {
    // Shadowed already on this boot: the copy is what is published.
    *EntryPoint = const_cast<SMBIOS_TABLE_ENTRY_POINT *>(Published);
    return EFI_SUCCESS;
  }
  if (TableStart < REGION_END && TableStart + TableLength > LEGACY_BIOS_REGION_START) {
    return EFI_UNSUPPORTED;  // zeroing the region would destroy the source
  }
  // The entry point is read before the region changes: it may sit anywhere.
  UINT8 SourceEntry[SMBIOS_ENTRY_POINT_LARGEST];
  CopyEntryPoint(PublishedBytes, SourceEntry);
  EFI_BOOT_SERVICES *Bs     = SystemTable->BootServices;
  UINT16             Length = 0, Added = 0;
  UINT8 *Table = ComposeTable(Bs, Physical(TableStart), TableLength, Plants, &Length, &Added);
  if (Table == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  UINT32     Granularity = 0;
  EFI_STATUS Status =
      Region->UnLock(Region, LEGACY_BIOS_REGION_START, LEGACY_BIOS_REGION_LENGTH, &Granularity);
  if (EFI_ERROR(Status)) {
    (void)Bs->FreePool(Table);
    return Status;
  }
  WriteCopy(Table, Length, Added, SourceEntry);
  const EFI_STATUS LockStatus =
      Region->Lock(Region, LEGACY_BIOS_REGION_START, LEGACY_BIOS_REGION_LENGTH, &Granularity);
  *EntryPoint = reinterpret_cast<SMBIOS_TABLE_ENTRY_POINT *>(
      static_cast<UINTN>(SHADOW_SMBIOS_ENTRY_POINT_ADDRESS));
  Status                  = Bs->InstallConfigurationTable(&gEfiSmbiosTableGuid, *EntryPoint);
  const BOOLEAN ReadsBack = CopyReadsBack(Table, Length);
  (void)Bs->FreePool(Table);
  if (EFI_ERROR(LockStatus)) {
    return LockStatus;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!ReadsBack) {
    return EFI_DEVICE_ERROR;
  }
  return LockHolds(Region) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}
