// The rest of a platform around the driver, on the host model: what the
// platform's other components provide on every boot (the feature-state
// record, the SMBIOS table in the legacy region with its protocols, the
// Setup variable, a member of the feature-recorded group) and the inputs a
// plan has them plant; one boot run end to end: start-up, feature-ready,
// ready-to-boot; and the operating system's stage after a boot, its writes
// made as runtime calls.
#pragma once

#include <string>
#include <vector>

#include "hostmodel/FirmwareModel.h"
#include "oracle/BootReport.h"
#include "oracle/RunPlan.h"
#include "platform/FeatureProtocols.h"

namespace HostModel {

class HostPlatform {
 public:
  explicit HostPlatform(FirmwareModel &Model) : mModel(Model) {}

  /**
    Runs one boot as the platform would for Planned (its letter and inputs),
    with ReadyToBootSignals signals of ready-to-boot (one per boot attempt),
    then resets the machine. Returns what it saw.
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
  /** One step of a stage (OsStages.def), as the OS makes it; returns what it came to. **/
  std::string RunOsStep(const OS_STEP &Step);

  /** Makes every later boot's table the largest one, 65535 bytes, with the signature structure
   * last. **/
  VOID UseLargestTable() { mLargestTable = true; }
  /** Makes every later boot's signature structures carry Strings in their string area. **/
  VOID UseSignatureStrings(std::vector<std::string> Strings) {
    mSignatureStrings = std::move(Strings);
  }

 private:
  FirmwareModel           &mModel;
  FEATURE_STATE_PROTOCOL   mFeatureState{};
  UINT8                    mFeatureReady = 0;
  bool                     mLargestTable = false;
  std::vector<std::string> mSignatureStrings;
};

/** The driver calls that were made to fail in Boot, from the model's trace, in order. **/
std::vector<Oracle::INJECTED_FAULT> InjectedFaults(const FirmwareModel &Model, unsigned Boot);

}  // namespace HostModel
