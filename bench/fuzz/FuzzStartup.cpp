// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fuzzes start-up and the feature-ready callback over arbitrary Setup and
// state variable contents, sizes and attributes, an arbitrary feature-state
// byte, and an optional failed firmware call. Checks the boot invariants
// (Setup keeps its length, attributes and every byte but its two options;
// the state variable is left alone or holds one byte of 0 or 1 with
// attributes 3, or is gone when it was not the driver's); that every write
// the driver makes has the shape of a state write, the delete of a state
// variable with other attributes, or a Setup write-back; and that the
// outcome is exactly what the rules' model (bench/rules/BootRules.h) makes of the
// same variables and the same failed call: the entry status, ClearCapability,
// Setup and the state variable as they end, and the driver's calls in order.
//
// Input: [flags][setup attributes][state attributes][setup size lo][setup size hi]
//        [state size][feature byte][fault][setup bytes...][state bytes...]
#include <vector>

#include "bench/hostplatform/HostPlatform.h"
#include "bench/rules/BootInvariants.h"
#include "bench/rules/BootRules.h"
#include "core/FeatureSyncDxe.h"
#include "platform/FeatureProtocols.h"

using namespace HostModel;

namespace {

// Attribute sets a variable can really have: boot-service access, runtime
// access only together with it, and the time-based authenticated-write
// attribute the operating system can create a variable with.
constexpr UINT32 kAttributes[] = {2, 3, 6, 7, 0x23, 0x27};
constexpr UINT32 kAttributeSets = sizeof(kAttributes) / sizeof(kAttributes[0]);

FirmwareModel &Model() {
  static FirmwareModel *Live = new FirmwareModel(DriverEntry);
  return *Live;
}

/**
  What the rules make of start-up over SetupBefore and StateBefore, the
  feature-ready installs after it with FeatureByte in the record, and the
  call the model failed (named by its place in the boot) failing too;
  compared with what the driver did.
**/
VOID CheckByTheRules(const std::optional<Oracle::VARIABLE> &SetupBefore,
                     const std::optional<Oracle::VARIABLE> &StateBefore, UINT8 FeatureByte,
                     int Installs, EFI_STATUS Entry, std::vector<std::string> *Problems) {
  FirmwareModel         &Firmware = Model();
  std::string            Letters;
  std::vector<CALL_ITEM> Failed;
  for (const CALL_RECORD &Call : Firmware.Trace()) {
    Letters += DriverCallLetter(Call.Which);
    if (Call.Injected) {
      Failed.push_back({1, static_cast<UINT32>(Letters.size()), 0});
    }
  }
  Oracle::MACHINE_STATE Machine{SetupBefore, StateBefore, {}, {}};
  Oracle::RULE_CALLS    Calls(1, Failed, nullptr);
  const Oracle::STARTUP Started = Oracle::StartUpRule(&Machine, &Calls);
  for (int Install = 0; Started.Resident && Started.Armed && Install < Installs; Install++) {
    (void)Oracle::FeatureReadyRule(&Machine, &Calls, FeatureByte, FeatureByte);
  }
  if (Entry != (Started.Resident ? EFI_SUCCESS : Started.EntryStatus)) {
    Problems->push_back("the entry status is not what the start-up rules say");
  }
  if (Started.Allocated && mDriverContext->ClearCapability != Started.ClearCapability) {
    Problems->push_back("ClearCapability is not what the start-up rules say");
  }
  if (Reported(Firmware.Variables().Find(SETUP_VARIABLE_NAME, gSetupVariableGuid)) !=
      Machine.Setup) {
    Problems->push_back("Setup is not what the rules make of it");
  }
  if (Reported(Firmware.Variables().Find(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid)) !=
      Machine.State) {
    Problems->push_back("the state variable is not what the rules make of it");
  }
  if (Letters != Calls.Letters()) {
    Problems->push_back("the driver called " + Letters + ", the rules " + Calls.Letters());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 8) {
    return -1;
  }
  const UINT8        Flags           = Data[0];
  const UINT32       SetupAttributes = kAttributes[Data[1] % kAttributeSets];
  const UINT32       StateAttributes = kAttributes[Data[2] % kAttributeSets];
  const size_t       SetupSize       = static_cast<size_t>(Data[3] | Data[4] << 8) % 2048;
  const size_t       StateSize       = Data[5] % 5;
  const UINT8        FeatureByte     = Data[6];
  const UINT8        Fault           = Data[7];
  std::vector<UINT8> SetupBytes(SetupSize), StateBytes(StateSize);
  for (size_t Index = 0; Index < SetupSize; Index++) {
    SetupBytes[Index] = 8 + Index < Size ? Data[8 + Index] : static_cast<UINT8>(Index);
  }
  for (size_t Index = 0; Index < StateSize; Index++) {
    const size_t At   = 8 + SetupSize + Index;
    StateBytes[Index] = At < Size ? Data[At] : 1;
  }

  FirmwareModel &Firmware = Model();
  Firmware.Reboot();
  Firmware.ClearFaults();
  Firmware.ClearTrace();
  Firmware.Variables() = VariableStore();
  if ((Flags & 1) != 0 && SetupSize != 0) {
    Firmware.Variables().Put(SETUP_VARIABLE_NAME, gSetupVariableGuid, SetupAttributes, SetupBytes);
  }
  if ((Flags & 2) != 0 && StateSize != 0) {
    Firmware.Variables().Put(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid,
                             StateAttributes, StateBytes);
  }
  const auto SetupBefore =
      Reported(Firmware.Variables().Find(SETUP_VARIABLE_NAME, gSetupVariableGuid));
  const auto StateBefore =
      Reported(Firmware.Variables().Find(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid));
  if (Fault != 0) {
    Firmware.FailNthCall(Fault % 16);
  }

  const EFI_STATUS              Entry = Firmware.StartDriver();
  static FEATURE_STATE_PROTOCOL FeatureState;
  static UINT8                  Ready;
  FeatureState.FeatureState = FeatureByte;
  Firmware.InstallProtocol(gFeatureStateProtocolGuid, &FeatureState);
  const int Installs = 1 + (Flags >> 6);
  for (int Install = 0; Install < Installs; Install++) {
    Firmware.InstallProtocol(gFeatureReadyProtocolGuid, &Ready);
  }

  std::vector<std::string> Problems;
  Oracle::CheckSetup(Oracle::SetupView(SetupBefore),
                     Oracle::SetupView(Reported(
                         Firmware.Variables().Find(SETUP_VARIABLE_NAME, gSetupVariableGuid))),
                     &Problems);
  Oracle::CheckState(Oracle::StateView(StateBefore),
                     Oracle::StateView(Reported(Firmware.Variables().Find(
                         FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid))),
                     &Problems);
  for (const CALL_RECORD &Call : Firmware.Calls(Service::SetVariable)) {
    if (Call.VariableName == FEATURE_STATE_VARIABLE_NAME) {
      const bool Delete = Call.Attributes == 0 && Call.Size == 0;
      if (Delete &&
          (!StateBefore || StateBefore->Attributes == FEATURE_STATE_VARIABLE_ATTRIBUTES)) {
        Problems.push_back("the driver's own state record was deleted");
      } else if (!Delete && (Call.Attributes != 3 || Call.Data.size() != 1 ||
                             Call.Data[0] != (FeatureByte != 0))) {
        Problems.push_back("a malformed state write");
      }
    } else if (Call.VariableName == SETUP_VARIABLE_NAME) {
      if (!SetupBefore || Call.Attributes != SetupBefore->Attributes ||
          Call.Data.size() != SetupBefore->Data.size()) {
        Problems.push_back("a Setup write of another length or attributes");
      }
    } else {
      Problems.push_back("a write of a variable the driver does not own");
    }
  }
  CheckByTheRules(SetupBefore, StateBefore, FeatureByte, Installs, Entry, &Problems);
  if (!Problems.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", Problems.front().c_str());
    std::abort();
  }
  return 0;
}
