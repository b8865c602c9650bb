// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The platform stand-in: a DXE driver in the same firmware volume as
  FeatureSyncDxe, dispatched just before it (its depex is BEFORE the driver's
  file). It provides what a real platform's other components would and OVMF
  lacks: the Setup variable, the feature-state record, Legacy Region2 on the
  chipset's PAM registers, the SMBIOS table kept in shadow RAM with
  SMBIOS_TABLE_PROTOCOL over it (the 3.x table, when OVMF publishes one, is
  the platform's as OVMF's SMBIOS driver made it, or a changed copy for a
  boot's inputs), and a member of the feature-recorded group.
  When DXE is done it makes the feature ready as this boot's plan letter
  says. It watches the driver's calls throughout; what it sees is published
  for the report application.
**/
#include "bench/ovmf/efi/DebugConsole.h"
#include "bench/ovmf/efi/FwCfg.h"
#include "bench/ovmf/efi/PamLegacyRegion.h"
#include "bench/ovmf/efi/RunProtocol.h"
#include "bench/ovmf/efi/SmbiosProbe.h"
#include "bench/ovmf/efi/VariableReport.h"
#include "bench/ovmf/standin/DriverWatch.h"
#include "bench/ovmf/standin/ShadowSmbios.h"
#include "bench/ovmf/standin/Smbios3Copy.h"
#include "bench/tables/CallItems.h"
#include "bench/tables/FreshSetup.h"
#include "bench/tables/ReportLines.h"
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

/**
  Notes one UnLock or Lock call, whether it covered the whole region, and what the chipset did.
**/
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
  EndWatchedCall(Which, Caller, Status);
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
  EndWatchedCall(DRIVER_CALL::SmbiosGetEntryPoint, Caller, Failed ? EFI_NOT_FOUND : EFI_SUCCESS);
  return Failed ? nullptr : mEntryPoint;
}

static SMBIOS_TABLE_PROTOCOL mSmbiosTable = {.GetEntryPoint = GetEntryPoint};

/** The feature-recorded group member: notes the signal and the state it can read. **/
static VOID EFIAPI OnFeatureStateRecorded(EFI_EVENT, VOID *) {
  mRun.Recorded = 1;
  mRun.StateSeenByMember =
      ReadByteVariable(mRt, FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid);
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

/**
  One of the platform's own variable writes before the driver watch is in,
  traced as the watch traces the firmware's: a cut inside one is known as such.
**/
static VOID PlatformWrite(const CHAR16 *Name, const EFI_GUID *Guid, const CHAR8 *Word,
                          UINT32 Attributes, UINTN Size, const VOID *Data) {
  if (mRun.Driver.Trace) {
    ReportTextLine(mRun.Boot, ReportKey::fwvar, Word);
  }
  (void)mRt->SetVariable(Name, Guid, Attributes, Size, Data);
  if (mRun.Driver.Trace) {
    ReportTextLine(mRun.Boot, ReportKey::fwvar_done, Word);
  }
}

/** Creates the platform's Setup record when it is absent (bench/tables/FreshSetup.h). **/
static VOID ProvideSetup() {
  static UINT8 Setup[SETUP_RECORD_SIZE];
  UINTN        Size = sizeof(Setup);
  if (mRt->GetVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, nullptr, &Size, Setup) !=
      EFI_NOT_FOUND) {
    return;
  }
  FillFreshSetup(Setup);
  PlatformWrite(SETUP_VARIABLE_NAME, &gSetupVariableGuid, "Setup", FRESH_SETUP_ATTRIBUTES,
                sizeof(Setup), Setup);
}

/** One of the platform's writes of the state variable. **/
static VOID WriteStateVariable(UINT32 Attributes, UINTN Size, const UINT8 *Data) {
  PlatformWrite(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid, "KivAdvancedSetupDataVar",
                Attributes, Size, Data);
}

// What a boot's inputs do to Setup, gathered so that Setup is read and
// written back once.
struct SETUP_EDITS {
  BOOLEAN Any, Short;
  INT32   Enable, Option;  // the byte each option is set to; -1 left alone
};

