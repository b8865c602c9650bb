// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fuzzes the ready-to-boot patch over arbitrary table bytes, table length
// and table placement inside the legacy region, with every ClearCapability
// and recorded state (also one with the operating system's attributes, which
// is no record), and an optional failed firmware call. Checks the table
// invariant (the only change anywhere in the region is the first signature
// structure's capability bit, cleared, and state bit, set), that each
// UnLock, failed or not, is followed by a Lock and that the region ends
// locked; and that the patch and the driver's calls are exactly what the
// rules' ready-to-boot (bench/rules/BootRules.h) makes of the same table, state,
// context and failed call.
//
// Input: [flags][length lo][length hi][offset lo][offset hi][fault][table bytes...]
#include <cstring>
#include <vector>

#include "bench/hostmodel/FirmwareModel.h"
#include "bench/hostplatform/HostPlatform.h"
#include "bench/rules/BootInvariants.h"
#include "bench/rules/BootRules.h"
#include "core/FeatureSyncDxe.h"
#include "platform/FeatureProtocols.h"

using namespace HostModel;

namespace {

// The attributes the operating system can give what it creates: runtime
// access, and with it the time-based authenticated-write attribute.
constexpr UINT32 kRuntime       = 7;
constexpr UINT32 kAuthenticated = 0x27;

FirmwareModel &Model() {
  static FirmwareModel *Live = new FirmwareModel(DriverEntry);
  return *Live;
}

[[noreturn]] void Violation(const std::string &What) {
  std::fprintf(stderr, "invariant broken: %s\n", What.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 6) {
    return -1;
  }
  const UINT8  Flags  = Data[0];
  UINT32       Length = static_cast<UINT32>(Data[1] | Data[2] << 8);
  const UINT32 Offset = static_cast<UINT32>(Data[3] | Data[4] << 8) % LEGACY_BIOS_REGION_LENGTH;
  const UINT8  Fault  = Data[5];
  // The table lies inside the region, as the firmware's entry point says.
  Length               = std::min<UINT32>(Length, LEGACY_BIOS_REGION_LENGTH - Offset);
  const UINT32 Address = LEGACY_BIOS_REGION_START + Offset;

  FirmwareModel &Firmware = Model();
  Firmware.Reboot();
  Firmware.ClearFaults();
  Firmware.ClearTrace();
  Firmware.Variables() = VariableStore();

  const UINT8        ClearCapability = Flags & 1;
  const UINT32       OsAttributes    = (Flags & 0x80) != 0 ? kAuthenticated : kRuntime;
  std::vector<UINT8> Setup(SETUP_RECORD_SIZE, 0);
  Setup[SETUP_FEATURE_ENABLE_OFFSET] = ClearCapability ? 0 : 1;
  Firmware.Variables().Put(SETUP_VARIABLE_NAME, gSetupVariableGuid, OsAttributes, Setup);
  Firmware.Variables().Put(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid, 3, {0});
  if (Firmware.StartDriver() != EFI_SUCCESS) {
    Violation("start-up failed without a fault");
  }
  Firmware.ClearTrace();  // the calls that count are ready-to-boot's

  // This boot's state variable: absent, or any byte another agent may have
  // left, with the driver's attributes or, when the flags say so, the
  // operating system's (NV|BS|RT, or with the authenticated-write attribute
  // too), which make it no record of the driver.
  const bool  HasState = (Flags & 2) != 0;
  const bool  Planted  = (Flags & 4) != 0;
  const UINT8 State    = static_cast<UINT8>(Flags >> 3 & 0x0F);
  if (HasState) {
    Firmware.Variables().Put(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid,
                             Planted ? OsAttributes : FEATURE_STATE_VARIABLE_ATTRIBUTES, {State});
  } else {
    Firmware.Variables().Erase(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid);
  }

  LegacyRegion &Region = Firmware.Region();
  Region.SetLocked(false);
  const size_t Copied = std::min<size_t>(Size - 6, Length);
  std::memcpy(Region.At(Address), Data + 6, Copied);
  Region.SetLocked(true);
  static SMBIOS_TABLE_ENTRY_POINT EntryPoint;
  EntryPoint.TableLength  = static_cast<UINT16>(Length);
  EntryPoint.TableAddress = Address;
  Firmware.PublishSmbios(&EntryPoint);
  Firmware.InstallProtocol(gEfiLegacyRegion2ProtocolGuid, Region.Protocol());
  if (Fault != 0) {
    Firmware.FailNthCall(Fault % 8);
  }

  const UINT8             *Base = Region.At(LEGACY_BIOS_REGION_START);
  const std::vector<UINT8> Before(Base, Base + LEGACY_BIOS_REGION_LENGTH);
  Firmware.SignalReadyToBoot();
  const std::vector<UINT8> After(Base, Base + LEGACY_BIOS_REGION_LENGTH);

  std::vector<std::string> Problems;
  const std::vector<UINT8> TableBefore(Before.begin() + Offset, Before.begin() + Offset + Length);
  const std::vector<UINT8> TableAfter(After.begin() + Offset, After.begin() + Offset + Length);
  Oracle::CheckTable(Oracle::TableView(TableBefore), Oracle::TableView(TableAfter), &Problems);
  if (!std::equal(Before.begin(), Before.begin() + Offset, After.begin()) ||
      !std::equal(Before.begin() + Offset + Length, Before.end(),
                  After.begin() + Offset + Length)) {
    Problems.push_back("the region changed outside the table");
  }
  bool                   Unlocked = false;
  unsigned               UnLocks = 0, Locks = 0;
  std::string            Letters;
  std::vector<CALL_ITEM> Failed;  // the call the model failed, by its place
  for (const CALL_RECORD &Call : Firmware.Trace()) {
    Letters += DriverCallLetter(Call.Which);
    if (Call.Injected) {
      Failed.push_back({1, static_cast<UINT32>(Letters.size()), 0});
    }
    Unlocked |= Call.Which == Service::LegacyRegionUnLock && !EFI_ERROR(Call.Status);
    UnLocks += Call.Which == Service::LegacyRegionUnLock;
    Locks += Call.Which == Service::LegacyRegionLock;
    if (Call.Which == Service::LegacyRegionLock && UnLocks != Locks) {
      Problems.push_back("a Lock without an UnLock before it");
    }
  }
  if (UnLocks != Locks) {
    Problems.push_back("an UnLock without its Lock");
  }
  // What the rules make of this table, state and context, with the same call failing.
  Oracle::MACHINE_STATE Machine{
      std::nullopt,
      Reported(Firmware.Variables().Find(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid)),
      Oracle::FeatureBits(TableBefore)};
  Oracle::RULE_CALLS          Calls(1, Failed, nullptr);
  const Oracle::READY_TO_BOOT Run = Oracle::ReadyToBootRule(&Machine, &Calls, ClearCapability);
  if (Letters != Calls.Letters() || UnLocks != Run.Unlocks) {
    Problems.push_back("the driver called " + Letters + ", the rules " + Calls.Letters());
  }
  const Oracle::FEATURE_BITS Patched = Oracle::FeatureBits(TableAfter);
  if (Patched.Capability != Machine.Table.Capability ||
      Patched.StateBit != Machine.Table.StateBit) {
    Problems.push_back("the patch is not what the rules make of the context and the state");
  }
  if (!Region.Locked() && Unlocked) {
    bool LockFailed = false;
    for (const CALL_RECORD &Call : Firmware.Trace()) {
      LockFailed |= Call.Which == Service::LegacyRegionLock && Call.Injected;
    }
    if (!LockFailed) {
      Problems.push_back("the region was left unlocked");
    }
  }
  if (!Problems.empty()) {
    Violation(Problems.front());
  }
  return 0;
}
