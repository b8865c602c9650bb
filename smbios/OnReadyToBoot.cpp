/** @file
  At ready-to-boot, settles the feature's capability and state bits in the
  SMBIOS signature structure, which lives in the write-protected legacy
  BIOS region.
**/
#include "smbios/OnReadyToBoot.h"

#include "core/FeatureSyncDxe.h"
#include "platform/LegacyRegion2.h"
#include "platform/SmbiosTableProtocol.h"
#include "smbios/SignatureScan.h"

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
  UINT8      *Table  = reinterpret_cast<UINT8 *>(static_cast<UINTN>(EntryPoint->TableAddress));
  const INT32 Offset = FindSignatureStructure(Table, EntryPoint->TableLength);
  if (Offset < 0) {
    return;
  }
  UINT8 *Capability = Table + Offset - CAPABILITY_DWORD_DISTANCE;
  UINT8 *StateByte  = Table + Offset - STATE_BYTE_DISTANCE;
  if ((ReadUnaligned32(Capability) & CAPABILITY_BIT) == 0) {
    return;  // already cleared: the region is left alone
  }

  if (EFI_ERROR(gBS->LocateProtocol(&gEfiLegacyRegion2ProtocolGuid, nullptr, &Interface))) {
    return;
  }
  auto *LegacyRegion = static_cast<EFI_LEGACY_REGION2_PROTOCOL *>(Interface);
  // The region is unlocked and locked whole, wherever the table lies in it.
  // A region that stayed read-only is not written: the writes would be lost,
  // or reach whatever decodes the locked range.
  if (!EFI_ERROR(LegacyRegion->UnLock(LegacyRegion, LEGACY_BIOS_REGION_START,
                                      LEGACY_BIOS_REGION_LENGTH, nullptr))) {
    if (mDriverContext->ClearCapability == 1) {
      WriteUnaligned32(Capability, ReadUnaligned32(Capability) & ~CAPABILITY_BIT);
    }
    if (State != 0) {
      *StateByte = static_cast<UINT8>(*StateByte | STATE_BIT);
    }
  }
  // Locked even after a failed UnLock: the calls stay paired for the
  // protocol's provider, and a range that UnLock opened in part is closed.
  (void)LegacyRegion->Lock(LegacyRegion, LEGACY_BIOS_REGION_START, LEGACY_BIOS_REGION_LENGTH,
                           nullptr);
}
