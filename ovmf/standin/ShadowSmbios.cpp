/** @file
  The SMBIOS table shadowed into the legacy BIOS region. Every access to the
  region goes through volatile pointers: whether a write lands is the
  chipset's business, and the compiler must neither drop nor merge any.
**/
#include "ovmf/standin/ShadowSmbios.h"

#include "ovmf/efi/SmbiosProbe.h"
#include "testplatform/SmbiosEntryPoint.h"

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

/** Writes the copy: zeroes the region, then the table at E0000h and its entry point at F0000h. **/
static VOID WriteCopy(const volatile UINT8 *Source, const UINT8 *SourceEntry) {
  auto *Words = reinterpret_cast<volatile UINT64 *>(Physical(LEGACY_BIOS_REGION_START));
  for (UINT32 Index = 0; Index < LEGACY_BIOS_REGION_LENGTH / sizeof(UINT64); Index++) {
    Words[Index] = 0;
  }
  const UINT8 EntryLength = SourceEntry[offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointLength)];
  UINT16      TableLength = 0;
  for (UINT32 Index = 0; Index < sizeof(TableLength); Index++) {
    TableLength |= static_cast<UINT16>(
        SourceEntry[offsetof(SMBIOS_TABLE_ENTRY_POINT, TableLength) + Index] << (8 * Index));
  }
  volatile UINT8 *Table = Physical(SHADOW_SMBIOS_TABLE_ADDRESS);
  for (UINT32 Index = 0; Index < TableLength; Index++) {
    Table[Index] = Source[Index];
  }
  // The firmware's entry point with the copy's address and fresh checksums.
  UINT8 Entry[SMBIOS_ENTRY_POINT_LARGEST];
  for (UINT32 Index = 0; Index < EntryLength; Index++) {
    Entry[Index] = SourceEntry[Index];
  }
  for (UINT32 Index = 0; Index < sizeof(UINT32); Index++) {
    Entry[offsetof(SMBIOS_TABLE_ENTRY_POINT, TableAddress) + Index] =
        static_cast<UINT8>(SHADOW_SMBIOS_TABLE_ADDRESS >> (8 * Index));
  }
  SealSmbiosEntryPoint(Entry);
  volatile UINT8 *Target = Physical(SHADOW_SMBIOS_ENTRY_POINT_ADDRESS);
  for (UINT32 Index = 0; Index < EntryLength; Index++) {
    Target[Index] = Entry[Index];
  }
}

/** True when the region holds the table from Source and a valid entry point for it. **/
static BOOLEAN CopyReadsBack(const volatile UINT8 *Source, UINT16 TableLength) {
  const volatile UINT8 *Table = Physical(SHADOW_SMBIOS_TABLE_ADDRESS);
  for (UINT32 Index = 0; Index < TableLength; Index++) {
    if (Table[Index] != Source[Index]) {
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
  const volatile UINT8 *Source = Physical(TableStart);

  UINT32     Granularity = 0;
  EFI_STATUS Status =
      Region->UnLock(Region, LEGACY_BIOS_REGION_START, LEGACY_BIOS_REGION_LENGTH, &Granularity);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  WriteCopy(Source, SourceEntry);
  const EFI_STATUS LockStatus =
      Region->Lock(Region, LEGACY_BIOS_REGION_START, LEGACY_BIOS_REGION_LENGTH, &Granularity);
  *EntryPoint = reinterpret_cast<SMBIOS_TABLE_ENTRY_POINT *>(
      static_cast<UINTN>(SHADOW_SMBIOS_ENTRY_POINT_ADDRESS));
  Status = SystemTable->BootServices->InstallConfigurationTable(&gEfiSmbiosTableGuid, *EntryPoint);
  if (EFI_ERROR(LockStatus)) {
    return LockStatus;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!CopyReadsBack(Source, TableLength)) {
    return EFI_DEVICE_ERROR;
  }
  return LockHolds(Region) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}