/**
  The platform's writes for Input at the boot's start, as a platform
  component may, and what it does to Setup (in *Edits); where the input acts
  later instead, nothing here.
**/
static VOID PlantVariable(PLATFORM_INPUT Input, SETUP_EDITS *Edits) {
  static constexpr UINT8 Two[] = {2}, TwoBytes[] = {1, 1}, One[] = {1};
  switch (Input) {
    case PLATFORM_INPUT::StateTwo:
      WriteStateVariable(FEATURE_STATE_VARIABLE_ATTRIBUTES, sizeof(Two), Two);
      return;
    case PLATFORM_INPUT::StateTwoBytes:
      WriteStateVariable(FEATURE_STATE_VARIABLE_ATTRIBUTES, sizeof(TwoBytes), TwoBytes);
      return;
    case PLATFORM_INPUT::PlantedState:
      WriteStateVariable(0, 0, nullptr);
      WriteStateVariable(PLANTED_STATE_ATTRIBUTES, sizeof(One), One);
      return;
    case PLATFORM_INPUT::SetupFive: Edits->Enable = 5; break;
    case PLATFORM_INPUT::SetupEnabled: Edits->Enable = 1; break;
    case PLATFORM_INPUT::SetupOptionSet: Edits->Option = 1; break;
    case PLATFORM_INPUT::SetupShort: Edits->Short = true; break;
    // Inputs of the tables (TablePlants) and of the feature-state record
    // (StandInEntry, OnEndOfDxe).
    case PLATFORM_INPUT::TwoSignatures:
    case PLATFORM_INPUT::NearStart:
    case PLATFORM_INPUT::SignatureAtEnd:
    case PLATFORM_INPUT::SignatureWordEnd:
    case PLATFORM_INPUT::Smbios3NoSignature:
    case PLATFORM_INPUT::Smbios3OtherFirst:
    case PLATFORM_INPUT::Smbios3Malformed:
    case PLATFORM_INPUT::FlipInWrite:
    case PLATFORM_INPUT::OtherOnByte: return;
  }
  Edits->Any = true;
}

/** Plants this boot's inputs in the variables (bench/tables/PlatformInputs.def), in their order. **/
static VOID PlantVariables() {
  SETUP_EDITS Edits = {false, false, -1, -1};
  ForEachInput(mRun.Planned, [&Edits](PLATFORM_INPUT Input) { PlantVariable(Input, &Edits); });
  if (!Edits.Any) {
    return;
  }
  static UINT8 Setup[2 * SETUP_RECORD_SIZE];
  UINTN        Size       = sizeof(Setup);
  UINT32       Attributes = 0;
  if (EFI_ERROR(
          mRt->GetVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, &Attributes, &Size, Setup))) {
    return;
  }
  if (Edits.Enable >= 0 && Size > SETUP_FEATURE_ENABLE_OFFSET) {
    Setup[SETUP_FEATURE_ENABLE_OFFSET] = static_cast<UINT8>(Edits.Enable);
  }
  if (Edits.Option >= 0 && Size > SETUP_STATE_OPTION_OFFSET) {
    Setup[SETUP_STATE_OPTION_OFFSET] = static_cast<UINT8>(Edits.Option);
  }
  if (Edits.Short && Size > SETUP_STATE_OPTION_OFFSET) {
    Size = SETUP_STATE_OPTION_OFFSET;
  }
  PlatformWrite(SETUP_VARIABLE_NAME, &gSetupVariableGuid, "Setup", Attributes, Size, Setup);
}

// What this boot's inputs plant in the tables: the 2.x copy kept in shadow
// RAM, and the 3.x table, with the 3.x inputs asked for in their order.
struct TABLE_PLANTS {
  SHADOW_TABLE_PLANTS Shadow;
  SMBIOS3_PLANTS      Smbios3;
  PLATFORM_INPUT      Smbios3Inputs[32];  // a boot has at most 32 inputs (RunPlan.h)
  UINT32              Smbios3Count;
};

