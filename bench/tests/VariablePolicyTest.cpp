// SPDX-License-Identifier: BSD-2-Clause-Patent
// FeatureSyncVariablePolicyDxe over the host model: the entry it registers,
// read with the offsets of the protocol's ABI written out here, the writes
// that entry lets through the host model's policy engine (as EDK II's
// variable driver judges them: a policy's sizes and attributes bind every
// write but a delete, from end of DXE on), and what its entry point
// returns. The engine of real firmware answers in OVMF, where the driver's
// writes pass and the OS's plants are refused (the runs on spliced-policy).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/hostmodel/FirmwareModel.h"
#include "bench/tables/OsPayloads.h"
#include "platform/FeatureSyncRecords.h"
#include "platform/VariablePolicy.h"

extern "C" EFI_STATUS EFIAPI VariablePolicyEntry(EFI_HANDLE        ImageHandle,
                                                 EFI_SYSTEM_TABLE *SystemTable);

using namespace HostModel;

namespace {

using Bytes = std::vector<UINT8>;

/**
  The platform's policy engine as the module sees it: the protocol, whose
  registration keeps a copy of each entry and returns RegisterStatus. The
  module has no business calling the other members; each fails the test.
**/
class PolicyEngineFake {
 public:
  PolicyEngineFake() { mLive = this; }
  ~PolicyEngineFake() { mLive = nullptr; }
  PolicyEngineFake(const PolicyEngineFake &)            = delete;
  PolicyEngineFake &operator=(const PolicyEngineFake &) = delete;

  EDKII_VARIABLE_POLICY_PROTOCOL Protocol{
      .Revision                = EDKII_VARIABLE_POLICY_PROTOCOL_REVISION,
      .DisableVariablePolicy   = Disable,
      .IsVariablePolicyEnabled = IsEnabled,
      .RegisterVariablePolicy  = Register,
      .DumpVariablePolicy      = Dump,
      .LockVariablePolicy      = Lock,
  };
  EFI_STATUS         RegisterStatus = EFI_SUCCESS;
  std::vector<Bytes> Registered;

