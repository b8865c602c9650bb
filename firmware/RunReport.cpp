/** @file
  The run's boot option: the ESP's removable-media application, started by
  the boot manager after ready-to-boot. It reports what the firmware holds
  and what the platform stand-in saw, then resets into the next boot of the
  plan; after the last one it starts Linux from the ESP when the run asks for
  it (the operating system then reads the table back), else shuts down.
**/
#include "firmware/DebugConsole.h"
#include "firmware/FwCfg.h"
#include "firmware/LinuxBoot.h"
#include "firmware/PamLegacyRegion.h"
#include "firmware/RunProtocol.h"
#include "firmware/SmbiosProbe.h"
#include "firmware/VariableReport.h"
#include "platform/FeatureSyncRecords.h"
#include "platform/LegacyRegion2.h"

static EFI_BOOT_SERVICES    *mBs;
static EFI_RUNTIME_SERVICES *mRt;

/** Reports where the driver came from and what became of it and its calls. **/
static VOID ReportDriver(UINT32 Boot, const DRIVER_WATCH &Driver) {
  ReportLine(Boot, "found", Driver.Found);
  ReportGuidLine(Boot, "fv", Driver.FvName);
  ReportGuidLine(Boot, "file", Driver.FileName);
  ReportHexLine(Boot, "base", Driver.ImageBase);
  ReportLine(Boot, "resident", Driver.Found && !Driver.Unloaded);
  ReportLine(Boot, "calls", Driver.Calls);
  ReportTextLine(Boot, "call_letters", Driver.CallLetters);
  ReportLine(Boot, "calls_after_unload", Driver.CallsAfterUnload);
  ReportLine(Boot, "injected", Driver.Injected);
  const CHAR8 Letter[2] = {Driver.InjectedLetter, 0};
  ReportTextLine(Boot, "injected_letter", Letter);
  ReportLine(Boot, "injected_join", Driver.InjectedJoin);
}

/** Reports the standing of the stand-in's observations and the variables. **/
static VOID ReportBoot(EFI_SYSTEM_TABLE *SystemTable, UINT32 Boot,
                       const FEATURESYNC_RUN_PROTOCOL &Run) {
  ReportLine(Boot, "readiness", Run.Readiness);
  ReportDriver(Boot, Run.Driver);
  ReportLine(Boot, "state_start", Run.StateAtStart);
  ReportLine(Boot, "wrote_setup", Run.StartupWroteSetup);
  ReportLine(Boot, "recorded", Run.Recorded);
  ReportLine(Boot, "state_seen", Run.StateSeenByMember);
  ReportLine(Boot, "ready_to_boot", Run.ReadyToBootSignals);
  ReportLine(Boot, "unlocks", Run.Unlocks);
  ReportLine(Boot, "locks", Run.Locks);
  ReportLine(Boot, "unlocks_held", Run.UnlocksHeld);
  ReportLine(Boot, "locks_held", Run.LocksHeld);
  ReportLine(Boot, "ranges_ok", Run.RangesOk);
  ReportLine(Boot, "region_before", Run.RegionBeforeReadyToBoot);
  ReportLine(Boot, "region_after", PamBiosRegionState());
  ReportHexLine(Boot, "region_registers", PamBiosRegionRegisters());
  ReportHexLine(Boot, "shadow_status", Run.ShadowStatus);
  ReportHexLine(Boot, "shadow_entry", Run.ShadowEntryPoint);
  ReportLine(Boot, "cap_before", Run.CapabilityBefore);
  ReportLine(Boot, "statebit_before", Run.StateBitBefore);

  ReportVariables(SystemTable, Boot,
                  {.SetupSize       = "setup_size",
                   .SetupAttributes = "setup_attr",
                   .SetupDigest     = "setup_crc",
                   .SetupEnable     = "setup123",
                   .SetupOption     = "setup124",
                   .State           = "state_end",
                   .StateSize       = "state_end_size",
                   .StateAttributes = "state_end_attr"});
  INT32 Capability = -1, StateBit = -1;
  (void)ReadFeatureBits(SystemTable, &Capability, &StateBit);
  ReportLine(Boot, "cap_after", Capability);
  ReportLine(Boot, "statebit_after", StateBit);
  const SMBIOS_TABLE_ENTRY_POINT *EntryPoint = FindPublishedSmbios(SystemTable);
  ReportHexLine(Boot, "smbios_entry", reinterpret_cast<UINT64>(EntryPoint));
  ReportHexLine(Boot, "smbios_table", EntryPoint != nullptr ? EntryPoint->TableAddress : 0);
  ReportHexLine(Boot, "table_before", Run.TableDigestBefore);
  ReportHexLine(Boot, "table_after", TableDigest(mBs, EntryPoint));
}

extern "C" EFI_STATUS EFIAPI ReportEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBs = SystemTable->BootServices;
  mRt = SystemTable->RuntimeServices;

  VOID *Interface = nullptr;
  if (EFI_ERROR(mBs->LocateProtocol(&gFeatureSyncRunProtocolGuid, nullptr, &Interface))) {
    DebugPrint("FSR 0 standin-missing 1\n");
    mRt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
    return EFI_NOT_FOUND;
  }
  auto        *Run  = static_cast<FEATURESYNC_RUN_PROTOCOL *>(Interface);
  const UINT32 Boot = Run->Boot;
  // Whether the driver is still loaded now, at the end of the boot.
  Run->CheckResidency();
  // No trace line may land inside a report line.
  const BOOLEAN Trace = Run->Driver.Trace;
  Run->Driver.Trace   = false;
  ReportBoot(SystemTable, Boot, *Run);
  // The firmware's own services go back before anything else runs.
  Run->StopWatch();
  ReportLine(Boot, "done", 1);

  CHAR8        Plan[RUN_PLAN_MAX + 1];
  const UINT32 Length = ReadRunPlan(Plan, sizeof(Plan));
  const UINT32 Next   = Boot + 1;
  // Traced like the firmware's other writes: a cut inside this one decides
  // whether the machine boots this boot again or the next.
  if (Trace) {
    ReportTextLine(Boot, "fwvar", "FeatureSyncRunBoot");
  }
  (void)mRt->SetVariable(RUN_BOOT_VARIABLE_NAME, &gFeatureSyncRunVariableGuid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Next),
                         &Next);
  if (Trace) {
    ReportTextLine(Boot, "fwvar_done", "FeatureSyncRunBoot");
  }
  if (Boot < Length) {
    mRt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
  CHAR8 Linux[4];
  if (ReadFwCfgFile("opt/featuresync/linux", Linux, sizeof(Linux)) > 0) {
    ReportLine(Boot, "linux", 1);
    ReportHexLine(Boot, "linux_status", StartLinux(ImageHandle, SystemTable, nullptr));
  }
  mRt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
