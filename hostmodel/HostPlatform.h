// The rest of a platform around the driver, on the host model: what the
// platform's other components provide on every boot (the feature-state
// record, the SMBIOS table in the legacy region with its protocols, the
// Setup variable, a member of the feature-recorded group), and one boot run
// end to end: start-up, feature-ready, ready-to-boot.
#pragma once

#include <optional>
#include <string>

#include "hostmodel/BootRules.h"
#include "hostmodel/FirmwareModel.h"
#include "platform/FeatureProtocols.h"

namespace HostModel {

// What the platform does about the feature on one boot.
enum class FeatureReadiness : char {
  On      = '1',  // installs FEATURE_READY_PROTOCOL with the feature on
  Off     = '0',  // installs it with the feature off
  Absent  = '-',  // never installs it
  Failing = 'x',  // the driver cannot join ready-to-boot; the feature is then made ready, on
};

struct BOOT_REPORT {
  unsigned             Boot        = 0;
  EFI_STATUS           EntryStatus = EFI_SUCCESS;
  bool                 Resident    = false;  // the driver stayed loaded after its entry point
  std::optional<UINT8> StateAtStart;         // the state variable as start-up found it
  std::optional<UINT8> StateAtEnd;
  bool                 StartupWroteSetup = false;
  int                  SetupEnable       = -1;  // Setup bytes 123 and 124 at the end of the boot
  int                  SetupOption       = -1;
  bool                 Recorded          = false;  // the feature-recorded group was signalled
  std::optional<UINT8> StateSeenByMember;
  unsigned             ReadyToBootSignals = 0;
  // The bits of the table's first signature structure around ready-to-boot.
  bool        CapabilityBefore = false, CapabilityAfter = false;
  bool        StateBitBefore = false, StateBitAfter = false;
  unsigned    Unlocks = 0, Locks = 0;
  CALL_COUNTS Calls;  // the driver's firmware calls in this boot, by service
  // The raw material behind the summary, for invariant checks.
  std::optional<VARIABLE> SetupAtStart, SetupAtEnd, StateVariableAtEnd;
  std::vector<UINT8>      TableBefore, TableAfter;  // the structure table around ready-to-boot
  bool                    RegionLockedAtEnd = true;
};

class HostPlatform {
 public:
  explicit HostPlatform(FirmwareModel &Model) : mModel(Model) {}

  /**
    Runs one boot as the platform would, with ReadyToBootSignals signals of
    ready-to-boot (one per boot attempt), then resets the machine. Returns
    what it saw.
  **/
  BOOT_REPORT RunBoot(FeatureReadiness Readiness, unsigned ReadyToBootSignals = 1);

  /** Makes every later boot's table the largest one, 65535 bytes, with the signature structure
   * last. **/
  VOID UseLargestTable() { mLargestTable = true; }

 private:
  FirmwareModel         &mModel;
  FEATURE_STATE_PROTOCOL mFeatureState{};
  UINT8                  mFeatureReady = 0;
  bool                   mLargestTable = false;
};

/** The report's summary, field for field as BootRules words what a boot must show. **/
BOOT_OUTCOME OutcomeOf(const BOOT_REPORT &Report);

}  // namespace HostModel
