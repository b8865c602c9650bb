// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The run's boot option: the ESP's removable-media application, started by
  the boot manager after ready-to-boot. It reports what the firmware holds
  and what the platform stand-in saw, then resets into the next boot of the
  plan. When the plan has the operating system run a stage after this boot,
  it starts Linux from the ESP for it, which resets into the next boot
  itself. After the last boot it starts Linux when the run asks for it (the
  operating system then reads the table back), else shuts down.
**/
#include "bench/ovmf/efi/DebugConsole.h"
#include "bench/ovmf/efi/FwCfg.h"
#include "bench/ovmf/efi/PamLegacyRegion.h"
#include "bench/ovmf/efi/RunProtocol.h"
#include "bench/ovmf/efi/SmbiosProbe.h"
#include "bench/ovmf/efi/VariableReport.h"
#include "bench/ovmf/report/LinuxBoot.h"
#include "bench/tables/ReportLines.h"
#include "platform/FeatureSyncRecords.h"
#include "platform/UefiLoadedImage.h"

static EFI_BOOT_SERVICES    *mBs;
static EFI_RUNTIME_SERVICES *mRt;

/** Appends Text to the kernel options at Options[*Length], within Size characters. **/
static VOID AppendOption(CHAR16 *Options, UINTN Size, UINTN *Length, const CHAR8 *Text) {
  for (; *Text != 0 && *Length + 1 < Size; Text++) {
    Options[(*Length)++] = static_cast<CHAR16>(*Text);
  }
  Options[*Length] = 0;
}

/**
  Starts Linux to run Stage, the operating system's stage after this boot
  (number Boot of the plan); then it resets into the next boot, or after
  the last one reads the table back (Read) or powers off. Returns only when
  Linux did not start.
**/
static VOID RunOsStage(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, OS_STAGE Stage,
                       UINT32 Boot, BOOLEAN Last, BOOLEAN Read) {
  CHAR16 Options[160];
  UINTN  Length = 0;
  // The boot's number in decimal: the plan has at most RUN_PLAN_MAX boots.
  static_assert(RUN_PLAN_MAX < 100, "two digits for the boot's number");
  CHAR8 Number[3] = {};
  UINTN Digits    = 0;
  if (Boot >= 10) {
    Number[Digits++] = static_cast<CHAR8>('0' + Boot / 10);
  }
  Number[Digits] = static_cast<CHAR8>('0' + Boot % 10);
  // The kernel options that tell the Linux reader's init what to do
  // (bench/tables/OsStages.def): run the stage, then go on into the next boot,
  // read the table back, or power off; the boot, which the signed writes'
  // time stamps rise with; and leave Linux no store reserve of its own.
  const CHAR8 *Then    = !Last ? "reboot" : Read ? "read" : "off";
  const CHAR8 *Parts[] = {STAGE_KERNEL_OPTION, "=", OsStageName(Stage), " ", AFTER_KERNEL_OPTION,
                          "=", Then, " ", BOOT_KERNEL_OPTION, "=", Number, " ",
                          FULL_STORE_KERNEL_OPTION};
  for (const CHAR8 *Part : Parts) {
    AppendOption(Options, sizeof(Options) / sizeof(CHAR16), &Length, Part);
  }
  (void)StartLinux(ImageHandle, SystemTable, Options);
}

/** Reports where the driver came from and what became of it and its calls. **/
static VOID ReportDriver(UINT32 Boot, const DRIVER_WATCH &Driver) {
  ReportLine(Boot, ReportKey::found, Driver.Found);
  ReportGuidLine(Boot, ReportKey::fv, Driver.FvName);
  ReportGuidLine(Boot, ReportKey::file, Driver.FileName);
  ReportHexLine(Boot, ReportKey::base, Driver.ImageBase);
  ReportLine(Boot, ReportKey::resident, Driver.Found && !Driver.Unloaded);
  ReportLine(Boot, ReportKey::calls, Driver.Calls);
  ReportTextLine(Boot, ReportKey::call_letters, Driver.CallLetters);
  ReportLine(Boot, ReportKey::calls_after_unload, Driver.CallsAfterUnload);
  ReportLine(Boot, ReportKey::injected, Driver.Injected);
  const CHAR8 Letter[2] = {Driver.InjectedLetter, 0};
  ReportTextLine(Boot, ReportKey::injected_letter, Letter);
  ReportLine(Boot, ReportKey::injected_join, Driver.InjectedJoin);
  ReportTextLine(Boot, ReportKey::failed_letters,
                 Driver.FailedLetters[0] != 0 ? Driver.FailedLetters : "-");
}

/**
  Reports, as a failure of the run, the first fault or cut item of this boot
  that its run could not apply: one that failed no call, a cut never reached,
  one naming a call that never fails or that another item fails.
**/
static VOID ReportUnappliedItem(DRIVER_WATCH *Driver) {
  if (!EndBootRun(&Driver->Items)) {
    CHAR8 Word[48];
    (void)FormatCallItemRefusal(Driver->Items.Refusal, Word, sizeof(Word));
    ReportTextLine(0, ReportKey::failure, Word);
  }
}

