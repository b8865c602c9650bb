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

Oracle::BOOT_REPORT HostPlatform::RunBoot(PLAN_LETTER Letter, unsigned ReadyToBootSignals) {
  Oracle::BOOT_REPORT   Report;
  Oracle::BOOT_OUTCOME &Out = Report.Outcome;
  Report.Boot               = mModel.Boot();
  VariableStore &Variables  = mModel.Variables();

  if (!Variables.Find(kSetupName, kSetupGuid)) {
    std::vector<UINT8> Setup(SETUP_RECORD_SIZE);
    FillFreshSetup(Setup.data());
    Variables.Put(kSetupName, kSetupGuid, FRESH_SETUP_ATTRIBUTES, std::move(Setup));
  }
  // The firmware builds the SMBIOS table afresh each boot, capability bit set.
  SmbiosBuilder Builder;
  Builder.Structure(0, {0x01, 0x02, 0x00, 0xF0, 0x03, 0x00}, {"Vendor", "1.0"});
  if (mLargestTable) {
    Builder.FillTo(0xFFFF);
  }
  Builder.SignatureStructure(PLATFORM_CAPABILITY_DWORD, PLATFORM_STATE_BYTE).End();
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
  Out.Setup123      = SetupByte(Report.SetupAtEnd, SETUP_FEATURE_ENABLE_OFFSET);
  Out.Setup124      = SetupByte(Report.SetupAtEnd, SETUP_STATE_OPTION_OFFSET);
  mModel.Reboot();
  return Report;
}

}  // namespace HostModel
