// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  At ready-to-boot, settles the feature's capability and state bits in the
  SMBIOS signature structure of each table the firmware publishes: the 2.x
  table, which lives in the write-protected legacy BIOS region, and the 3.x
  table when there is one.
**/
#include "smbios/OnReadyToBoot.h"

#include "core/FeatureSyncDxe.h"
#include "platform/LegacyRegion2.h"
#include "platform/SmbiosTableProtocol.h"
#include "smbios/SignatureScan.h"
#include "smbios/Smbios3Table.h"

/** Reads a little-endian dword that may sit at any alignment. **/
static UINT32 ReadUnaligned32(const UINT8 *Address) {
  return static_cast<UINT32>(Address[0]) | static_cast<UINT32>(Address[1]) << 8 |
         static_cast<UINT32>(Address[2]) << 16 | static_cast<UINT32>(Address[3]) << 24;
}

/** Writes a little-endian dword that may sit at any alignment. **/
static VOID WriteUnaligned32(UINT8 *Address, UINT32 Value) {
  Address[0] = static_cast<UINT8>(Value);
  Address[1] = static_cast<UINT8>(Value >> 8);
  Address[2] = static_cast<UINT8>(Value >> 16);
  Address[3] = static_cast<UINT8>(Value >> 24);
}

// A signature structure that needs the driver's edits: where its two fields lie.
struct SIGNATURE_FIELDS {
  UINT8 *Capability;
  UINT8 *StateByte;
};

/**
  Finds the first signature structure in the Length bytes at Table. Returns
  TRUE with its fields in *Fields when there is one and its capability bit is
  set; FALSE when the table is to be left alone.
**/
static BOOLEAN FindEditableStructure(UINT8 *Table, UINTN Length, SIGNATURE_FIELDS *Fields) {
  UINTN Offset = 0;
  if (!FindSignatureStructure(Table, Length, &Offset)) {
    return false;
  }
  Fields->Capability = Table + Offset - CAPABILITY_DWORD_DISTANCE;
  Fields->StateByte  = Table + Offset - STATE_BYTE_DISTANCE;
  // Already cleared: nothing to settle there.
  return (ReadUnaligned32(Fields->Capability) & CAPABILITY_BIT) != 0;
}

VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  (void)Context;

  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gSmbiosTableProtocolGuid, nullptr, &Interface))) {
    return;
  }
  // Without a recorded state nothing is patched.
  UINT8 State = 0;
  if (EFI_ERROR(ReadFeatureState(&State))) {
    return;
  }

  const SMBIOS_TABLE_ENTRY_POINT *EntryPoint =
      static_cast<SMBIOS_TABLE_PROTOCOL *>(Interface)->GetEntryPoint();
  if (EntryPoint == nullptr) {
    return;
  }
  // A platform that also publishes a 3.x table keeps a copy of the structures
  // there, and the operating system reads that copy: both get the same edits,
  // or neither does. Both entry points may lead to the same table.
  SIGNATURE_FIELDS Editable[2];
  UINTN            Count = 0;
  UINT8           *Table = reinterpret_cast<UINT8 *>(static_cast<UINTN>(EntryPoint->TableAddress));
  if (FindEditableStructure(Table, EntryPoint->TableLength, &Editable[Count])) {
    Count++;
  }
  UINT32 Length = 0;
  if (FindSmbios3Table(gST, &Table, &Length) &&
      FindEditableStructure(Table, Length, &Editable[Count])) {
    Count++;
  }
  if (Count == 0) {
    return;  // no structure to settle: the region is left alone
  }

  if (EFI_ERROR(gBS->LocateProtocol(&gEfiLegacyRegion2ProtocolGuid, nullptr, &Interface))) {
    return;
  }
  auto *LegacyRegion = static_cast<EFI_LEGACY_REGION2_PROTOCOL *>(Interface);
  // The region is unlocked and locked whole, wherever the tables lie. A
  // region that stayed read-only is not written: the writes would be lost,
  // or reach whatever decodes the locked range; and the other table is left
  // as it is, so the two never disagree.
  if (!EFI_ERROR(LegacyRegion->UnLock(LegacyRegion, LEGACY_BIOS_REGION_START,
                                      LEGACY_BIOS_REGION_LENGTH, nullptr))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      if (mDriverContext->ClearCapability == 1) {
        WriteUnaligned32(Editable[Index].Capability,
                         ReadUnaligned32(Editable[Index].Capability) & ~CAPABILITY_BIT);
      }
      if (State != 0) {
        *Editable[Index].StateByte = static_cast<UINT8>(*Editable[Index].StateByte | STATE_BIT);
      }
    }
  }
  // Locked even after a failed UnLock: the calls stay paired for the
  // protocol's provider, and a range that UnLock opened in part is closed.
  (void)LegacyRegion->Lock(LegacyRegion, LEGACY_BIOS_REGION_START, LEGACY_BIOS_REGION_LENGTH,
                           nullptr);
}
