// One boot of the host platform.
#include "hostmodel/HostPlatform.h"

#include <cstdio>
#include <cstring>

#include "core/FeatureSyncDxe.h"
#include "hostmodel/SmbiosBuilder.h"

namespace HostModel {

namespace {

constexpr UINT32 SETUP_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
const std::u16string      kSetupName = SETUP_VARIABLE_NAME;
const std::u16string      kStateName = FEATURE_STATE_VARIABLE_NAME;
constexpr const EFI_GUID &kSetupGuid = gSetupVariableGuid;
constexpr const EFI_GUID &kStateGuid = gFeatureStateVariableGuid;

constexpr UINT32 CAPABILITY_BIT = 0x2000;
// The table starts the legacy region; the entry point sits at its end, clear
// of even the largest table.
constexpr UINT32 TABLE_ADDRESS       = 0xE0000;
constexpr UINT32 ENTRY_POINT_ADDRESS = 0xFFFC0;
constexpr UINT8  STATE_BIT           = 0x20;

std::optional<UINT8> OneByte(const std::optional<VARIABLE> &Variable) {
  if (!Variable || Variable->Data.size() != 1) {
    return std::nullopt;
  }
  return Variable->Data[0];
}

UINT32 Capability(const UINT8 *Structure) {
  UINT32 Value;
  std::memcpy(&Value, Structure + SmbiosBuilder::CAPABILITY_OFFSET, sizeof(Value));
  return Value;
}

std::string Byte(const std::optional<UINT8> &Value) {
  return Value ? std::to_string(*Value) : std::string("absent");
}

}  // namespace

UINT8 *HostPlatform::SignatureStructure() const {
  return mModel.Region().At(TABLE_ADDRESS + mSignatureAt - SmbiosBuilder::SIGNATURE_OFFSET);
}

BOOT_REPORT HostPlatform::RunBoot(FeatureReadiness Readiness, unsigned ReadyToBootSignals) {
  BOOT_REPORT Report;
  Report.Boot              = mModel.Boot();
  VariableStore &Variables = mModel.Variables();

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
  Builder.SignatureStructure(0x5A5A0000 | CAPABILITY_BIT | 0x11, 0x41, &mSignatureAt).End();
  SMBIOS_TABLE_ENTRY_POINT *EntryPoint =
      Builder.Write(mModel.Region(), TABLE_ADDRESS, ENTRY_POINT_ADDRESS);
  mModel.PublishSmbios(EntryPoint);
  mModel.InstallProtocol(gEfiLegacyRegion2ProtocolGuid, mModel.Region().Protocol());
  mModel.InstallProtocol(gFeatureStateProtocolGuid, &mFeatureState);
  mModel.JoinGroup(gFeatureStateRecordedGroupGuid, TPL_CALLBACK, [&Report, &Variables] {
    Report.Recorded          = true;
    Report.StateSeenByMember = OneByte(Variables.Find(kStateName, kStateGuid));
  });

  Report.SetupAtStart = Variables.Find(kSetupName, kSetupGuid);
  Report.StateAtStart = OneByte(Variables.Find(kStateName, kStateGuid));
  const UINTN Mark    = mModel.Trace().size();
  if (Readiness == FeatureReadiness::Failing) {
    // The driver's first CreateEventEx is its ready-to-boot registration.
    mModel.FailCall(Service::CreateEventEx, 1, EFI_OUT_OF_RESOURCES);
  }
  Report.EntryStatus = mModel.StartDriver();
  for (UINTN Index = Mark; Index < mModel.Trace().size(); Index++) {
    const CALL_RECORD &Call = mModel.Trace()[Index];
    Report.StartupWroteSetup |=
        Call.Which == Service::SetVariable && Call.VariableName == kSetupName;
  }

  if (Readiness != FeatureReadiness::Absent) {
    mFeatureState.FeatureState = Readiness == FeatureReadiness::Off ? 0 : 1;
    mModel.InstallProtocol(gFeatureReadyProtocolGuid, &mFeatureReady);
  }

  const UINT8 *Structure  = SignatureStructure();
  Report.CapabilityBefore = (Capability(Structure) & CAPABILITY_BIT) != 0;
  Report.StateBitBefore   = (Structure[SmbiosBuilder::STATE_OFFSET] & STATE_BIT) != 0;
  const UINT8 *Table      = mModel.Region().At(EntryPoint->TableAddress);
  Report.TableBefore.assign(Table, Table + EntryPoint->TableLength);
  const UINTN RegionMark = mModel.Trace().size();
  for (unsigned Signal = 0; Signal < ReadyToBootSignals; Signal++) {
    mModel.SignalReadyToBoot();
  }
  Report.ReadyToBootSignals = ReadyToBootSignals;
  Report.TableAfter.assign(Table, Table + EntryPoint->TableLength);
  Report.RegionLockedAtEnd = mModel.Region().Locked();
  Report.CapabilityAfter   = (Capability(Structure) & CAPABILITY_BIT) != 0;
  Report.StateBitAfter     = (Structure[SmbiosBuilder::STATE_OFFSET] & STATE_BIT) != 0;
  for (UINTN Index = RegionMark; Index < mModel.Trace().size(); Index++) {
    Report.Unlocks += mModel.Trace()[Index].Which == Service::LegacyRegionUnLock;
    Report.Locks += mModel.Trace()[Index].Which == Service::LegacyRegionLock;
  }

  Report.StateVariableAtEnd = Variables.Find(kStateName, kStateGuid);
  Report.SetupAtEnd         = Variables.Find(kSetupName, kSetupGuid);
  Report.StateAtEnd         = OneByte(Report.StateVariableAtEnd);
  if (const auto Setup = Variables.Find(kSetupName, kSetupGuid);
      Setup && Setup->Data.size() > SETUP_STATE_OPTION_OFFSET) {
    Report.SetupEnable = Setup->Data[SETUP_FEATURE_ENABLE_OFFSET];
    Report.SetupOption = Setup->Data[SETUP_STATE_OPTION_OFFSET];
  }
  mModel.Reboot();
  return Report;
}

std::string FormatBootReport(const BOOT_REPORT &Report) {
  char Text[720];
  std::snprintf(
      Text, sizeof(Text),
      "boot %u: entry status 0x%llx\n"
      "  state variable     %s at start-up, %s at the end\n"
      "  Setup              start-up %s it; byte 123 = %d, byte 124 = %d\n"
      "  feature recorded   %s\n"
      "  ready-to-boot      signalled %u time(s)\n"
      "  capability bit     %d -> %d\n"
      "  state bit          %d -> %d\n"
      "  legacy region      %u unlock, %u lock\n",
      Report.Boot, static_cast<unsigned long long>(Report.EntryStatus),
      Byte(Report.StateAtStart).c_str(), Byte(Report.StateAtEnd).c_str(),
      Report.StartupWroteSetup ? "wrote" : "did not write", Report.SetupEnable, Report.SetupOption,
      Report.Recorded ? ("signalled; members saw state " + Byte(Report.StateSeenByMember)).c_str()
                      : "not signalled",
      Report.ReadyToBootSignals, Report.CapabilityBefore, Report.CapabilityAfter,
      Report.StateBitBefore, Report.StateBitAfter, Report.Unlocks, Report.Locks);
  return Text;
}

}  // namespace HostModel
