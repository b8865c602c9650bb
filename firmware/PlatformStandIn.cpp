/** @file
  The platform stand-in: what a real platform's other components provide
  around FeatureSyncDxe and OVMF lacks. Loaded by the boot manager from a
  Driver#### option, it creates Setup when absent, installs the feature-state
  record, SMBIOS_TABLE_PROTOCOL (over the firmware's own SMBIOS table) and a
  recording Legacy Region2 protocol, joins the feature-recorded group, loads
  and starts the driver, and then makes the feature ready as this boot's
  plan letter says. What it sees is published for the report application.
**/
#include "core/FeatureSyncDxe.h"
#include "firmware/DebugConsole.h"
#include "firmware/DevicePath.h"
#include "firmware/FwCfg.h"
#include "firmware/RunProtocol.h"
#include "firmware/SmbiosProbe.h"
#include "platform/FeatureProtocols.h"
#include "platform/LegacyRegion2.h"
#include "platform/UefiEventGroups.h"

static EFI_SYSTEM_TABLE     *mSt;
static EFI_BOOT_SERVICES    *mBs;
static EFI_RUNTIME_SERVICES *mRt;

static FEATURESYNC_RUN_PROTOCOL mRun;
static FEATURE_STATE_PROTOCOL   mFeatureState;
static UINT8                    mFeatureReady;

static EFI_CREATE_EVENT_EX mFirmwareCreateEventEx;
static EFI_SET_VARIABLE    mFirmwareSetVariable;

static EFI_STATUS EFIAPI RegionUnsupportedDecode(EFI_LEGACY_REGION2_PROTOCOL *, UINT32, UINT32,
                                                 UINT32 *, BOOLEAN *) {
  return EFI_UNSUPPORTED;
}

static EFI_STATUS EFIAPI RegionUnsupportedBootLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32, UINT32,
                                                   UINT32 *) {
  return EFI_UNSUPPORTED;
}

static EFI_STATUS EFIAPI RegionUnsupportedGetInfo(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 *,
                                                  VOID **) {
  return EFI_UNSUPPORTED;
}

/** Notes one UnLock or Lock call and whether it covered the whole region. **/
static VOID NoteRegionCall(UINT32 Start, UINT32 Length, UINT32 *Counter) {
  (*Counter)++;
  if (Start != LEGACY_BIOS_REGION_START || Length != LEGACY_BIOS_REGION_LENGTH) {
    mRun.RangesOk = 0;
  }
}

// OVMF has no shadowed legacy region: the table the driver edits lives in
// RAM, so the protocol only records what it was asked to do.
static EFI_STATUS EFIAPI RegionUnLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length,
                                      UINT32 *) {
  NoteRegionCall(Start, Length, &mRun.Unlocks);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI RegionLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length,
                                    UINT32 *) {
  NoteRegionCall(Start, Length, &mRun.Locks);
  return EFI_SUCCESS;
}

static EFI_LEGACY_REGION2_PROTOCOL mLegacyRegion = {
    .Decode   = RegionUnsupportedDecode,
    .Lock     = RegionLock,
    .BootLock = RegionUnsupportedBootLock,
    .UnLock   = RegionUnLock,
    .GetInfo  = RegionUnsupportedGetInfo,
};

/** Hands out the firmware's own SMBIOS 2.x entry point. **/
static SMBIOS_TABLE_ENTRY_POINT *EFIAPI GetEntryPoint() {
  return FindPublishedSmbios(mSt);
}

static SMBIOS_TABLE_PROTOCOL mSmbiosTable = {.GetEntryPoint = GetEntryPoint};

/** Reads the one-byte state variable; returns -1 when it is absent or not one byte. **/
static INT32 ReadState() {
  UINT8 State = 0;
  UINTN Size  = sizeof(State);
  if (EFI_ERROR(mRt->GetVariable(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid, nullptr,
                                 &Size, &State))) {
    return -1;
  }
  return State;
}

/** The feature-recorded group member: notes the signal and the state it can read. **/
static VOID EFIAPI OnFeatureStateRecorded(EFI_EVENT, VOID *) {
  mRun.Recorded          = 1;
  mRun.StateSeenByMember = ReadState();
}

/** A ready-to-boot group member: counts the boot manager's signals. **/
static VOID EFIAPI OnReadyToBootSignal(EFI_EVENT, VOID *) {
  mRun.ReadyToBootSignals++;
}

static BOOLEAN IsSetup(const CHAR16 *Name, const EFI_GUID *Guid) {
  for (UINTN Index = 0; Index < sizeof(SETUP_VARIABLE_NAME) / sizeof(CHAR16); Index++) {
    if (Name[Index] != SETUP_VARIABLE_NAME[Index]) {
      return false;
    }
  }
  return CompareGuid(*Guid, gSetupVariableGuid);
}

/** SetVariable while the driver starts: notes writes of Setup. **/
static EFI_STATUS EFIAPI WatchedSetVariable(const CHAR16 *Name, const EFI_GUID *Guid,
                                            UINT32 Attributes, UINTN Size, const VOID *Data) {
  if (Name != nullptr && Guid != nullptr && IsSetup(Name, Guid)) {
    mRun.StartupWroteSetup = 1;
  }
  return mFirmwareSetVariable(Name, Guid, Attributes, Size, Data);
}