/** What this boot's inputs plant in the tables. **/
static TABLE_PLANTS TablePlants() {
  TABLE_PLANTS Plants = {};
  ForEachInput(mRun.Planned, [&Plants](PLATFORM_INPUT Input) {
    const auto Plant3 = [&Plants, Input](BOOLEAN *Plant) {
      *Plant                                      = true;
      Plants.Smbios3Inputs[Plants.Smbios3Count++] = Input;
    };
    switch (Input) {
      case PLATFORM_INPUT::NearStart: Plants.Shadow.NearStart = true; break;
      case PLATFORM_INPUT::SignatureWordEnd: Plants.Shadow.WordEnd = true; break;
      case PLATFORM_INPUT::TwoSignatures: Plants.Shadow.TwoSignatures = true; break;
      case PLATFORM_INPUT::SignatureAtEnd: Plants.Shadow.SignatureAtEnd = true; break;
      case PLATFORM_INPUT::Smbios3NoSignature: Plant3(&Plants.Smbios3.NoSignature); break;
      case PLATFORM_INPUT::Smbios3OtherFirst: Plant3(&Plants.Smbios3.OtherFirst); break;
      case PLATFORM_INPUT::Smbios3Malformed: Plant3(&Plants.Smbios3.Malformed); break;
      // Inputs of the variables (PlantVariables) and of the feature-state record.
      case PLATFORM_INPUT::StateTwo:
      case PLATFORM_INPUT::StateTwoBytes:
      case PLATFORM_INPUT::SetupFive:
      case PLATFORM_INPUT::SetupShort:
      case PLATFORM_INPUT::FlipInWrite:
      case PLATFORM_INPUT::PlantedState:
      case PLATFORM_INPUT::SetupEnabled:
      case PLATFORM_INPUT::SetupOptionSet:
      case PLATFORM_INPUT::OtherOnByte: break;
    }
  });
  return Plants;
}

/** Flips the feature-state byte: the platform's record changes inside the driver's state write. **/
static VOID EFIAPI FlipFeatureState() {
  mFeatureState.FeatureState = mFeatureState.FeatureState != 0 ? 0 : 1;
}

static EFI_STATUS Install(const EFI_GUID &Protocol, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  return mBs->InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface);
}

/**
  Plants the boot's inputs in the 3.x table the firmware published. On a
  firmware that published none, each of them is refused in a failure line
  that names it (the runner fails the run on it), and the boot goes on.
**/
static VOID PlantSmbios3(const TABLE_PLANTS &Plants) {
  if (!AnySmbios3Plant(Plants.Smbios3)) {
    return;
  }
  const EFI_STATUS Status = PublishSmbios3Copy(mSt, Plants.Smbios3);
  if (Status == EFI_NOT_FOUND) {
    for (UINT32 Index = 0; Index < Plants.Smbios3Count; Index++) {
      CHAR8 Word[64];
      (void)FormatInputRefusal({mRun.Boot, Plants.Smbios3Inputs[Index]}, Word, sizeof(Word));
      ReportTextLine(0, ReportKey::failure, Word);
    }
  } else if (EFI_ERROR(Status)) {
    ReportTextLine(0, ReportKey::failure, "standin-smbios3-copy");
  }
}

/**
  Once DXE is done (every driver dispatched, the driver's entry point long
  returned): notes whether the driver stayed, keeps the table in shadow RAM,
  plants the 3.x table's inputs, and makes the feature ready as the plan
  says. A failing boot makes the feature ready too: an unloaded driver must
  not be called.
**/
static VOID EFIAPI OnEndOfDxe(EFI_EVENT, VOID *) {
  CheckDriverResidency();
  mRun.StartupWroteSetup = mRun.Driver.SetupWrites != 0;
  const TABLE_PLANTS Plants = TablePlants();
  // The chipset's own members: the platform's copy is not the driver's call.
  mRun.ShadowStatus = ShadowSmbiosTable(mSt, &gPamLegacyRegion2, Plants.Shadow, &mEntryPoint);
  PlantSmbios3(Plants);
  (void)ReadFeatureBits(mSt, &mRun.CapabilityBefore, &mRun.StateBitBefore);
  mRun.TableDigestBefore = ReadTableDigest(mBs, FindPublishedSmbios(mSt));
  ReadFeatureBits3(mSt, &mRun.Capability3Before, &mRun.StateBit3Before);
  mRun.Table3DigestBefore = ReadTable3Digest(mSt);
  if (MakesFeatureReady(mRun.Planned.Letter)) {
    mFeatureState.FeatureState = FeatureStateByte(mRun.Planned);
    (void)Install(gFeatureReadyProtocolGuid, &mFeatureReady);
  }
}

/**
  Reads the fault or cut list in the fw_cfg file Name (bench/tables/CallItems.h)
  into Items. Returns the number of items, 0 when the file is absent, -1
  when the list does not parse.
**/
static INT32 ReadCallList(const CHAR8 *Name, CALL_ITEM (&Items)[CALL_LIST_MAX]) {
  CHAR8 Text[512];
  if (ReadFwCfgFile(Name, Text, sizeof(Text)) < 0) {
    return 0;
  }
  return ParseCallList(Text, Items, CALL_LIST_MAX);
}

