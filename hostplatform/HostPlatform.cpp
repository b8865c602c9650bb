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

/** A variable's one byte, -1 when it is absent or not one byte long. **/
int OneByte(const std::optional<VARIABLE> &Variable) {
  return Variable && Variable->Data.size() == 1 ? Variable->Data[0] : -1;
}

/** Setup byte Offset, -1 when Setup does not reach it. **/
int SetupByte(const std::optional<VARIABLE> &Setup, UINTN Offset) {
  return Setup && Setup->Data.size() > Offset ? Setup->Data[Offset] : -1;
}

/**
  The capability and state bits (0 or 1) of the table's first signature structure, 0 without one.
**/
VOID FeatureBits(const std::vector<UINT8> &Table, int *Capability, int *StateBit) {
  const INT32 Signature = ReferenceScan(Table.data(), Table.size());
  *Capability           = Signature >= 0 ? ReferenceCapabilityBit(Table.data(), Signature) : 0;
  *StateBit             = Signature >= 0 ? ReferenceStateBit(Table.data(), Signature) : 0;
}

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
  std::optional<VARIABLE> Setup = Variables.Find(kSetupName, kSetupGuid);
  if (HasInput(Planned, PLATFORM_INPUT::SetupFive) && Setup &&
      Setup->Data.size() > SETUP_FEATURE_ENABLE_OFFSET) {
    Setup->Data[SETUP_FEATURE_ENABLE_OFFSET] = 5;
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
  Builder.Structure(0, {0x01, 0x02, 0x00, 0xF0, 0x03, 0x00}, {"Vendor", "1.0"});
  if (mLargestTable) {
    Builder.FillTo(0xFFFF);
  }
  Builder.SignatureStructure(PLATFORM_CAPABILITY_DWORD, PLATFORM_STATE_BYTE);
  if (HasInput(Planned, PLATFORM_INPUT::TwoSignatures)) {
    Builder.SignatureStructure(PLATFORM_CAPABILITY_DWORD, PLATFORM_STATE_BYTE);
  }
  Builder.End();
  SMBIOS_TABLE_ENTRY_POINT *EntryPoint =
      Builder.Write(mModel.Region(), TABLE_ADDRESS, ENTRY_POINT_ADDRESS);
  mModel.PublishSmbios(EntryPoint);
  mModel.InstallProtocol(gEfiLegacyRegion2ProtocolGuid, mModel.Region().Protocol());
  mModel.InstallProtocol(gFeatureStateProtocolGuid, &mFeatureState);
  mModel.JoinGroup(gFeatureStateRecordedGroupGuid, TPL_CALLBACK, [&Out, &Variables] {
    Out.Recorded  = 1;
    Out.StateSeen = OneByte(Variables.Find(kStateName, kStateGuid));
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
    mFeatureState.FeatureState = Letter == PLAN_LETTER::FeatureOff ? 0 : 1;
    mModel.InstallProtocol(gFeatureReadyProtocolGuid, &mFeatureReady);
  }

  const UINT8 *Table = mModel.Region().At(EntryPoint->TableAddress);
  Report.TableBefore.assign(Table, Table + EntryPoint->TableLength);
  FeatureBits(Report.TableBefore, &Out.CapBefore, &Out.StateBitBefore);
  const UINTN RegionMark = mModel.Trace().size();
  for (unsigned Signal = 0; Signal < ReadyToBootSignals; Signal++) {
    mModel.SignalReadyToBoot();
  }
  Out.ReadyToBoot = static_cast<int>(ReadyToBootSignals);
  Report.TableAfter.assign(Table, Table + EntryPoint->TableLength);
  FeatureBits(Report.TableAfter, &Out.CapAfter, &Out.StateBitAfter);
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
  Out.StateStart    = OneByte(Report.StateAtStart);
  Out.StateEnd      = OneByte(Report.StateAtEnd);
  Out.StateStartAttributes =
      Report.StateAtStart ? static_cast<int>(Report.StateAtStart->Attributes) : 0;
  Out.StateEndAttributes = Report.StateAtEnd ? static_cast<int>(Report.StateAtEnd->Attributes) : 0;
  Out.Setup123           = SetupByte(Report.SetupAtEnd, SETUP_FEATURE_ENABLE_OFFSET);
  Out.Setup124           = SetupByte(Report.SetupAtEnd, SETUP_STATE_OPTION_OFFSET);
  mModel.Reboot();
  return Report;
}

namespace {

/** The bytes of a hex argument of OsStages.def ("0101"). **/
std::vector<UINT8> HexBytes(const std::string &Text) {
  std::vector<UINT8> Bytes;
  for (size_t At = 0; At + 1 < Text.size(); At += 2) {
    Bytes.push_back(static_cast<UINT8>(std::stoul(Text.substr(At, 2), nullptr, 16)));
  }
  return Bytes;
}

}  // namespace

std::vector<std::string> HostPlatform::RunOsStage(OS_STAGE Stage) {
  VariableStore           &Variables = mModel.Variables();
  std::vector<std::string> Results;
  // One step: the runtime calls the operating system makes for it.
  const auto Step = [&](const std::string &Operation, const std::string &Target, UINT32 Attributes,
                        const std::string &Argument) {
    if (Target == "Shadow") {
      LegacyRegion &Region = mModel.Region();
      if (Operation == "Reopen") {
        Region.SetLocked(false);
        return std::string("ok");
      }
      if (Region.Locked()) {
        return std::string("dropped");  // the chipset drops the write
      }
      *Region.At(static_cast<UINT32>(std::stoul(Argument, nullptr, 16))) = 0xFF;
      return std::string("landed");
    }
    const CHAR16      *Name = Target == "State" ? FEATURE_STATE_VARIABLE_NAME : SETUP_VARIABLE_NAME;
    const EFI_GUID    *Guid = Target == "State" ? &gFeatureStateVariableGuid : &gSetupVariableGuid;
    std::vector<UINT8> Data;
    if (Operation == "Fill" || Operation == "Keep") {
      // The operating system reads the variable first; one without runtime access it cannot.
      UINT32 Found = 0;
      UINTN  Size  = 0;
      if (Variables.Get(Name, Guid, &Found, &Size, nullptr, true) != EFI_BUFFER_TOO_SMALL) {
        return std::string("refused");
      }
      Data.resize(Size);
      (void)Variables.Get(Name, Guid, &Found, &Size, Data.data(), true);
      if (Operation == "Fill") {
        Data.assign(Data.size(), HexBytes(Argument).at(0));
      } else {
        Data.resize(std::min<size_t>(Data.size(), std::stoul(Argument)));
      }
    } else if (Operation != "Delete") {
      Data = HexBytes(Argument);
    }
    if (Operation == "Delete") {
      UINT32 Found = 0;
      UINTN  Size  = 0;
      if (Variables.Get(Name, Guid, &Found, &Size, nullptr, true) != EFI_BUFFER_TOO_SMALL) {
        return std::string("refused");  // nothing the operating system can see to delete
      }
      Attributes = Found;
    }
    const UINT32 Written =
        Operation == "Append" ? Attributes | EFI_VARIABLE_APPEND_WRITE : Attributes;
    const EFI_STATUS Status =
        Variables.Set(Name, Guid, Written, Data.size(), Data.empty() ? nullptr : Data.data(), true);
    return std::string(EFI_ERROR(Status) ? "refused" : "ok");
  };
#define OS_STAGE(Name, Kind, Meaning)
#define OS_TARGET(Target, Name, Guid)
#define STAGE_OPTION(Option, Name)
#define OS_STEP(StageKind, Operation, Target, Attributes, Argument)     \
  if (Stage == OS_STAGE::StageKind) {                                   \
    Results.push_back(Step(#Operation, #Target, Attributes, Argument)); \
  }
#include "oracle/OsStages.def"
#undef OS_STAGE
#undef OS_STEP
#undef OS_TARGET
#undef STAGE_OPTION
  return Results;
}

}  // namespace HostModel