/** CreateEventEx for a failing boot: the ready-to-boot group cannot be joined. **/
static EFI_STATUS EFIAPI FailingCreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                              const VOID *Context, const EFI_GUID *Group,
                                              EFI_EVENT *Event) {
  if (Group != nullptr && CompareGuid(*Group, gEfiEventReadyToBootGuid)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return mFirmwareCreateEventEx(Type, Tpl, Notify, Context, Group, Event);
}

static VOID Reseal(EFI_TABLE_HEADER *Header) {
  UINT32 Crc    = 0;
  Header->CRC32 = 0;
  (void)mBs->CalculateCrc32(Header, Header->HeaderSize, &Crc);
  Header->CRC32 = Crc;
}

/** Puts the watches on the service tables for the driver's start-up, or takes them off. **/
static VOID WatchStartup(BOOLEAN On, BOOLEAN FailReadyToBoot) {
  if (On) {
    mFirmwareSetVariable   = mRt->SetVariable;
    mFirmwareCreateEventEx = mBs->CreateEventEx;
    mRt->SetVariable       = WatchedSetVariable;
    if (FailReadyToBoot) {
      mBs->CreateEventEx = FailingCreateEventEx;
    }
  } else {
    mRt->SetVariable   = mFirmwareSetVariable;
    mBs->CreateEventEx = mFirmwareCreateEventEx;
  }
  Reseal(&mRt->Hdr);
  Reseal(&mBs->Hdr);
}

/** Creates the platform's Setup record when it is absent: feature off, state-dependent option set.
 * **/
static VOID ProvideSetup() {
  static UINT8 Setup[SETUP_RECORD_SIZE];
  UINTN        Size = sizeof(Setup);
  if (mRt->GetVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, nullptr, &Size, Setup) !=
      EFI_NOT_FOUND) {
    return;
  }
  for (UINTN Index = 0; Index < sizeof(Setup); Index++) {
    Setup[Index] = 0;
  }
  Setup[SETUP_STATE_OPTION_OFFSET] = 1;
  (void)mRt->SetVariable(
      SETUP_VARIABLE_NAME, &gSetupVariableGuid,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      sizeof(Setup), Setup);
}

static EFI_STATUS Install(const EFI_GUID &Protocol, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  return mBs->InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface);
}

/** Loads and starts FeatureSyncDxe.efi from this image's own device. **/
static VOID StartDriver(EFI_HANDLE ImageHandle, BOOLEAN FailReadyToBoot) {
  EFI_DEVICE_PATH_PROTOCOL *Path   = SiblingFilePath(mBs, ImageHandle, u"\\FeatureSyncDxe.efi");
  EFI_HANDLE                Driver = nullptr;
  mRun.LoadStatus                  = Path == nullptr ? EFI_NOT_FOUND
                                                     : mBs->LoadImage(false, ImageHandle, Path, nullptr, 0, &Driver);
  if (EFI_ERROR(mRun.LoadStatus)) {
    return;
  }
  VOID *Loaded = nullptr;
  if (!EFI_ERROR(mBs->HandleProtocol(Driver, &gEfiLoadedImageProtocolGuid, &Loaded))) {
    mRun.DriverBase =
        reinterpret_cast<UINT64>(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Loaded)->ImageBase);
  }
  WatchStartup(true, FailReadyToBoot);
  mRun.EntryStatus = mBs->StartImage(Driver, nullptr, nullptr);
  WatchStartup(false, FailReadyToBoot);
}

extern "C" EFI_STATUS EFIAPI StandInEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mSt = SystemTable;
  mBs = SystemTable->BootServices;
  mRt = SystemTable->RuntimeServices;

  UINTN Size = sizeof(mRun.Boot);
  if (EFI_ERROR(mRt->GetVariable(RUN_BOOT_VARIABLE_NAME, &gFeatureSyncRunVariableGuid, nullptr,
                                 &Size, &mRun.Boot))) {
    DebugPrint("FSR 0 standin-unprovisioned 1\n");
    return EFI_NOT_READY;
  }
  const UINT32 Length    = ReadRunPlan(mRun.Plan, sizeof(mRun.Plan));
  mRun.Readiness         = mRun.Boot <= Length ? mRun.Plan[mRun.Boot - 1] : '-';
  mRun.RangesOk          = 1;
  mRun.StateSeenByMember = -1;
  mRun.CapabilityBefore  = -1;
  mRun.StateBitBefore    = -1;

  ProvideSetup();
  mRun.StateAtStart = ReadState();
  if (EFI_ERROR(Install(gFeatureStateProtocolGuid, &mFeatureState)) ||
      EFI_ERROR(Install(gSmbiosTableProtocolGuid, &mSmbiosTable)) ||
      EFI_ERROR(Install(gEfiLegacyRegion2ProtocolGuid, &mLegacyRegion)) ||
      EFI_ERROR(Install(gFeatureSyncRunProtocolGuid, &mRun))) {
    DebugPrint("FSR 0 standin-install-failed 1\n");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_EVENT Member = nullptr;
  (void)mBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnFeatureStateRecorded, nullptr,
                           &gFeatureStateRecordedGroupGuid, &Member);

  (void)mBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBootSignal, nullptr,
                           &gEfiEventReadyToBootGuid, &Member);

  StartDriver(ImageHandle, mRun.Readiness == 'x');

  // After the driver registered and before ready-to-boot. A failing boot
  // makes the feature ready too: an unloaded driver must not be called.
  if (mRun.Readiness != '-') {
    mFeatureState.FeatureState = mRun.Readiness == '0' ? 0 : 1;
    (void)Install(gFeatureReadyProtocolGuid, &mFeatureReady);
  }
  (void)ReadFeatureBits(mSt, &mRun.CapabilityBefore, &mRun.StateBitBefore);
  ReportLine(mRun.Boot, "standin", 1);
  return EFI_SUCCESS;
}