/**
  Arms the driver watch with this boot's items: every fault item naming the
  boot, and the first cut item naming it (a machine restarted after a cut is
  handed the items left). Returns false when a list does not parse or holds
  an item no run of the plan can apply, the first such in *Refusal.
**/
static BOOLEAN ArmCallItems(UINT32 Boots, CALL_ITEM_REFUSAL *Refusal) {
  CALL_ITEM   Faults[CALL_LIST_MAX], Cuts[CALL_LIST_MAX];
  const INT32 FaultCount = ReadCallList(FW_CFG_FAULT, Faults);
  const INT32 CutCount   = ReadCallList(FW_CFG_CUT, Cuts);
  if (FaultCount < 0 || CutCount < 0) {
    return false;
  }
  const CALL_ITEM *Cut = nullptr;
  for (INT32 Index = CutCount - 1; Index >= 0; Index--) {
    Cut = Cuts[Index].Boot == mRun.Boot ? &Cuts[Index] : Cut;
  }
  StartBootRun(&mRun.Driver.Items, mRun.Boot, Faults, static_cast<UINT32>(FaultCount), Cut);
  return CheckCallLists(Faults, static_cast<UINT32>(FaultCount), Cuts,
                        static_cast<UINT32>(CutCount), Boots, Refusal);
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
  const UINT32 Length             = ReadRunPlan(&mRun.Plan);
  mRun.Planned                    = mRun.Boot <= Length ? mRun.Plan.Boots[mRun.Boot - 1]
                                                        : PLANNED_BOOT{PLAN_LETTER::NeverReady, 0, OS_STAGE::NoStage};
  mRun.RangesOk                   = 1;
  mRun.StateSeenByMember          = -1;
  mRun.CapabilityBefore           = -1;
  mRun.StateBitBefore             = -1;
  mRun.Capability3Before          = -1;
  mRun.StateBit3Before            = -1;
  mRun.RegionBeforeReadyToBoot    = -1;
  mRun.StopWatch                  = StopDriverWatch;
  mRun.CheckResidency             = CheckDriverResidency;
  mRun.Driver.Boot                = mRun.Boot;
  mRun.Driver.FailReadyToBootJoin = mRun.Planned.Letter == PLAN_LETTER::JoinFails;
  if (HasInput(mRun.Planned, PLATFORM_INPUT::FlipInWrite)) {
    mRun.Driver.DuringStateWrite = FlipFeatureState;
  }
  CALL_ITEM_REFUSAL Refusal{};
  const BOOLEAN     Armed     = ArmCallItems(Length, &Refusal);
  const BOOLEAN     Malformed = Length == 0 || (!Armed && Refusal.Error == CALL_ITEM_ERROR::None);
  CHAR8             Trace[4];
  mRun.Driver.Trace = ReadFwCfgFile(FW_CFG_TRACE, Trace, sizeof(Trace)) > 0;
  // Every start is announced: a boot that starts twice was reset unexpectedly.
  ReportLine(mRun.Boot, ReportKey::standin, 1);
  // The runner fails the run on these lines.
  if (Malformed) {
    ReportTextLine(0, ReportKey::failure, "standin-run-options");
  } else if (!Armed) {
    CHAR8 Word[48];
    (void)FormatCallItemRefusal(Refusal, Word, sizeof(Word));
    ReportTextLine(0, ReportKey::failure, Word);
  }

  PamLegacyRegionInitialize(mBs);
  ProvideSetup();
  PlantVariables();
  // Printed at once, so that a boot whose power is cut later still shows
  // what the cut before it left behind.
  ReportVariables(mSt, mRun.Boot, VARIABLES_AT_START);
  if (EFI_ERROR(Install(gFeatureStateProtocolGuid, &mFeatureState)) ||
      EFI_ERROR(Install(gSmbiosTableProtocolGuid, &mSmbiosTable)) ||
      EFI_ERROR(Install(gEfiLegacyRegion2ProtocolGuid, &mLegacyRegion)) ||
      EFI_ERROR(Install(gFeatureSyncRunProtocolGuid, &mRun))) {
    // Stay resident whatever failed: what was installed points into this
    // image. The runner fails the run on this line.
    ReportTextLine(0, ReportKey::failure, "standin-install");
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
    ReportTextLine(0, ReportKey::failure, "standin-events");
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}
