// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The legacy region on the q35 PAM registers, through the PCI configuration
  mechanism at CF8h/CFCh.
**/
#include "bench/ovmf/efi/PamLegacyRegion.h"

#include "bench/ovmf/efi/PortIo.h"

static EFI_BOOT_SERVICES *mPamBs;

constexpr UINT16 PCI_CONFIG_ADDRESS_PORT = 0xCF8;
constexpr UINT16 PCI_CONFIG_DATA_PORT    = 0xCFC;
constexpr UINT32 PCI_CONFIG_ENABLE       = 0x80000000;  // bus 0, device 0, function 0
constexpr UINT32 PAM0_OFFSET             = 0x90;
constexpr UINT32 PAM_REGISTER_COUNT      = 7;

VOID PamLegacyRegionInitialize(EFI_BOOT_SERVICES *BootServices) {
  mPamBs = BootServices;
}

/**
  The index/data pair is shared with every other user of CF8h, so the two
  accesses run at TPL_HIGH_LEVEL when boot services are known.
**/
static EFI_TPL EnterConfigAccess() {
  return mPamBs != nullptr ? mPamBs->RaiseTPL(TPL_HIGH_LEVEL) : TPL_APPLICATION;
}

static VOID LeaveConfigAccess(EFI_TPL OldTpl) {
  if (mPamBs != nullptr) {
    mPamBs->RestoreTPL(OldTpl);
  }
}

UINT8 PamReadRegister(UINT32 Index) {
  const UINT32  Offset = PAM0_OFFSET + Index;
  const EFI_TPL OldTpl = EnterConfigAccess();
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, PCI_CONFIG_ENABLE | (Offset & 0xFC));
  const UINT8 Value = IoRead8(static_cast<UINT16>(PCI_CONFIG_DATA_PORT + (Offset & 3)));
  LeaveConfigAccess(OldTpl);
  return Value;
}

static VOID PamWriteRegister(UINT32 Index, UINT8 Value) {
  const UINT32  Offset = PAM0_OFFSET + Index;
  const EFI_TPL OldTpl = EnterConfigAccess();
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, PCI_CONFIG_ENABLE | (Offset & 0xFC));
  IoWrite8(static_cast<UINT16>(PCI_CONFIG_DATA_PORT + (Offset & 3)), Value);
  LeaveConfigAccess(OldTpl);
}

// Where a segment's two bits live: register index and shift.
struct PAM_FIELD {
  UINT32 Index;
  UINT32 Shift;
};

static PAM_FIELD FieldOf(UINT32 Address) {
  if (Address >= PAM_F_SEGMENT_START) {
    return {0, 4};
  }
  const UINT32 Segment = (Address - PAM_REGION_START) / PAM_SEGMENT_SIZE;
  return {1 + Segment / 2, (Segment % 2) * 4};
}

/** The start of the segment after the one holding Address. **/
static UINT32 NextSegment(UINT32 Address) {
  return Address >= PAM_F_SEGMENT_START ? PAM_REGION_END
                                        : (Address & ~(PAM_SEGMENT_SIZE - 1)) + PAM_SEGMENT_SIZE;
}

UINT8 PamSegmentMode(UINT32 Address) {
  const PAM_FIELD Field = FieldOf(Address);
  return static_cast<UINT8>((PamReadRegister(Field.Index) >> Field.Shift) & 3);
}

static BOOLEAN RangeValid(UINT32 Start, UINT32 Length) {
  const UINT64 End = static_cast<UINT64>(Start) + Length;
  return Length != 0 && Start >= PAM_REGION_START && End <= PAM_REGION_END;
}

