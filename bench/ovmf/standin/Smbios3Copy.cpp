// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The changed copy of the 3.x table.
**/
#include "bench/ovmf/standin/Smbios3Copy.h"

#include "bench/fixtures/SignatureStructure.h"
#include "bench/fixtures/SmbiosEntryPoint.h"
#include "bench/ovmf/standin/SmbiosStructures.h"
#include "bench/tables/ReferenceScan.h"
#include "bench/tables/ReferenceSmbios3.h"

// The handle of the signature structure of the stand-in's own, apart from
// the platform's (0xC800) and the 2.x copy's second one (0xC801).
constexpr UINT16 OTHER_SIGNATURE_HANDLE = 0xC802;

EFI_STATUS PublishSmbios3Copy(EFI_SYSTEM_TABLE *SystemTable, const SMBIOS3_PLANTS &Plants) {
  const UINT8            *Published = PublishedSmbios3EntryPoint(SystemTable);
  REFERENCE_SMBIOS3_TABLE Source{};
  if (Published == nullptr || !ReferenceSmbios3Table(Published, &Source)) {
    return EFI_NOT_FOUND;
  }
  const auto *From  = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Source.Address));
  const UINTN Extra = Plants.OtherFirst ? SIGNATURE_STRUCTURE_SIZE : 0;
  EFI_BOOT_SERVICES *Bs    = SystemTable->BootServices;
  VOID              *Block = nullptr, *Entry = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiRuntimeServicesData, Source.Size + Extra, &Block)) ||
      EFI_ERROR(Bs->AllocatePool(EfiRuntimeServicesData, sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT),
                                 &Entry))) {
    return EFI_OUT_OF_RESOURCES;  // what was allocated stays: the copy is the OS's to keep
  }
  auto *Table = static_cast<UINT8 *>(Block);
  UINTN Used  = 0;
  if (Plants.OtherFirst) {
    BuildSignatureStructure(Table, OTHER_SIGNATURE_HANDLE, PLATFORM_CAPABILITY_DWORD & ~CAPABILITY_BIT,
                            PLATFORM_STATE_BYTE);
    Used = SIGNATURE_STRUCTURE_SIZE;
  }
  // The firmware's structures, but for the one holding its first signature when it goes.
  UINTN       Skip = 0, SkipEnd = 0;
  const INT32 Signature = ReferenceScan(From, Source.Size);
  if (Plants.NoSignature && Signature >= 0) {
    SmbiosStructureBounds(From, Source.Size, static_cast<UINTN>(Signature), &Skip, &SkipEnd);
  }
  for (UINTN Index = 0; Index < Source.Size; Index++) {
    if (Index < Skip || Index >= SkipEnd) {
      Table[Used++] = From[Index];
    }
  }
  // A 3.0 entry point for the copy, as the firmware's gives QEMU's version.
  auto *Bytes = static_cast<UINT8 *>(Entry);
  BuildSmbios3EntryPoint(Bytes, static_cast<UINT32>(Used), reinterpret_cast<UINTN>(Table));
  if (Plants.Malformed) {
    SpoilSmbios3Anchor(Bytes);
  }
  return Bs->InstallConfigurationTable(&gEfiSmbios3TableGuid, Bytes);
}
