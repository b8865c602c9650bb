/** @file
  The platform stand-in: a DXE driver in the same firmware volume as
  FeatureSyncDxe, dispatched just before it (its depex is BEFORE the driver's
  file). It provides what a real platform's other components would and OVMF
  lacks: the Setup variable, the feature-state record, Legacy Region2 on the
  chipset's PAM registers, the SMBIOS table kept in shadow RAM with
  SMBIOS_TABLE_PROTOCOL over it, and a member of the feature-recorded group.
  When DXE is done it makes the feature ready as this boot's plan letter
  says. It watches the driver's calls throughout; what it sees is published
  for the report application.
**/
#include "firmware/DebugConsole.h"
#include "firmware/FwCfg.h"
#include "firmware/PamLegacyRegion.h"
#include "firmware/RunProtocol.h"
#include "firmware/ShadowSmbios.h"
#include "firmware/SmbiosProbe.h"
#include "firmware/VariableReport.h"
#include "platform/FeatureProtocols.h"
#include "platform/FeatureSyncRecords.h"
#include "platform/LegacyRegion2.h"
#include "platform/UefiEventGroups.h"

static EFI_SYSTEM_TABLE     *mSt;
static EFI_BOOT_SERVICES    *mBs;
static EFI_RUNTIME_SERVICES *mRt;

static FEATURESYNC_RUN_PROTOCOL  mRun;
static FEATURE_STATE_PROTOCOL    mFeatureState;
static UINT8                     mFeatureReady;
static SMBIOS_TABLE_ENTRY_POINT *mEntryPoint;

/** Notes one UnLock or Lock call, whether it covered the whole region, and what the chipset did.
 * **/
static VOID NoteRegionCall(UINT32 Start, UINT32 Length, UINT32 *Counter, UINT32 *Held,
                           PAM_REGION_STATE Wanted) {
  (*Counter)++;
  if (Start != LEGACY_BIOS_REGION_START || Length != LEGACY_BIOS_REGION_LENGTH) {
    mRun.RangesOk = 0;
  }
  if (PamBiosRegionState() == Wanted) {
    (*Held)++;
  }
}

// The protocol the driver sees: the chipset's members, each call recorded
// and attributed by return address like the firmware services.
static EFI_STATUS EFIAPI RegionDecode(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length,
                                      UINT32 *Granularity, BOOLEAN *On) {
  return PamDecode(&gPamLegacyRegion2, Start, Length, Granularity, On);
}

static EFI_STATUS EFIAPI RegionBootLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length,
                                        UINT32 *Granularity) {
  return PamBootLock(&gPamLegacyRegion2, Start, Length, Granularity);
}

static EFI_STATUS EFIAPI RegionGetInfo(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 *DescriptorCount,
                                       VOID **Descriptor) {
  return PamGetInfo(&gPamLegacyRegion2, DescriptorCount, Descriptor);
}

/**
  One UnLock or Lock: the driver's faulted call fails, any other reaches the
  chipset through Member; either way the call is recorded. Returns its status.
**/
static EFI_STATUS ChangeRegion(DRIVER_CALL Which, const VOID *Caller,
                               EFI_LEGACY_REGION2_LOCK Member, UINT32 Start, UINT32 Length,
                               UINT32 *Granularity, UINT32 *Counter, UINT32 *Held,
                               PAM_REGION_STATE Wanted) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (!BeginWatchedCall(Which, Caller, &Status)) {
    Status = Member(&gPamLegacyRegion2, Start, Length, Granularity);
  }
  NoteRegionCall(Start, Length, Counter, Held, Wanted);
  EndWatchedCall(Caller);
  return Status;
}

static EFI_STATUS EFIAPI RegionUnLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length,
                                      UINT32 *Granularity) {
  return ChangeRegion(DRIVER_CALL::LegacyRegionUnLock, __builtin_return_address(0), PamUnLock,
                      Start, Length, Granularity, &mRun.Unlocks, &mRun.UnlocksHeld,
                      PamRegionUnlocked);
}

static EFI_STATUS EFIAPI RegionLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length,
                                    UINT32 *Granularity) {
  return ChangeRegion(DRIVER_CALL::LegacyRegionLock, __builtin_return_address(0), PamLock, Start,
                      Length, Granularity, &mRun.Locks, &mRun.LocksHeld, PamRegionLocked);
}