/**
  Sets every segment the range touches to the mode Change gives for its
  current mode. The registers are read and written once each, whatever the
  range, so a segment's partner field keeps its value.
**/
static EFI_STATUS ChangeRange(UINT32 Start, UINT32 Length, UINT32 *Granularity,
                              UINT8 (*Change)(UINT8 Mode)) {
  if (!RangeValid(Start, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Registers[PAM_REGISTER_COUNT];
  for (UINT32 Index = 0; Index < PAM_REGISTER_COUNT; Index++) {
    Registers[Index] = PamReadRegister(Index);
  }
  UINT8 Changed[PAM_REGISTER_COUNT] = {};
  for (UINT32 Address = Start; Address < Start + Length; Address = NextSegment(Address)) {
    const PAM_FIELD Field  = FieldOf(Address);
    const UINT8     Mode   = (Registers[Field.Index] >> Field.Shift) & 3;
    Registers[Field.Index] = static_cast<UINT8>((Registers[Field.Index] & ~(3u << Field.Shift)) |
                                                static_cast<UINT32>(Change(Mode)) << Field.Shift);
    Changed[Field.Index]   = 1;
  }
  for (UINT32 Index = 0; Index < PAM_REGISTER_COUNT; Index++) {
    if (Changed[Index]) {
      PamWriteRegister(Index, Registers[Index]);
    }
  }
  // The size of the last segment the range touched: the F segment is one.
  if (Granularity != nullptr) {
    *Granularity = Start + Length > PAM_F_SEGMENT_START ? PAM_F_SEGMENT_SIZE : PAM_SEGMENT_SIZE;
  }
  return EFI_SUCCESS;
}

static UINT8 ToReadOnly(UINT8) {
  return PAM_MODE_READ_ONLY;
}

static UINT8 ToReadWrite(UINT8) {
  return PAM_MODE_READ_WRITE;
}

static UINT8 ToNotDecoded(UINT8) {
  return PAM_MODE_NOT_DECODED;
}

static UINT8 ToDecoded(UINT8 Mode) {
  return Mode == PAM_MODE_NOT_DECODED ? PAM_MODE_READ_ONLY : Mode;
}

EFI_STATUS EFIAPI PamDecode(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length,
                            UINT32 *Granularity, BOOLEAN *On) {
  if (On == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return ChangeRange(Start, Length, Granularity, *On ? ToDecoded : ToNotDecoded);
}

EFI_STATUS EFIAPI PamLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length,
                          UINT32 *Granularity) {
  return ChangeRange(Start, Length, Granularity, ToReadOnly);
}

EFI_STATUS EFIAPI PamBootLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length,
                              UINT32 *) {
  if (!RangeValid(Start, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_UNSUPPORTED;  // the PAM registers stay writable until reset
}

EFI_STATUS EFIAPI PamUnLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length,
                            UINT32 *Granularity) {
  return ChangeRange(Start, Length, Granularity, ToReadWrite);
}

EFI_STATUS EFIAPI PamGetInfo(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 *DescriptorCount,
                             VOID **Descriptor) {
  if (DescriptorCount == nullptr || Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (mPamBs == nullptr) {
    return EFI_NOT_READY;
  }
  VOID            *Block  = nullptr;
  const EFI_STATUS Status = mPamBs->AllocatePool(
      EfiBootServicesData, PAM_DESCRIPTOR_COUNT * sizeof(EFI_LEGACY_REGION_DESCRIPTOR), &Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto  *Out   = static_cast<EFI_LEGACY_REGION_DESCRIPTOR *>(Block);
  UINT32 Count = 0;
  for (UINT32 Address = PAM_REGION_START; Address < PAM_REGION_END;
       Address        = NextSegment(Address)) {
    const UINT8                       Mode          = PamSegmentMode(Address);
    const UINT32                      Size          = NextSegment(Address) - Address;
    const EFI_LEGACY_REGION_ATTRIBUTE Attributes[3] = {
        Mode != PAM_MODE_NOT_DECODED ? LegacyRegionDecoded : LegacyRegionNotDecoded,
        (Mode & PAM_MODE_WRITE_ONLY) != 0 ? LegacyRegionWriteEnabled : LegacyRegionWriteDisabled,
        LegacyRegionNotLocked,  // nothing here survives a later UnLock
    };
    for (const EFI_LEGACY_REGION_ATTRIBUTE Attribute : Attributes) {
      Out[Count++] = {
          .Start = Address, .Length = Size, .Attribute = Attribute, .Granularity = Size};
    }
  }
  *DescriptorCount = Count;
  *Descriptor      = Block;
  return EFI_SUCCESS;
}

EFI_LEGACY_REGION2_PROTOCOL gPamLegacyRegion2 = {
    .Decode   = PamDecode,
    .Lock     = PamLock,
    .BootLock = PamBootLock,
    .UnLock   = PamUnLock,
    .GetInfo  = PamGetInfo,
};

PAM_REGION_STATE PamRegionState(UINT32 Start, UINT32 Length) {
  if (!RangeValid(Start, Length)) {
    return PamRegionMixed;
  }
  UINT32 Seen = 0;  // one bit per mode met
  for (UINT32 Address = Start; Address < Start + Length; Address = NextSegment(Address)) {
    Seen |= 1u << PamSegmentMode(Address);
  }
  switch (Seen) {
    case 1u << PAM_MODE_READ_ONLY: return PamRegionLocked;
    case 1u << PAM_MODE_READ_WRITE: return PamRegionUnlocked;
    case 1u << PAM_MODE_NOT_DECODED: return PamRegionNotDecoded;
    default: return PamRegionMixed;
  }
}

PAM_REGION_STATE PamBiosRegionState() {
  return PamRegionState(LEGACY_BIOS_REGION_START, LEGACY_BIOS_REGION_LENGTH);
}
