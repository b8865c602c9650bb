// One boot of the host platform.
#include "hostplatform/HostPlatform.h"

#include "hostplatform/SmbiosBuilder.h"
#include "oracle/ReferenceScan.h"
#include "platform/FeatureSyncRecords.h"
#include "platform/UefiEventGroups.h"
#include "testplatform/FreshSetup.h"
#include "testplatform/SignatureStructure.h"

namespace HostModel {

namespace {

const std::u16string      kSetupName = SETUP_VARIABLE_NAME;
const std::u16string      kStateName = FEATURE_STATE_VARIABLE_NAME;
constexpr const EFI_GUID &kSetupGuid = gSetupVariableGuid;
constexpr const EFI_GUID &kStateGuid = gFeatureStateVariableGuid;

// The table starts the legacy region; the entry point sits at its end, clear
// of even the largest table.
constexpr UINT32 TABLE_ADDRESS       = 0xE0000;
constexpr UINT32 ENTRY_POINT_ADDRESS = 0xFFFC0;

}  // namespace

std::vector<Oracle::INJECTED_FAULT> InjectedFaults(const FirmwareModel &Model, unsigned Boot) {
  std::vector<Oracle::INJECTED_FAULT> Faults;
  unsigned                            Position = 0;
  for (const CALL_RECORD &Call : Model.Trace()) {
    if (Call.Boot != Boot) {
      continue;
    }
    Position++;
    if (Call.Injected) {
      Faults.push_back({Call.Which, Call.Status, Position,
                        Call.Which == Service::CreateEventEx &&
                            CompareGuid(Call.Guid, gEfiEventReadyToBootGuid)});
    }
  }
  return Faults;
}

namespace {

/** The platform's writes at the boot's start, boot-service calls of the variable services. **/
VOID PlantVariables(VariableStore &Variables, const PLANNED_BOOT &Planned) {
  const auto WriteState = [&Variables](std::vector<UINT8> Data) {
    (void)Variables.Set(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid,
                        FEATURE_STATE_VARIABLE_ATTRIBUTES, Data.size(), Data.data());
  };
  if (HasInput(Planned, PLATFORM_INPUT::StateTwo)) {
    WriteState({2});
  }
  if (HasInput(Planned, PLATFORM_INPUT::StateTwoBytes)) {
    WriteState({1, 1});
  }
  if (HasInput(Planned, PLATFORM_INPUT::PlantedState)) {
    (void)Variables.Set(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid, 0, 0, nullptr);
    const UINT8 One = 1;
    (void)Variables.Set(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid,
                        PLANTED_STATE_ATTRIBUTES, sizeof(One), &One);
  }
  std::optional<VARIABLE> Setup  = Variables.Find(kSetupName, kSetupGuid);
  const bool              Enable = Setup && Setup->Data.size() > SETUP_FEATURE_ENABLE_OFFSET;
  if (HasInput(Planned, PLATFORM_INPUT::SetupFive) && Enable) {
    Setup->Data[SETUP_FEATURE_ENABLE_OFFSET] = 5;
  }
  if (HasInput(Planned, PLATFORM_INPUT::SetupEnabled) && Enable) {
    Setup->Data[SETUP_FEATURE_ENABLE_OFFSET] = 1;
  }
  if (HasInput(Planned, PLATFORM_INPUT::SetupOptionSet) && Setup &&
      Setup->Data.size() > SETUP_STATE_OPTION_OFFSET) {
    Setup->Data[SETUP_STATE_OPTION_OFFSET] = 1;
  }
  if (HasInput(Planned, PLATFORM_INPUT::SetupShort) && Setup &&
      Setup->Data.size() > SETUP_STATE_OPTION_OFFSET) {
    Setup->Data.resize(SETUP_STATE_OPTION_OFFSET);
  }
  if (Setup) {
    (void)Variables.Set(SETUP_VARIABLE_NAME, &gSetupVariableGuid, Setup->Attributes,
                        Setup->Data.size(), Setup->Data.data());
  }
}

}  // namespace

Oracle::BOOT_REPORT HostPlatform::RunBoot(const PLANNED_BOOT &Planned,
                                          unsigned            ReadyToBootSignals) {
  const PLAN_LETTER     Letter = Planned.Letter;
  Oracle::BOOT_REPORT   Report;
  Oracle::BOOT_OUTCOME &Out = Report.Outcome;
  Report.Boot               = mModel.Boot();
  VariableStore &Variables  = mModel.Variables();

  if (!Variables.Find(kSetupName, kSetupGuid)) {
    std::vector<UINT8> Setup(SETUP_RECORD_SIZE);
    FillFreshSetup(Setup.data());
    Variables.Put(kSetupName, kSetupGuid, FRESH_SETUP_ATTRIBUTES, std::move(Setup));
  }
  PlantVariables(Variables, Planned);
  // The firmware builds the SMBIOS table afresh each boot, capability bit set.
  SmbiosBuilder Builder;
  if (HasInput(Planned, PLATFORM_INPUT::NearStart)) {
    UINT8 Near[NEAR_START_STRUCTURE_SIZE];
    BuildNearStartStructure(Near, 0xC900);
    Builder.Raw({Near, Near + sizeof(Near)});
  }
  if (HasInput(Planned, PLATFORM_INPUT::SignatureWordEnd)) {
    UINT8 WordEnd[WORD_END_STRUCTURES_SIZE];
    BuildWordEndStructures(WordEnd, 0xCA00);
    Builder.Raw({WordEnd, WordEnd + sizeof(WordEnd)});
  }
  Builder.Structure(0, {0x01, 0x02, 0x00, 0xF0, 0x03, 0x00}, {"Vendor", "1.0"});
  if (mLargestTable) {
    Builder.FillTo(0xFFFF);
  }
  Builder.SignatureStructure(PLATFORM_CAPABILITY_DWORD, PLATFORM_STATE_BYTE, nullptr,
                             mSignatureStrings);
  if (HasInput(Planned, PLATFORM_INPUT::TwoSignatures)) {
    Builder.SignatureStructure(PLATFORM_CAPABILITY_DWORD, PLATFORM_STATE_BYTE, nullptr,
                               mSignatureStrings);
  }
  Builder.End();
  int Length = -1;
  if (HasInput(Planned, PLATFORM_INPUT::SignatureAtEnd)) {
    // Cut short after the first signature: its last byte the table's last.
    const INT32 First = ReferenceScan(Builder.Table().data(), Builder.Table().size());
    Length = First < 0 ? -1 : First + static_cast<int>(sizeof(SIGNATURE_STRUCTURE_SIGNATURE));
  }
  SMBIOS_TABLE_ENTRY_POINT *EntryPoint =
      Builder.Write(mModel.Region(), TABLE_ADDRESS, ENTRY_POINT_ADDRESS, Length);
  mModel.PublishSmbios(EntryPoint);
  mModel.InstallProtocol(gEfiLegacyRegion2ProtocolGuid, mModel.Region().Protocol());
  mModel.InstallProtocol(gFeatureStateProtocolGuid, &mFeatureState);
  mModel.JoinGroup(gFeatureStateRecordedGroupGuid, TPL_CALLBACK, [&Out, &Variables] {
    Out.Recorded  = 1;
    Out.StateSeen = Oracle::OneByte(Variables.Find(kStateName, kStateGuid));
  });

  Report.SetupAtStart = Variables.Find(kSetupName, kSetupGuid);
  Report.StateAtStart = Variables.Find(kStateName, kStateGuid);
  const UINTN Mark    = mModel.Trace().size();
  if (Letter == PLAN_LETTER::JoinFails) {
    // The join is picked by its group, wherever it comes among the driver's calls.
    mModel.FailCallWhere(
        [](const CALL_RECORD &Call) {
          return Call.Which == Service::CreateEventEx &&
                 CompareGuid(Call.Guid, gEfiEventReadyToBootGuid);
        },
        1, EFI_OUT_OF_RESOURCES);
  }
  Report.EntryStatus = mModel.StartDriver();
  Out.Resident       = mModel.DriverLoaded();
  for (UINTN Index = Mark; Index < mModel.Trace().size(); Index++) {
    const CALL_RECORD &Call = mModel.Trace()[Index];
    Out.WroteSetup |= Call.Which == Service::SetVariable && Call.VariableName == kSetupName;
  }

  if (HasInput(Planned, PLATFORM_INPUT::FlipInWrite)) {
    // The platform's record changes inside the driver's first state write.
    mModel.DuringCallWhere(
        [](const CALL_RECORD &Call) {
          return Call.Which == Service::SetVariable && Call.VariableName == kStateName;
        },
        1, [this] { mFeatureState.FeatureState = mFeatureState.FeatureState != 0 ? 0 : 1; });
  }
  if (Letter != PLAN_LETTER::NeverReady) {
    mFeatureState.FeatureState = FeatureStateByte(Planned);
    mModel.InstallProtocol(gFeatureReadyProtocolGuid, &mFeatureReady);
  }

  const UINT8 *Table = mModel.Region().At(EntryPoint->TableAddress);
  Report.TableBefore.assign(Table, Table + EntryPoint->TableLength);
  const UINTN RegionMark = mModel.Trace().size();
  for (unsigned Signal = 0; Signal < ReadyToBootSignals; Signal++) {
    mModel.SignalReadyToBoot();
  }
  Out.ReadyToBoot = static_cast<int>(ReadyToBootSignals);
  Report.TableAfter.assign(Table, Table + EntryPoint->TableLength);
  Report.RegionLockedAtEnd = mModel.Region().Locked();
  for (UINTN Index = RegionMark; Index < mModel.Trace().size(); Index++) {
    Out.Unlocks += mModel.Trace()[Index].Which == Service::LegacyRegionUnLock;
    Out.Locks += mModel.Trace()[Index].Which == Service::LegacyRegionLock;
  }
  for (const CALL_RECORD &Call : mModel.Trace()) {
    if (Call.Boot == Report.Boot) {
      Report.Calls[Call.Which]++;
      Report.CallLetters += DriverCallLetter(Call.Which);
      Out.Calls++;
    }
  }
  Report.Faults = InjectedFaults(mModel, Report.Boot);

  Report.StateAtEnd = Variables.Find(kStateName, kStateGuid);
  Report.SetupAtEnd = Variables.Find(kSetupName, kSetupGuid);
  Oracle::SummarizeVariablesAndTable(&Report);
  mModel.Reboot();
  return Report;
}

std::string HostPlatform::RunOsStep(const OS_STEP &Step) {
  VariableStore           &Variables = mModel.Variables();
  LegacyRegion            &Region    = mModel.Region();
  const OS_TARGET_VARIABLE Target    = OsTargetVariable(Step.Target);
  // What the operating system finds of the variable first: one without runtime access it cannot.
  UINT32             Found = 0;
  UINTN              Size  = 0;
  std::vector<UINT8> Data;
  const bool Sees = Target.Name != nullptr && Variables.Get(Target.Name, Target.Guid, &Found, &Size,
                                                            nullptr, true) == EFI_BUFFER_TOO_SMALL;
  UINT32     Attributes = Step.Attributes;
  UINT8      Bytes[16]{};
  UINT32     Address = 0;
  switch (Step.Operation) {
    case OS_OPERATION::Reopen: Region.SetLocked(false); return "ok";
    case OS_OPERATION::Poke:
      if (Region.Locked()) {
        return "dropped";  // the chipset drops the write
      }
      (void)StepAddress(Step.Argument, &Address);
      *Region.At(Address) = 0xFF;
      return "landed";
    case OS_OPERATION::Delete:
      if (!Sees) {
        return "refused";  // nothing the operating system can see to delete
      }
      Attributes = Found;
      break;
    case OS_OPERATION::Write:
    case OS_OPERATION::Append: {
      const INT32 Count = StepHexBytes(Step.Argument, Bytes, sizeof(Bytes));
      Data.assign(Bytes, Bytes + (Count > 0 ? Count : 0));
      if (Step.Operation == OS_OPERATION::Append) {
        Attributes |= EFI_VARIABLE_APPEND_WRITE;
      }
      break;
    }
    case OS_OPERATION::Fill:
    case OS_OPERATION::Keep:
      if (!Sees) {
        return "refused";
      }
      Data.resize(Size);
      (void)Variables.Get(Target.Name, Target.Guid, &Found, &Size, Data.data(), true);
      if (Step.Operation == OS_OPERATION::Fill) {
        (void)StepHexBytes(Step.Argument, Bytes, sizeof(Bytes));
        Data.assign(Data.size(), Bytes[0]);
      } else {
        Data.resize(std::min<size_t>(Data.size(), StepKeptLength(Step)));
      }
      break;
  }
  const EFI_STATUS Status = Variables.Set(Target.Name, Target.Guid, Attributes, Data.size(),
                                          Data.empty() ? nullptr : Data.data(), true);
  return EFI_ERROR(Status) ? "refused" : "ok";
}

std::vector<std::string> HostPlatform::RunOsStage(OS_STAGE Stage) {
  std::vector<std::string> Results;
  for (const OS_STEP &Step : OS_STEPS) {
    if (Step.Stage == Stage) {
      Results.push_back(RunOsStep(Step));
    }
  }
  return Results;
}

}  // namespace HostModel