static EFI_LEGACY_REGION2_PROTOCOL mLegacyRegion = {
    .Decode   = RegionDecode,
    .Lock     = RegionLock,
    .BootLock = RegionBootLock,
    .UnLock   = RegionUnLock,
    .GetInfo  = RegionGetInfo,
};

/** Hands out the entry point of the table in shadow RAM. **/
static SMBIOS_TABLE_ENTRY_POINT *EFIAPI GetEntryPoint() {
  const VOID *Caller = __builtin_return_address(0);
  EFI_STATUS  Status = EFI_SUCCESS;
  const bool  Failed = BeginWatchedCall(DRIVER_CALL::SmbiosGetEntryPoint, Caller, &Status);
  EndWatchedCall(Caller);
  return Failed ? nullptr : mEntryPoint;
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

/**
  A ready-to-boot group member at TPL_NOTIFY, so it runs before the driver's
  TPL_CALLBACK callback: counts the boot manager's signals and notes the
  chipset's state of the region before the first.
**/
static VOID EFIAPI OnReadyToBootSignal(EFI_EVENT, VOID *) {
  if (mRun.ReadyToBootSignals++ == 0) {
    mRun.RegionBeforeReadyToBoot = PamBiosRegionState();
  }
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
  if (mRun.Driver.Trace) {
    ReportTextLine(mRun.Boot, "fwvar", "Setup");
  }
  (void)mRt->SetVariable(
      SETUP_VARIABLE_NAME, &gSetupVariableGuid,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      sizeof(Setup), Setup);
  if (mRun.Driver.Trace) {
    ReportTextLine(mRun.Boot, "fwvar_done", "Setup");
  }
}

static EFI_STATUS Install(const EFI_GUID &Protocol, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  return mBs->InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface);
}

/**
  Once DXE is done (every driver dispatched, the driver's entry point long
  returned): notes whether the driver stayed, keeps the table in shadow RAM,
  and makes the feature ready as the plan says. A failing boot makes the
  feature ready too: an unloaded driver must not be called.
**/
static VOID EFIAPI OnEndOfDxe(EFI_EVENT, VOID *) {
  CheckDriverResidency();
  mRun.StartupWroteSetup = mRun.Driver.SetupWrites != 0;
  // The chipset's own members: the platform's copy is not the driver's call.
  mRun.ShadowStatus     = ShadowSmbiosTable(mSt, &gPamLegacyRegion2, &mEntryPoint);
  mRun.ShadowEntryPoint = reinterpret_cast<UINT64>(mEntryPoint);
  (void)ReadFeatureBits(mSt, &mRun.CapabilityBefore, &mRun.StateBitBefore);
  mRun.TableDigestBefore = TableDigest(mBs, FindPublishedSmbios(mSt));
  if (mRun.Readiness != '-') {
    mFeatureState.FeatureState = mRun.Readiness == '0' ? 0 : 1;
    (void)Install(gFeatureReadyProtocolGuid, &mFeatureReady);
  }
}

/**
  Reads this boot's item from the fw_cfg file Name, a comma-separated list
  of "B.J" (call J of boot B, 1 the first) or "B.LJ" (the J-th call of the
  kind with letter L, see DRIVER_CALL_LETTERS; J defaults to 1). Returns J
  of the first item for this boot, else 0; *Letter gets L, or 0.
**/
static UINT32 ReadBootCall(const CHAR8 *Name, CHAR8 *Letter) {
  *Letter = 0;
  CHAR8 Text[512];
  if (ReadFwCfgFile(Name, Text, sizeof(Text)) < 0) {
    return 0;
  }
  const CHAR8 *Char = Text;
  while (*Char != 0) {
    UINT32 Boot = 0, Call = 0, *Field = &Boot;
    CHAR8  Kind = 0;
    for (; *Char != 0 && *Char != ','; Char++) {
      DRIVER_CALL Which;
      if (*Char == '.') {
        Field = &Call;
      } else if (*Char >= '0' && *Char <= '9') {
        *Field = *Field * 10 + static_cast<UINT32>(*Char - '0');
      } else if (Field == &Call && DriverCallOfLetter(*Char, &Which)) {
        Kind = *Char;
      }
    }
    if (*Char == ',') {
      Char++;
    }
    if (Boot == mRun.Boot) {
      *Letter = Kind;
      return Call == 0 && Kind != 0 ? 1 : Call;
    }
  }
  return 0;
}

