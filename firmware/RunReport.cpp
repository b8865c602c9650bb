/** @file
  The run's boot option, started by the boot manager after ready-to-boot.
  On a fresh machine it provisions the run (the boot counter, and the
  Driver#### option that loads the platform stand-in) and resets. On every
  later boot it reports what the firmware holds after ready-to-boot, then
  resets into the next boot of the plan, or shuts the machine down after
  the last one.
**/
#include "core/FeatureSyncDxe.h"
#include "firmware/DebugConsole.h"
#include "firmware/DevicePath.h"
#include "firmware/FwCfg.h"
#include "firmware/RunProtocol.h"
#include "firmware/SmbiosProbe.h"

static EFI_BOOT_SERVICES    *mBs;
static EFI_RUNTIME_SERVICES *mRt;

constexpr UINT32 BOOT_OPTION_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

/** Writes Driver0000 (loading the stand-in from this device) and DriverOrder. **/
static EFI_STATUS ProvisionDriverOption(EFI_HANDLE ImageHandle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = SiblingFilePath(mBs, ImageHandle, u"\\PlatformStandIn.efi");
  if (Path == nullptr) {
    return EFI_NOT_FOUND;
  }
  static const CHAR16 Description[] = u"FeatureSync platform stand-in";
  const UINTN         PathSize      = DevicePathSize(Path);
  static UINT8        Option[512];
  const UINTN         Size = 4 + 2 + sizeof(Description) + PathSize;
  if (Size > sizeof(Option)) {
    return EFI_BUFFER_TOO_SMALL;
  }
  const UINT32 Attributes = LOAD_OPTION_ACTIVE;
  mBs->CopyMem(Option, &Attributes, 4);
  Option[4] = static_cast<UINT8>(PathSize);
  Option[5] = static_cast<UINT8>(PathSize >> 8);
  mBs->CopyMem(Option + 6, Description, sizeof(Description));
  mBs->CopyMem(Option + 6 + sizeof(Description), Path, PathSize);
  EFI_STATUS Status = mRt->SetVariable(u"Driver0000", &gEfiGlobalVariableGuid,
                                       BOOT_OPTION_ATTRIBUTES, Size, Option);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT16 Order = 0;
  return mRt->SetVariable(u"DriverOrder", &gEfiGlobalVariableGuid, BOOT_OPTION_ATTRIBUTES,
                          sizeof(Order), &Order);
}

/** Reports the standing of the stand-in's observations and the variables. **/
static VOID ReportBoot(EFI_SYSTEM_TABLE *SystemTable, UINT32 Boot) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(mBs->LocateProtocol(&gFeatureSyncRunProtocolGuid, nullptr, &Interface))) {
    ReportLine(Boot, "standin", 0);
    return;
  }
  const auto *Run = static_cast<const FEATURESYNC_RUN_PROTOCOL *>(Interface);
  ReportLine(Boot, "readiness", Run->Readiness);
  ReportHexLine(Boot, "load", Run->LoadStatus);
  ReportHexLine(Boot, "entry", Run->EntryStatus);
  ReportHexLine(Boot, "base", Run->DriverBase);
  ReportLine(Boot, "state_start", Run->StateAtStart);
  ReportLine(Boot, "wrote_setup", Run->StartupWroteSetup);
  ReportLine(Boot, "recorded", Run->Recorded);
  ReportLine(Boot, "state_seen", Run->StateSeenByMember);
  ReportLine(Boot, "ready_to_boot", Run->ReadyToBootSignals);
  ReportLine(Boot, "unlocks", Run->Unlocks);
  ReportLine(Boot, "locks", Run->Locks);
  ReportLine(Boot, "ranges_ok", Run->RangesOk);
  ReportLine(Boot, "cap_before", Run->CapabilityBefore);
  ReportLine(Boot, "statebit_before", Run->StateBitBefore);

  UINT8 State = 0;
  UINTN Size  = sizeof(State);
  ReportLine(Boot, "state_end",
             EFI_ERROR(mRt->GetVariable(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid,
                                        nullptr, &Size, &State))
                 ? -1
                 : State);
  static UINT8 Setup[SETUP_RECORD_SIZE];
  Size = sizeof(Setup);
  const bool Read =
      !EFI_ERROR(mRt->GetVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, nullptr, &Size, Setup));
  ReportLine(Boot, "setup123", Read ? Setup[SETUP_FEATURE_ENABLE_OFFSET] : -1);
  ReportLine(Boot, "setup124", Read ? Setup[SETUP_STATE_OPTION_OFFSET] : -1);
  INT32 Capability = -1, StateBit = -1;
  (void)ReadFeatureBits(SystemTable, &Capability, &StateBit);
  ReportLine(Boot, "cap_after", Capability);
  ReportLine(Boot, "statebit_after", StateBit);
  const SMBIOS_TABLE_ENTRY_POINT *EntryPoint = FindPublishedSmbios(SystemTable);
  ReportHexLine(Boot, "smbios_table", EntryPoint != nullptr ? EntryPoint->TableAddress : 0);
}

extern "C" EFI_STATUS EFIAPI ReportEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBs = SystemTable->BootServices;
  mRt = SystemTable->RuntimeServices;

  UINT32 Boot = 0;
  UINTN  Size = sizeof(Boot);
  if (EFI_ERROR(mRt->GetVariable(RUN_BOOT_VARIABLE_NAME, &gFeatureSyncRunVariableGuid, nullptr,
                                 &Size, &Boot))) {
    Boot                    = 1;
    const EFI_STATUS Status = ProvisionDriverOption(ImageHandle);
    if (EFI_ERROR(Status) ||
        EFI_ERROR(mRt->SetVariable(RUN_BOOT_VARIABLE_NAME, &gFeatureSyncRunVariableGuid,
                                   EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                   sizeof(Boot), &Boot))) {
      ReportHexLine(0, "provision_failed", Status);
      mRt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
    }
    ReportLine(0, "provisioned", 1);
    mRt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  }

  ReportBoot(SystemTable, Boot);
  CHAR8        Plan[RUN_PLAN_MAX + 1];
  const UINT32 Length = ReadRunPlan(Plan, sizeof(Plan));
  ReportLine(Boot, "done", 1);
  const UINT32 Next = Boot + 1;
  (void)mRt->SetVariable(RUN_BOOT_VARIABLE_NAME, &gFeatureSyncRunVariableGuid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Next),
                         &Next);
  mRt->ResetSystem(Boot >= Length ? EfiResetShutdown : EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
