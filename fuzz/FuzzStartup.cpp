// Fuzzes start-up and the feature-ready callback over arbitrary Setup and
// state variable contents, sizes and attributes, an arbitrary feature-state
// byte, and an optional failed firmware call. Checks that Setup keeps its
// length, attributes and every byte but 123 and 124; that the state variable
// is left alone or holds one byte of 0 or 1 with attributes 3 (or is gone
// when it was not the driver's: other attributes); that every write the
// driver makes has exactly those shapes (a state write, or the delete of a
// state variable with other attributes); and that the entry status is what
// the start-up rules allow. Without an injected fault the outcome is checked
// exactly: ClearCapability, Setup as it ends (bytes 123 and 124 included),
// how often it was written, and the state variable.
//
// Input: [flags][setup attributes][state attributes][setup size lo][setup size hi]
//        [state size][feature byte][fault][setup bytes...][state bytes...]
#include <vector>

#include "core/FeatureSyncDxe.h"
#include "hostplatform/HostPlatform.h"
#include "oracle/BootInvariants.h"
#include "platform/FeatureProtocols.h"

using namespace HostModel;

namespace {

// Attribute sets a variable can really have: boot-service access, and
// runtime access only together with it.
constexpr UINT32 kAttributes[] = {2, 3, 6, 7};

FirmwareModel &Model() {
  static FirmwareModel *Live = new FirmwareModel(DriverEntry);
  return *Live;
}

/** Whether Setup exists, fits the driver's record whole and holds the byte at Offset. **/
bool Readable(const std::optional<VARIABLE> &Setup, UINTN Offset) {
  return Setup && Setup->Data.size() > Offset && Setup->Data.size() <= SETUP_RECORD_SIZE;
}

/**
  The fault-free outcome, worked out from the rules: start-up takes the
  state variable for a record only when it is one byte with attributes
  NV|BS, forces byte 123 to 1 when both variables read and the state is 1,
  and keeps the capability bit only when byte 123 then is 1; each
  feature-ready records the state (a variable with other attributes is
  deleted and the state written anew) and then resets byte 124 when the
  state is off, writing Setup only when the byte was not already clear.
**/
VOID CheckExactly(const std::optional<VARIABLE> &SetupBefore,
                  const std::optional<VARIABLE> &StateBefore, UINT8 FeatureByte,
                  std::vector<std::string> *Problems) {
  FirmwareModel &Firmware = Model();
  const bool     BothRead = Readable(SetupBefore, SETUP_FEATURE_ENABLE_OFFSET) && StateBefore &&
                        StateBefore->Data.size() == 1 &&
                        StateBefore->Attributes == FEATURE_STATE_VARIABLE_ATTRIBUTES;
  const bool              Forces = BothRead && StateBefore->Data[0] == 1;
  std::optional<VARIABLE> Setup  = SetupBefore;
  if (Forces) {
    Setup->Data[SETUP_FEATURE_ENABLE_OFFSET] = 1;
  }
  const UINT8 Clear = BothRead && Setup->Data[SETUP_FEATURE_ENABLE_OFFSET] == 1 ? 0 : 1;
  if (mDriverContext->ClearCapability != Clear) {
    Problems->push_back("ClearCapability is not what the start-up rules say");
  }

  const bool Resets = FeatureByte == 0 && Readable(SetupBefore, SETUP_STATE_OPTION_OFFSET) &&
                      Setup->Data[SETUP_STATE_OPTION_OFFSET] != 0;
  if (Resets) {
    Setup->Data[SETUP_STATE_OPTION_OFFSET] = 0;
  }
  if (Firmware.Variables().Find(SETUP_VARIABLE_NAME, gSetupVariableGuid) != Setup) {
    Problems->push_back("Setup is not what the rules make of it");
  }
  UINTN SetupWrites = 0;
  for (const CALL_RECORD &Call : Firmware.Calls(Service::SetVariable)) {
    SetupWrites += Call.VariableName == SETUP_VARIABLE_NAME;
  }
  if (SetupWrites != static_cast<UINTN>(Forces) + static_cast<UINTN>(Resets)) {
    Problems->push_back("Setup was written " + std::to_string(SetupWrites) + " times");
  }
  const std::optional<VARIABLE> State =
      VARIABLE{FEATURE_STATE_VARIABLE_ATTRIBUTES, {static_cast<UINT8>(FeatureByte != 0)}};
  if (Firmware.Variables().Find(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid) != State) {
    Problems->push_back("the state variable is not the state recorded");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 8) {
    return -1;
  }
  const UINT8        Flags           = Data[0];
  const UINT32       SetupAttributes = kAttributes[Data[1] % 4];
  const UINT32       StateAttributes = kAttributes[Data[2] % 4];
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
  const auto SetupBefore = Firmware.Variables().Find(SETUP_VARIABLE_NAME, gSetupVariableGuid);
  const auto StateBefore =
      Firmware.Variables().Find(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid);
  if (Fault != 0) {
    Firmware.FailNthCall(Fault % 16);
  }

  const EFI_STATUS              Entry = Firmware.StartDriver();
  static FEATURE_STATE_PROTOCOL FeatureState;
  static UINT8                  Ready;
  FeatureState.FeatureState = FeatureByte;
  Firmware.InstallProtocol(gFeatureStateProtocolGuid, &FeatureState);
  for (int Install = 0; Install < 1 + (Flags >> 6); Install++) {
    Firmware.InstallProtocol(gFeatureReadyProtocolGuid, &Ready);
  }

  std::vector<std::string> Problems;
  if (Entry != Oracle::ExpectedEntryStatus(InjectedFaults(Firmware, Firmware.Boot()))) {
    Problems.push_back("entry status not as the start-up rules say");
  }
  Oracle::CheckSetup(SetupBefore,
                     Firmware.Variables().Find(SETUP_VARIABLE_NAME, gSetupVariableGuid), &Problems);
  Oracle::CheckState(
      StateBefore,
      Firmware.Variables().Find(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid), &Problems);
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
  bool Faulted = false;
  for (const CALL_RECORD &Call : Firmware.Trace()) {
    Faulted |= Call.Injected;
  }
  if (!Faulted) {
    CheckExactly(SetupBefore, StateBefore, FeatureByte, &Problems);
  }
  if (!Problems.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", Problems.front().c_str());
    std::abort();
  }
  return 0;
}