 private:
  static EFI_STATUS EFIAPI Register(const VARIABLE_POLICY_ENTRY *Entry) {
    const auto *Raw  = reinterpret_cast<const UINT8 *>(Entry);
    UINT16      Size = 0;
    std::memcpy(&Size, Raw + 4, sizeof(Size));
    mLive->Registered.emplace_back(Raw, Raw + Size);
    return mLive->RegisterStatus;
  }
  static EFI_STATUS EFIAPI Disable() {
    ADD_FAILURE() << "the module disabled the platform's variable policies";
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI IsEnabled(BOOLEAN *) {
    ADD_FAILURE() << "the module asked whether policies are enforced";
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Dump(UINT8 *, UINT32 *) {
    ADD_FAILURE() << "the module dumped the policy table";
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Lock() {
    ADD_FAILURE() << "the module locked the policy interface, which is the platform's to lock";
    return EFI_UNSUPPORTED;
  }

  static inline PolicyEngineFake *mLive = nullptr;
};

UINT32 Word(const Bytes &Entry, UINTN Offset) {
  UINT32 Value = 0;
  std::memcpy(&Value, Entry.data() + Offset, sizeof(Value));
  return Value;
}

UINT16 Half(const Bytes &Entry, UINTN Offset) {
  UINT16 Value = 0;
  std::memcpy(&Value, Entry.data() + Offset, sizeof(Value));
  return Value;
}

// The entry's fields at the ABI's offsets.
constexpr UINTN VERSION = 0, SIZE = 4, OFFSET_TO_NAME = 6, NAMESPACE = 8, MIN_SIZE = 24,
                MAX_SIZE = 28, MUST_HAVE = 32, CANT_HAVE = 36, LOCK_POLICY_TYPE = 40, HEADER = 44;

/** The module's boot: the host model over its entry point, and the engine. **/
struct PolicyBoot {
  /** Starts the module with the engine installed (when Installed) and returns its status. **/
  EFI_STATUS Start(bool Installed = true) {
    if (Installed) {
      Model.InstallProtocol(gEdkiiVariablePolicyProtocolGuid, &Engine.Protocol);
    }
    return Model.StartDriver();
  }

  FirmwareModel    Model{VariablePolicyEntry};
  PolicyEngineFake Engine;
};

class VariablePolicyTest : public ::testing::Test {
 protected:
  PolicyBoot Boot;
};

TEST_F(VariablePolicyTest, RegistersOneEntryTheEngineTakes) {
  ASSERT_EQ(Boot.Start(), EFI_SUCCESS);
  ASSERT_EQ(Boot.Engine.Registered.size(), 1u);
  const Bytes &Entry = Boot.Engine.Registered[0];
  // The engine's own checks: the one entry revision, no lock policy between
  // header and name, the name NUL-terminated right at the entry's end.
  ASSERT_GE(Entry.size(), HEADER);
  EXPECT_EQ(Word(Entry, VERSION), 0x00010000u);
  EXPECT_EQ(Entry[LOCK_POLICY_TYPE], 0) << "no lock: the driver writes the record every boot";
  EXPECT_EQ(Half(Entry, OFFSET_TO_NAME), HEADER);
  // One byte, NV|BS and nothing else, at the ABI's offsets (what the engine binds a write to).
  EXPECT_EQ(Word(Entry, MIN_SIZE), 1u);
  EXPECT_EQ(Word(Entry, MAX_SIZE), 1u);
  EXPECT_EQ(Word(Entry, MUST_HAVE), 0x03u);
  EXPECT_EQ(Word(Entry, CANT_HAVE), 0xFFFFFFFCu);
  std::u16string Name;
  for (UINTN Offset = HEADER; Offset + 2 <= Entry.size(); Offset += 2) {
    Name.push_back(static_cast<char16_t>(Half(Entry, Offset)));
  }
  EXPECT_EQ(Name, std::u16string(u"KivAdvancedSetupDataVar") + u'\0');
  EXPECT_EQ(Half(Entry, SIZE), Entry.size());
  // The state variable's vendor GUID, 7B77FB8B-1E0D-4D7E-953F-3980A261E076.
  const Bytes Namespace = {0x8B, 0xFB, 0x77, 0x7B, 0x0D, 0x1E, 0x7E, 0x4D,
                           0x95, 0x3F, 0x39, 0x80, 0xA2, 0x61, 0xE0, 0x76};
  EXPECT_EQ(Bytes(Entry.begin() + NAMESPACE, Entry.begin() + NAMESPACE + 16), Namespace);
}

/** Data of a write with Attributes and a new value of Size bytes: after a descriptor when signed. **/
Bytes WriteData(UINT32 Attributes, UINT32 Size) {
  Bytes Data;
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    Data.resize(AUTHENTICATION_2_CERT_DATA_OFFSET + 1);  // one byte of certificate data
    PutDescriptorHead(Data.data(), EFI_TIME{2026, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 1);
  }
  Data.resize(Data.size() + Size, 1);
  return Data;
}

TEST(VariablePolicyEngineTest, LetsThroughOnlyTheDriversRecordAndDeletes) {
  FirmwareModel Model{VariablePolicyEntry};
  Model.InstallProtocol(gEdkiiVariablePolicyProtocolGuid, Model.VariablePolicies().Protocol());
  ASSERT_EQ(Model.StartDriver(), EFI_SUCCESS);
  const struct {
    const char *What;
    UINT32      Attributes;
    UINT32      Size;  // the new value, after any authentication descriptor
    bool        Allowed;
  } Cases[] = {
      {"the driver's record, NV|BS", 0x03, 1, true},
      {"the driver's delete", 0x00, 0, true},
      {"a platform component's NV|BS byte 2: the value is not the policy's", 0x03, 1, true},
      {"the OS's plant, NV|BS|RT", 0x07, 1, false},
      {"time-based authenticated, NV|BS|RT|0x20", 0x27, 1, false},
      {"time-based authenticated without RT", 0x23, 1, false},
      {"a signed delete: no new value", 0x27, 0, true},
      {"count-based authenticated, 0x10", 0x13, 1, false},
      {"enhanced authenticated, 0x80", 0x83, 1, false},
      {"an append of one byte to the record", 0x43, 1, false},
      {"an append of nothing: no delete", 0x43, 0, false},
      {"a hardware error record bit", 0x0B, 1, false},
      {"volatile, BS only", 0x02, 1, false},
      {"two bytes, NV|BS", 0x03, 2, false},
      {"an undefined attribute bit", 0x103, 1, false},
  };
  const auto Verdict = [&Model](UINT32 Attributes, UINT32 Size, const EFI_GUID &Guid) {
    const Bytes Data = WriteData(Attributes, Size);
    return Model.VariablePolicies().Check(FEATURE_STATE_VARIABLE_NAME, Guid, Attributes,
                                          Data.size(), Data.data());
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(Verdict(Case.Attributes, Case.Size, gFeatureStateVariableGuid), EFI_SUCCESS)
        << "before end of DXE every write goes through";
  }
  Model.EndOfDxe();
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(Verdict(Case.Attributes, Case.Size, gFeatureStateVariableGuid),
              Case.Allowed ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    EXPECT_EQ(Verdict(Case.Attributes, Case.Size, gSetupVariableGuid), EFI_SUCCESS)
        << "the same name under another vendor GUID has no policy";
  }
  // The interface locked at end of DXE; the machine's reset forgets the policy.
  EXPECT_EQ(VariablePolicyEntry(Model.ImageHandle(), Model.SystemTable()), EFI_WRITE_PROTECTED);
  Model.VariablePolicies().Reset();
  Model.EndOfDxe();
  EXPECT_EQ(Verdict(0x07, 1, gFeatureStateVariableGuid), EFI_SUCCESS);
}

TEST(VariablePolicyEntryTest, ReturnsWhatStoppedIt) {
  const struct {
    const char *What;
    bool        Installed;
    UINT64      Revision;
    EFI_STATUS  RegisterStatus;
    EFI_STATUS  Expected;
    UINTN       Registrations;
  } Cases[] = {
      {"registered", true, 0x10000, EFI_SUCCESS, EFI_SUCCESS, 1},
      {"a later revision, same members", true, 0x10001, EFI_SUCCESS, EFI_SUCCESS, 1},
      {"no policy protocol", false, 0x10000, EFI_SUCCESS, EFI_NOT_FOUND, 0},
      {"the interface already locked", true, 0x10000, EFI_WRITE_PROTECTED, EFI_WRITE_PROTECTED, 1},
      {"the engine's table full", true, 0x10000, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, 1},
      {"an older protocol than declared", true, 0xFFFF, EFI_SUCCESS, EFI_UNSUPPORTED, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    PolicyBoot Boot;
    Boot.Engine.Protocol.Revision = Case.Revision;
    Boot.Engine.RegisterStatus    = Case.RegisterStatus;
    EXPECT_EQ(Boot.Start(Case.Installed), Case.Expected);
    EXPECT_EQ(Boot.Engine.Registered.size(), Case.Registrations);
  }
}

}  // namespace
