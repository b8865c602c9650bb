// The rest of a platform around the driver, on the host model: what the
// platform's other components provide on every boot (the feature-state
// record, the SMBIOS table in the legacy region with its protocols, the
// Setup variable, a member of the feature-recorded group), and one boot run
// end to end: start-up, feature-ready, ready-to-boot.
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
    Runs one boot as the platform would on plan letter Letter, with
    ReadyToBootSignals signals of ready-to-boot (one per boot attempt), then
    resets the machine. Returns what it saw.
  **/
  Oracle::BOOT_REPORT RunBoot(PLAN_LETTER Letter, unsigned ReadyToBootSignals = 1);

  /** Makes every later boot's table the largest one, 65535 bytes, with the signature structure
   * last. **/
  VOID UseLargestTable() { mLargestTable = true; }

 private:
  FirmwareModel         &mModel;
  FEATURE_STATE_PROTOCOL mFeatureState{};
  UINT8                  mFeatureReady = 0;
  bool                   mLargestTable = false;
};

/** The driver calls that were made to fail in Boot, from the model's trace, in order. **/
std::vector<Oracle::INJECTED_FAULT> InjectedFaults(const FirmwareModel &Model, unsigned Boot);

}  // namespace HostModel