extern "C" EFI_STATUS EFIAPI StandInEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mSt = SystemTable;
  mBs = SystemTable->BootServices;
  mRt = SystemTable->RuntimeServices;

  // A fresh machine has no counter yet: that is its first boot.
  UINTN Size = sizeof(mRun.Boot);
  if (EFI_ERROR(mRt->GetVariable(RUN_BOOT_VARIABLE_NAME, &gFeatureSyncRunVariableGuid, nullptr,
                                 &Size, &mRun.Boot))) {
    mRun.Boot = 1;
  }
  const UINT32 Length             = ReadRunPlan(mRun.Plan, sizeof(mRun.Plan));
  mRun.Readiness                  = mRun.Boot <= Length ? mRun.Plan[mRun.Boot - 1] : '-';
  mRun.RangesOk                   = 1;
  mRun.StateSeenByMember          = -1;
  mRun.CapabilityBefore           = -1;
  mRun.StateBitBefore             = -1;
  mRun.RegionBeforeReadyToBoot    = -1;
  mRun.StopWatch                  = StopDriverWatch;
  mRun.CheckResidency             = CheckDriverResidency;
  mRun.Driver.Boot                = mRun.Boot;
  mRun.Driver.FailReadyToBootJoin = mRun.Readiness == 'x';
  mRun.Driver.FaultAt             = ReadBootCall("opt/featuresync/fault", &mRun.Driver.FaultLetter);
  CHAR8 CutLetter                 = 0;
  mRun.Driver.CutAfter            = ReadBootCall("opt/featuresync/cut", &CutLetter);
  if (CutLetter != 0) {
    mRun.Driver.CutAfter = 0;  // a cut counts every call of the boot: "B.J" only
  }
  CHAR8 Trace[4];
  mRun.Driver.Trace = ReadFwCfgFile("opt/featuresync/trace", Trace, sizeof(Trace)) > 0;
  // Every start is announced: a boot that starts twice was reset unexpectedly.
  ReportLine(mRun.Boot, "standin", 1);

  PamLegacyRegionInitialize(mBs);
  ProvideSetup();
  // Printed at once, so that a boot whose power is cut later still shows
  // what the cut before it left behind.
  ReportVariables(mSt, mRun.Boot,
                  {.SetupSize       = "setup_start_size",
                   .SetupAttributes = "setup_start_attr",
                   .SetupDigest     = "setup_start_crc",
                   .SetupEnable     = "setup_start123",
                   .SetupOption     = "setup_start124",
                   .State           = "state_start_value",
                   .StateSize       = "state_start_size",
                   .StateAttributes = "state_start_attr"});
  mRun.StateAtStart = ReadState();
  if (EFI_ERROR(Install(gFeatureStateProtocolGuid, &mFeatureState)) ||
      EFI_ERROR(Install(gSmbiosTableProtocolGuid, &mSmbiosTable)) ||
      EFI_ERROR(Install(gEfiLegacyRegion2ProtocolGuid, &mLegacyRegion)) ||
      EFI_ERROR(Install(gFeatureSyncRunProtocolGuid, &mRun))) {
    // Stay resident whatever failed: what was installed points into this
    // image. The runner fails the run on this line.
    DebugPrint("FSR 0 standin-install-failed 1\n");
    return EFI_SUCCESS;
  }
  EFI_EVENT Member = nullptr;
  if (EFI_ERROR(mBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnFeatureStateRecorded, nullptr,
                                   &gFeatureStateRecordedGroupGuid, &Member)) ||
      EFI_ERROR(mBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnReadyToBootSignal, nullptr,
                                   &gEfiEventReadyToBootGuid, &Member)) ||
      EFI_ERROR(mBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, nullptr,
                                   &gEfiEndOfDxeEventGroupGuid, &Member)) ||
      EFI_ERROR(StartDriverWatch(SystemTable, &mRun.Driver))) {
    DebugPrint("FSR 0 standin-events-failed 1\n");
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}
