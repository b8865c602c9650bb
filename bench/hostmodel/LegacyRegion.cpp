// SPDX-License-Identifier: BSD-2-Clause-Patent
// mmap/mprotect of E0000h-FFFFFh and the Legacy Region2 protocol over it.
#include "bench/hostmodel/LegacyRegion.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/hostmodel/FirmwareModel.h"

namespace HostModel {

namespace {

// NotProvided does not return, so this stub and the two after it need no status. The table still
// holds a real function for each of them, so a stray call ends the run with the service's name.
EFI_STATUS EFIAPI RegionDecode(EFI_LEGACY_REGION2_PROTOCOL *, UINT32, UINT32, UINT32 *, BOOLEAN *) {
  NotProvided("LegacyRegion2.Decode");
}
EFI_STATUS EFIAPI RegionBootLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32, UINT32, UINT32 *) {
  NotProvided("LegacyRegion2.BootLock");
}
EFI_STATUS EFIAPI RegionGetInfo(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 *, VOID **) {
  NotProvided("LegacyRegion2.GetInfo");
}

/** UnLock and Lock: the model's chipset honours only the whole region. **/
EFI_STATUS ChangeLock(Service Which, EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length,
                      UINT32 *Granularity, bool Lock) {
  // The protocol's functions get no model pointer, so the model is reached through Live().
  FirmwareModel &Model = FirmwareModel::Live();
  CALL_RECORD    Record{};
  Record.Which          = Which;
  Record.Start          = Start;
  Record.Length         = Length;
  Record.HasGranularity = Granularity != nullptr;
  std::optional<EFI_STATUS> Fault;
  // Recorded before the arguments are checked, so a rejected call is in the trace too. Each return
  // below goes through EndCall with this index.
  const UINTN               Index = Model.BeginCall(Record, &Fault);
  // An injected fault leaves before SetLocked, so the region keeps its lock state and Granularity
  // is not written.
  if (Fault) {
    return Model.EndCall(Index, *Fault);
  }
  // Length is compared with the room left after Start, since Start + Length could wrap in 32 bits.
  // Start F0000h leaves 10000h, so a Length of 20000h is refused here.
  if (This != Model.Region().Protocol() || Start < LEGACY_BIOS_REGION_START ||
      Length > LEGACY_BIOS_REGION_START + LEGACY_BIOS_REGION_LENGTH - Start) {
    return Model.EndCall(Index, EFI_INVALID_PARAMETER);
  }
  // A part of the region is a valid range but still refused: F0000h with Length 10000h passes the
  // check above and ends here.
  if (Start != LEGACY_BIOS_REGION_START || Length != LEGACY_BIOS_REGION_LENGTH) {
    return Model.EndCall(Index, EFI_UNSUPPORTED);
  }
  Model.Region().SetLocked(Lock);
  if (Granularity != nullptr) {
    *Granularity = LEGACY_BIOS_REGION_LENGTH;
  }
  return Model.EndCall(Index, EFI_SUCCESS);
}

EFI_STATUS EFIAPI RegionUnLock(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length,
                               UINT32 *Granularity) {
  return ChangeLock(Service::LegacyRegionUnLock, This, Start, Length, Granularity, false);
}

EFI_STATUS EFIAPI RegionLock(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length,
                             UINT32 *Granularity) {
  return ChangeLock(Service::LegacyRegionLock, This, Start, Length, Granularity, true);
}

// The host address equals the firmware address, which lets At() turn a 32-bit address into a
// pointer by a cast alone.
VOID *RegionBase() {
  return reinterpret_cast<VOID *>(static_cast<uintptr_t>(LEGACY_BIOS_REGION_START));
}

}  // namespace

LegacyRegion::LegacyRegion()
    : mProtocol{.Decode   = RegionDecode,
                .Lock     = RegionLock,
                .BootLock = RegionBootLock,
                .UnLock   = RegionUnLock,
                .GetInfo  = RegionGetInfo} {
  // MAP_FIXED_NOREPLACE fails rather than replace a mapping already there. Anonymous pages start
  // zeroed, and PROT_READ matches mLocked's initial value.
  VOID *Mapped = mmap(RegionBase(), LEGACY_BIOS_REGION_LENGTH, PROT_READ,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // Compared with the wanted base and not just MAP_FAILED, because a kernel that does not know the
  // flag may map elsewhere.
  if (Mapped != RegionBase()) {
    std::fprintf(stderr, "host model: cannot map the legacy region at 0xE0000\n");
    std::abort();
  }
}

LegacyRegion::~LegacyRegion() {
  munmap(RegionBase(), LEGACY_BIOS_REGION_LENGTH);
}

UINT8 *LegacyRegion::At(UINT32 Address) const {
  // The end is exclusive: FFFFFh is the last address accepted, 100000h aborts.
  if (Address < LEGACY_BIOS_REGION_START ||
      Address >= LEGACY_BIOS_REGION_START + LEGACY_BIOS_REGION_LENGTH) {
    std::fprintf(stderr, "host model: 0x%x is outside the legacy region\n", Address);
    std::abort();
  }
  return reinterpret_cast<UINT8 *>(static_cast<uintptr_t>(Address));
}

VOID LegacyRegion::SetLocked(bool Locked) {
  mprotect(RegionBase(), LEGACY_BIOS_REGION_LENGTH, Locked ? PROT_READ : PROT_READ | PROT_WRITE);
  mLocked = Locked;
}

VOID LegacyRegion::Reset() {
  // The pages must be writable before the memset, which would otherwise fault on a locked region.
  SetLocked(false);
  std::memset(RegionBase(), 0, LEGACY_BIOS_REGION_LENGTH);
  SetLocked(true);
}

}  // namespace HostModel