/** Reports the standing of the stand-in's observations and the variables. **/
static VOID ReportBoot(EFI_SYSTEM_TABLE *SystemTable, UINT32 Boot,
                       const FEATURESYNC_RUN_PROTOCOL &Run) {
  ReportDriver(Boot, Run.Driver);
  ReportLine(Boot, ReportKey::wrote_setup, Run.StartupWroteSetup);
  ReportLine(Boot, ReportKey::recorded, Run.Recorded);
  ReportLine(Boot, ReportKey::state_seen, Run.StateSeenByMember);
  ReportLine(Boot, ReportKey::ready_to_boot, Run.ReadyToBootSignals);
  ReportLine(Boot, ReportKey::unlocks, Run.Unlocks);
  ReportLine(Boot, ReportKey::locks, Run.Locks);
  ReportLine(Boot, ReportKey::unlocks_held, Run.UnlocksHeld);
  ReportLine(Boot, ReportKey::locks_held, Run.LocksHeld);
  ReportLine(Boot, ReportKey::ranges_ok, Run.RangesOk);
  ReportLine(Boot, ReportKey::region_before, Run.RegionBeforeReadyToBoot);
  ReportLine(Boot, ReportKey::region_after, PamBiosRegionState());
  ReportHexLine(Boot, ReportKey::shadow_status, Run.ShadowStatus);
  ReportLine(Boot, ReportKey::cap_before, Run.CapabilityBefore);
  ReportLine(Boot, ReportKey::statebit_before, Run.StateBitBefore);

  ReportVariables(SystemTable, Boot, VARIABLES_AT_END);
  INT32 Capability = -1, StateBit = -1;
  (void)ReadFeatureBits(SystemTable, &Capability, &StateBit);
  ReportLine(Boot, ReportKey::cap_after, Capability);
  ReportLine(Boot, ReportKey::statebit_after, StateBit);
  const SMBIOS_TABLE_ENTRY_POINT *EntryPoint = FindPublishedSmbios(SystemTable);
  ReportHexLine(Boot, ReportKey::smbios_table,
                EntryPoint != nullptr ? EntryPoint->TableAddress : 0);
  ReportHexLine(Boot, ReportKey::table_before, Run.TableDigestBefore);
  ReportHexLine(Boot, ReportKey::table_after, ReadTableDigest(mBs, EntryPoint));
  // The 3.x table, which the operating system reads through the configuration table.
  INT32 Capability3 = -1, StateBit3 = -1;
  ReadFeatureBits3(SystemTable, &Capability3, &StateBit3);
  REFERENCE_SMBIOS3_TABLE Table3{};
  ReportLine(Boot, ReportKey::cap3_before, Run.Capability3Before);
  ReportLine(Boot, ReportKey::statebit3_before, Run.StateBit3Before);
  ReportLine(Boot, ReportKey::cap3_after, Capability3);
  ReportLine(Boot, ReportKey::statebit3_after, StateBit3);
  ReportHexLine(Boot, ReportKey::smbios3_table,
                FindPublishedSmbios3(SystemTable, &Table3) ? Table3.Address : 0);
  ReportHexLine(Boot, ReportKey::table3_before, Run.Table3DigestBefore);
  ReportHexLine(Boot, ReportKey::table3_after, ReadTable3Digest(SystemTable));
  ReportLine(Boot, ReportKey::secure_boot,
             ReadByteVariable(mRt, u"SecureBoot", &gEfiGlobalVariableGuid));
}

extern "C" EFI_STATUS EFIAPI ReportEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBs = SystemTable->BootServices;
  mRt = SystemTable->RuntimeServices;

  VOID *Interface = nullptr;
  if (EFI_ERROR(mBs->LocateProtocol(&gFeatureSyncRunProtocolGuid, nullptr, &Interface))) {
    ReportTextLine(0, ReportKey::failure, "standin-missing");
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
  ReportUnappliedItem(&Run->Driver);
  ReportLine(Boot, ReportKey::done, 1);

  const UINT32 Length = Run->Plan.Length;
  const UINT32 Next   = Boot + 1;
  // Traced like the firmware's other writes: a cut inside this one decides
  // whether the machine boots this boot again or the next.
  if (Trace) {
    ReportTextLine(Boot, ReportKey::fwvar, "FeatureSyncRunBoot");
  }
  (void)mRt->SetVariable(RUN_BOOT_VARIABLE_NAME, &gFeatureSyncRunVariableGuid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Next),
                         &Next);
  if (Trace) {
    ReportTextLine(Boot, ReportKey::fwvar_done, "FeatureSyncRunBoot");
  }
  CHAR8         Linux[4];
  const BOOLEAN Read = ReadFwCfgFile(FW_CFG_LINUX, Linux, sizeof(Linux)) > 0;
  // A kernel that boots does not come back; one that does fails the run,
  // which then sees none of the operating system's lines.
  if (Run->Planned.Stage != OS_STAGE::NoStage) {
    RunOsStage(ImageHandle, SystemTable, Run->Planned.Stage, Boot, Boot >= Length, Read);
  }
  if (Boot < Length) {
    mRt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
  if (Read) {
    (void)StartLinux(ImageHandle, SystemTable, nullptr);
  }
  mRt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
