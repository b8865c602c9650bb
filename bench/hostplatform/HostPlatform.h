// SPDX-License-Identifier: BSD-2-Clause-Patent
// The rest of a platform around the driver, on the host model: what the
// platform's other components provide on every boot (the feature-state
// record, the SMBIOS table in the legacy region with its protocols and, on
// a firmware that has one, the 3.x table, a copy of the structures of its
// own in ordinary memory, as EDK II keeps it, in the configuration table; the
// Setup variable, a member of the feature-recorded group, the variable
// driver's policy protocol and, on a firmware that has it, the variable
// policy module) and the inputs a plan has them plant; one boot run end to
// end: start-up, end of DXE, feature-ready, ready-to-boot; and the
// operating system's stage after a boot, its writes made as runtime calls
// (its signed ones with a key of its own) and read back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench/hostmodel/FirmwareModel.h"
#include "bench/hostplatform/VariableSigner.h"
#include "bench/tables/BootReport.h"
#include "bench/tables/Firmwares.h"
#include "bench/tables/RunPlan.h"
#include "platform/FeatureProtocols.h"

namespace HostModel {

class HostPlatform {
 public:
  /** The platform of Firmware (its variable driver's build, its modules) over Model. **/
  explicit HostPlatform(FirmwareModel &Model, const FIRMWARE_FACTS &Firmware = DefaultFirmware());

  /**
    Runs one boot as the platform would for Planned (its letter and inputs),
    with ReadyToBootSignals signals of ready-to-boot (one per boot attempt),
    then resets the machine. Returns what it saw; when it cannot plant an
    input (a 3.x table's, on a firmware without one), the refusal, and the
    boot is not run.
  **/
  Oracle::BOOT_REPORT RunBoot(const PLANNED_BOOT &Planned, unsigned ReadyToBootSignals = 1);
  /** RunBoot for a boot of plan letter Letter with no inputs. **/
  Oracle::BOOT_REPORT RunBoot(PLAN_LETTER Letter, unsigned ReadyToBootSignals = 1) {
    return RunBoot(PLANNED_BOOT{Letter, 0, OS_STAGE::NoStage}, ReadyToBootSignals);
  }

  /**
    Runs the operating system's Stage between two boots: each step's writes
    as the operating system makes them, runtime calls of the variable
    services. Returns what each step came to: ok, refused, dropped, landed.
  **/
  std::vector<std::string> RunOsStage(OS_STAGE Stage);
  /**
    One step of a stage (OsStages.def), as the OS makes it; returns what it
    came to: ok or differs (the firmware took it and the variable read back
    as written, or not), refused, dropped or landed.
  **/
  std::string RunOsStep(const OS_STEP &Step);

  /** Makes every later boot's table the largest one, 65535 bytes, with the signature structure
   * last. **/
  VOID UseLargestTable() { mLargestTable = true; }
  /** Makes every later boot's signature structures carry Strings in their string area. **/
  VOID UseSignatureStrings(std::vector<std::string> Strings) {
    mSignatureStrings = std::move(Strings);
  }

 private:
  // The parts of a boot, in the order RunBoot takes them.
  /** A fresh Setup when there is none, and the plan's inputs planted in the variables. **/
  VOID PlantInputs(const PLANNED_BOOT &Planned);
  /**
    Builds and publishes this boot's SMBIOS tables with the plan's inputs;
    returns the 2.x entry point, or NULL with the refusal in *Report when an
    input cannot be planted.
  **/
  const SMBIOS_TABLE_ENTRY_POINT *PublishTable(const PLANNED_BOOT  &Planned,
                                               Oracle::BOOT_REPORT *Report);
  /** The 3.x table the configuration table gives, as it is now; empty when it gives none. **/
  std::vector<UINT8> PublishedTable3() const;
  /**
    Installs the platform's protocols, dispatches its policy module on a
    firmware that has it, and joins the feature-recorded group with a member
    that notes in Out that it ran and the state byte it read.
  **/
  VOID InstallPlatform(Oracle::BOOT_OUTCOME *Out);
  /** Arms what the plan fails in the driver's start-up: the ready-to-boot join. **/
  VOID ArmStartFaults(const PLANNED_BOOT &Planned);
  /** Arms what the plan changes inside the driver's feature-ready run: the record's flip. **/
  VOID ArmFeatureReadyFaults(const PLANNED_BOOT &Planned);
  /** End of DXE; then, unless the plan's boot is never ready, the feature ready. **/
  VOID MakeFeatureReady(const PLANNED_BOOT &Planned);
  /**
    Signals ready-to-boot Signals times; notes in Report the table before
    and after, whether the region was left locked and the driver's UnLock
    and Lock calls in between.
  **/
  VOID ReachReadyToBoot(const SMBIOS_TABLE_ENTRY_POINT &EntryPoint, unsigned Signals,
                        Oracle::BOOT_REPORT *Report);
  /** Fills in Report the boot's calls and faults, the variables at its end, the summary. **/
  VOID FillReport(Oracle::BOOT_REPORT *Report) const;
  /** How many of the trace's calls from index Mark on Counted takes. **/
  UINTN CallsSince(UINTN Mark, bool (*Counted)(const CALL_RECORD &Call)) const;

  /** FillStore and FreeStore: the operating system's filler variables. **/
  std::string FillStore(const OS_STEP &Step);
  std::string FreeStore(const OS_STEP &Step);

  FirmwareModel           &mModel;
  FIRMWARE_FACTS           mFirmware;
  UINT32                   mOsClock = 0;  // the seconds its signed writes' time stamps carry
  FEATURE_STATE_PROTOCOL   mFeatureState{};
  UINT8                    mFeatureReady = 0;
  bool                     mLargestTable = false;
  std::vector<std::string> mSignatureStrings;
  std::vector<UINT8>            mTable3;  // this boot's 3.x table
  SMBIOS_TABLE_3_0_ENTRY_POINT  mEntryPoint3{};
};

/** A stored variable as a boot report holds it; none for none. **/
std::optional<Oracle::VARIABLE> Reported(const std::optional<STORED_VARIABLE> &Variable);

/** The driver calls that were made to fail in Boot, from the model's trace, in order. **/
std::vector<Oracle::INJECTED_FAULT> InjectedFaults(const FirmwareModel &Model, unsigned Boot);

}  // namespace HostModel
