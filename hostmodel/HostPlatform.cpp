// One boot of the host platform.
#include "hostmodel/HostPlatform.h"

#include "hostmodel/SmbiosBuilder.h"
#include "platform/FeatureSyncRecords.h"
#include "platform/UefiEventGroups.h"
#include "tests/ReferenceScan.h"

namespace HostModel {

namespace {

constexpr UINT32 SETUP_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
const std::u16string      kSetupName = SETUP_VARIABLE_NAME;
const std::u16string      kStateName = FEATURE_STATE_VARIABLE_NAME;
constexpr const EFI_GUID &kSetupGuid = gSetupVariableGuid;
constexpr const EFI_GUID &kStateGuid = gFeatureStateVariableGuid;

// The table starts the legacy region; the entry point sits at its end, clear
// of even the largest table.
constexpr UINT32 TABLE_ADDRESS       = 0xE0000;
constexpr UINT32 ENTRY_POINT_ADDRESS = 0xFFFC0;

// A missing variable and one whose data is not exactly one byte both give nullopt, so callers
// cannot tell the two apart from this result.
std::optional<UINT8> OneByte(const std::optional<VARIABLE> &Variable) {
  if (!Variable || Variable->Data.size() != 1) {
    return std::nullopt;
  }
  return Variable->Data[0];
}

/** The capability and state bits of the table's first signature structure, both false without one.
 * **/
VOID FeatureBits(const std::vector<UINT8> &Table, bool *Capability, bool *StateBit) {
  // A negative scan result means no signature was found. The && then keeps the bit readers from
  // being called with a negative offset.
  const INT32 Signature = ReferenceScan(Table.data(), Table.size());
  *Capability           = Signature >= 0 && ReferenceCapabilityBit(Table.data(), Signature) != 0;
  *StateBit             = Signature >= 0 && ReferenceStateBit(Table.data(), Signature) != 0;
}

// Absence becomes -1, which no UINT8 can hold, so it stays distinct from a stored 0.
int Byte(const std::optional<UINT8> &Value) {
  return Value ? *Value : -1;
}

}  // namespace

BOOT_REPORT HostPlatform::RunBoot(FeatureReadiness Readiness, unsigned ReadyToBootSignals) {
  BOOT_REPORT Report;
  Report.Boot              = mModel.Boot();
  // This is a reference to the model's own store, not a copy, so the later lookups see what the
  // driver wrote during this boot.
  VariableStore &Variables = mModel.Variables();

  // The record is created only when absent, so a Setup variable left by an earlier boot or put
  // there by a test is kept as it stands.
  if (!Variables.Find(kSetupName, kSetupGuid)) {
    // The platform's Setup record when it first creates it: the feature off
    // and the state-dependent option set.
    std::vector<UINT8> Setup(SETUP_RECORD_SIZE, 0);
    Setup[SETUP_STATE_OPTION_OFFSET] = 1;
    Variables.Put(kSetupName, kSetupGuid, SETUP_ATTRIBUTES, std::move(Setup));
  }
  // The firmware builds the SMBIOS table afresh each boot, capability bit set.
  SmbiosBuilder Builder;
  Builder.Structure(0, {0x01, 0x02, 0x00, 0xF0, 0x03, 0x00}, {"Vendor", "1.0"});
  if (mLargestTable) {
    Builder.FillTo(0xFFFF);
  }
  Builder.SignatureStructure(0x5A5A0000 | CAPABILITY_BIT | 0x11, 0x41).End();
  SMBIOS_TABLE_ENTRY_POINT *EntryPoint =
      Builder.Write(mModel.Region(), TABLE_ADDRESS, ENTRY_POINT_ADDRESS);
  // The table and these protocols are in place before StartDriver, so the entry point can already
  // find them.
  mModel.PublishSmbios(EntryPoint);
  mModel.InstallProtocol(gEfiLegacyRegion2ProtocolGuid, mModel.Region().Protocol());
  mModel.InstallProtocol(gFeatureStateProtocolGuid, &mFeatureState);
  // The callback holds a reference to the local Report, so it must not run after RunBoot returns.
  // If the group is signalled more than once, the last value seen stays.
  mModel.JoinGroup(gFeatureStateRecordedGroupGuid, TPL_CALLBACK, [&Report, &Variables] {
    Report.Recorded          = true;
    Report.StateSeenByMember = OneByte(Variables.Find(kStateName, kStateGuid));
  });

  Report.SetupAtStart = Variables.Find(kSetupName, kSetupGuid);
  Report.StateAtStart = OneByte(Variables.Find(kStateName, kStateGuid));
  // The trace is not cleared here and may hold earlier calls, so the startup loop begins at this
  // index.
  const UINTN Mark    = mModel.Trace().size();
  if (Readiness == FeatureReadiness::Failing) {
    // The join is picked by its group, wherever it comes among the driver's calls.
    mModel.FailCallWhere(
        [](const CALL_RECORD &Call) {
          return Call.Which == Service::CreateEventEx &&
                 CompareGuid(Call.Guid, gEfiEventReadyToBootGuid);
        },
        1, EFI_OUT_OF_RESOURCES);
  }
  Report.EntryStatus = mModel.StartDriver();
  Report.Resident    = mModel.DriverLoaded();
  for (UINTN Index = Mark; Index < mModel.Trace().size(); Index++) {
    const CALL_RECORD &Call = mModel.Trace()[Index];
    // A call counts by its service and variable name alone; its status is not looked at.
    Report.StartupWroteSetup |=
        Call.Which == Service::SetVariable && Call.VariableName == kSetupName;
  }

  // Absent leaves the ready protocol uninstalled. Off gives state 0, and the other values, Failing
  // included, give 1. The state is set before the install because notifies on the ready protocol
  // may run inside that call and read it.
  if (Readiness != FeatureReadiness::Absent) {
    mFeatureState.FeatureState = Readiness == FeatureReadiness::Off ? 0 : 1;
    mModel.InstallProtocol(gFeatureReadyProtocolGuid, &mFeatureReady);
  }

  const UINT8 *Table = mModel.Region().At(EntryPoint->TableAddress);
  // The bytes are copied because the driver may change the region in place and the reboot zeroes
  // it. Anything changed during startup or the ready notify is already in this copy.
  Report.TableBefore.assign(Table, Table + EntryPoint->TableLength);
  FeatureBits(Report.TableBefore, &Report.CapabilityBefore, &Report.StateBitBefore);
  // A second mark limits the lock and unlock counts to calls made while ReadyToBoot is signalled.
  const UINTN RegionMark = mModel.Trace().size();
  for (unsigned Signal = 0; Signal < ReadyToBootSignals; Signal++) {
    mModel.SignalReadyToBoot();
  }
  Report.ReadyToBootSignals = ReadyToBootSignals;
  Report.TableAfter.assign(Table, Table + EntryPoint->TableLength);
  FeatureBits(Report.TableAfter, &Report.CapabilityAfter, &Report.StateBitAfter);
  // This must be read before Reboot, which locks the region itself.
  Report.RegionLockedAtEnd = mModel.Region().Locked();
  for (UINTN Index = RegionMark; Index < mModel.Trace().size(); Index++) {
    Report.Unlocks += mModel.Trace()[Index].Which == Service::LegacyRegionUnLock;
    Report.Locks += mModel.Trace()[Index].Which == Service::LegacyRegionLock;
  }
  for (const CALL_RECORD &Call : mModel.Trace()) {
    // The trace can span several boots, so records are matched by boot number. Unlike the marked
    // loops, this one covers the whole boot.
    if (Call.Boot == Report.Boot) {
      Report.Calls[Call.Which]++;
    }
  }

  Report.StateVariableAtEnd = Variables.Find(kStateName, kStateGuid);
  Report.SetupAtEnd         = Variables.Find(kSetupName, kSetupGuid);
  Report.StateAtEnd         = OneByte(Report.StateVariableAtEnd);
  // The one size check guards both reads, which holds only while the enable offset is not above
  // the option offset. A missing or short record leaves both fields untouched.
  if (const auto Setup = Variables.Find(kSetupName, kSetupGuid);
      Setup && Setup->Data.size() > SETUP_STATE_OPTION_OFFSET) {
    Report.SetupEnable = Setup->Data[SETUP_FEATURE_ENABLE_OFFSET];
    Report.SetupOption = Setup->Data[SETUP_STATE_OPTION_OFFSET];
  }
  // Rebooting comes last because it resets the region and moves the model to the next boot;
  // everything in the report has to be gathered by then.
  mModel.Reboot();
  return Report;
}

BOOT_OUTCOME OutcomeOf(const BOOT_REPORT &Report) {
  BOOT_OUTCOME Outcome;
  Outcome.Resident       = Report.Resident;
  Outcome.StateStart     = Byte(Report.StateAtStart);
  Outcome.WroteSetup     = Report.StartupWroteSetup;
  Outcome.Recorded       = Report.Recorded;
  // Here -1 means either that the group member never ran or that it found no one-byte state;
  // Recorded tells the two apart.
  Outcome.StateSeen      = Report.Recorded ? Byte(Report.StateSeenByMember) : -1;
  Outcome.ReadyToBoot    = static_cast<int>(Report.ReadyToBootSignals);
  Outcome.Unlocks        = static_cast<int>(Report.Unlocks);
  Outcome.Locks          = static_cast<int>(Report.Locks);
  Outcome.CapBefore      = Report.CapabilityBefore;
  Outcome.CapAfter       = Report.CapabilityAfter;
  Outcome.StateBitBefore = Report.StateBitBefore;
  Outcome.StateBitAfter  = Report.StateBitAfter;
  Outcome.StateEnd       = Byte(Report.StateAtEnd);
  Outcome.Setup123       = Report.SetupEnable;
  Outcome.Setup124       = Report.SetupOption;
  // The per-service counts are added into one total, so counts of 3 and 2 give 5.
  for (const auto &[Which, Count] : Report.Calls) {
    Outcome.Calls += static_cast<int>(Count);
  }
  return Outcome;
}

}  // namespace HostModel
