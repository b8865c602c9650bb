// The ready-to-boot patch of the signature structure in the legacy region.
// The region is read-only outside UnLock/Lock, so an edit outside the
// bracket faults and fails the run.
#include <gtest/gtest.h>

#include <cstring>

#include "bench/hostplatform/SmbiosBuilder.h"
#include "bench/tests/DriverFixture.h"
#include "platform/FeatureProtocols.h"

using namespace HostModel;
using Fixture::Bytes;

namespace {

constexpr UINT32 TABLE          = 0xE1000;
constexpr UINT32 CAPABILITY     = CAPABILITY_BIT;
constexpr UINT32 kCapabilitySet = 0xA5A50000 | CAPABILITY | 0x0F;
constexpr UINT8  kStateByte     = 0x41;

class ReadyToBootFixture {
 protected:
  /**
    Starts the driver so that its context holds ClearCapability, then stores State for this boot.
  **/
  void Start(UINT8 ClearCapability, std::optional<UINT8> State, bool WithLegacyRegion = true,
             UINT32 StateAttributes = FEATURE_STATE_VARIABLE_ATTRIBUTES) {
    Fixture::PutSetup(
        Model, Fixture::SetupRecord({{SETUP_FEATURE_ENABLE_OFFSET, ClearCapability ? 0 : 1}}));
    Fixture::PutState(Model, Bytes{0});
    ASSERT_EQ(Model.StartDriver(), EFI_SUCCESS);
    ASSERT_EQ(Fixture::ClearCapability(Model), ClearCapability);
    if (State) {
      Fixture::PutState(Model, Bytes{*State}, StateAttributes);
    } else {
      Model.Variables().Erase(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid);
    }
    if (WithLegacyRegion) {
      Model.InstallProtocol(gEfiLegacyRegion2ProtocolGuid, Model.Region().Protocol());
    }
  }
  /** Publishes Table with an entry point; Length overrides the table length. **/
  void Publish(const SmbiosBuilder &Table, int Length = -1) {
    Model.PublishSmbios(Table.Write(Model.Region(), TABLE, 0xF0000, Length));
    Before = Snapshot();
  }
  /** The first 4 KiB from the table's start. **/
  Bytes Snapshot() {
    const UINT8 *Start = Model.Region().At(TABLE);
    return Bytes(Start, Start + 0x1000);
  }
  UINT32 CapabilityAt(UINT32 Signature) {
    UINT32 Value;
    std::memcpy(&Value, Model.Region().At(TABLE + Signature - CAPABILITY_DWORD_DISTANCE),
                sizeof(Value));
    return Value;
  }
  UINT8 &StateAt(UINT32 Signature) {
    return *Model.Region().At(TABLE + Signature - STATE_BYTE_DISTANCE);
  }
  UINTN Brackets() const { return Model.Calls(Service::LegacyRegionUnLock).size(); }

  FirmwareModel Model;
  Bytes         Before;
};

struct PATCH_CASE {
  const char          *Name;
  UINT8                ClearCapability;
  std::optional<UINT8> State;
  bool                 CapabilitySet;
  bool                 ExpectBracket;
  bool                 ExpectCapabilityAfter;
  bool                 ExpectStateBitAfter;
  UINT32               StateAttributes = FEATURE_STATE_VARIABLE_ATTRIBUTES;
};

void PrintTo(const PATCH_CASE &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class ReadyToBootTest : public ReadyToBootFixture, public ::testing::TestWithParam<PATCH_CASE> {};

TEST_P(ReadyToBootTest, PatchesOnlyTheFeatureBitsInsideOneBracket) {
  const PATCH_CASE &Case = GetParam();
  Start(Case.ClearCapability, Case.State, true, Case.StateAttributes);
  UINT32 Signature = 0;
  Publish(
      SmbiosBuilder()
          .Structure(0, {1, 2, 3, 4, 5, 6, 7}, {"Vendor"})
          .SignatureStructure(Case.CapabilitySet ? kCapabilitySet : kCapabilitySet & ~CAPABILITY,
                              kStateByte, &Signature)
          .End());
  Model.SignalReadyToBoot();

  EXPECT_EQ(Brackets(), Case.ExpectBracket ? 1u : 0u);
  EXPECT_EQ(Model.Calls(Service::LegacyRegionLock).size(), Case.ExpectBracket ? 1u : 0u);
  for (const auto &Call : Model.Trace()) {
    if (Call.Which == Service::LegacyRegionUnLock || Call.Which == Service::LegacyRegionLock) {
      EXPECT_EQ(Call.Start, 0xE0000u);
      EXPECT_EQ(Call.Length, 0x20000u);
      EXPECT_FALSE(Call.HasGranularity);
    }
  }
  EXPECT_TRUE(Model.Region().Locked());
  // Every other bit and byte of the table keeps its value.
  Bytes  Expected   = Before;
  UINT32 Capability = CapabilityAt(Signature);
  Capability        = (Capability & ~CAPABILITY) | (Case.ExpectCapabilityAfter ? CAPABILITY : 0);
  std::memcpy(&Expected[Signature - CAPABILITY_DWORD_DISTANCE], &Capability, sizeof(Capability));
  Expected[Signature - STATE_BYTE_DISTANCE] =
      static_cast<UINT8>(kStateByte | (Case.ExpectStateBitAfter ? STATE_BIT : 0));
  EXPECT_EQ(Snapshot(), Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadyToBootTest,
    ::testing::Values(PATCH_CASE{"NoRecordedState", 1, std::nullopt, true, false, true, false},
                      PATCH_CASE{"CapabilityClearIsLeftAlone", 1, 1, false, false, false, false},
                      PATCH_CASE{"ClearAndSetInOneBracket", 1, 1, true, true, false, true},
                      PATCH_CASE{"BracketWithNoChange", 0, 0, true, true, true, false},
                      PATCH_CASE{"KeepCapabilitySetState", 0, 1, true, true, true, true},
                      PATCH_CASE{"ClearCapabilityStateOff", 1, 0, true, true, false, false},
                      PATCH_CASE{"StateTwoCountsAsOn", 0, 2, true, true, true, true},
                      // Not the driver's record: as if no state were recorded.
                      PATCH_CASE{"PlantedStateIsNoRecord", 1, 1, true, false, true, false, 7},
                      PATCH_CASE{"PlantedZeroIsNoRecord", 0, 0, true, false, true, false, 7},
                      PATCH_CASE{"NonVolatileOnlyIsNoRecord", 1, 1, true, false, true, false,
                                 EFI_VARIABLE_NON_VOLATILE}),
    [](const auto &Info) { return std::string(Info.param.Name); });

class ReadyToBootLayoutTest : public ReadyToBootFixture, public ::testing::Test {};

TEST_F(ReadyToBootLayoutTest, BuilderWritesAValidEntryPoint) {
  const auto *EntryPoint = reinterpret_cast<const UINT8 *>(
      SmbiosBuilder().SignatureStructure(kCapabilitySet, kStateByte).End().Write(Model.Region()));
  UINT8 Whole = 0, Intermediate = 0;
  for (UINTN Index = 0; Index < sizeof(SMBIOS_TABLE_ENTRY_POINT); Index++) {
    Whole        = static_cast<UINT8>(Whole + EntryPoint[Index]);
    Intermediate = static_cast<UINT8>(Intermediate + (Index >= 0x10 ? EntryPoint[Index] : 0));
  }
  EXPECT_EQ(std::memcmp(EntryPoint, "_SM_", 4), 0);
  EXPECT_EQ(std::memcmp(EntryPoint + 0x10, "_DMI_", 5), 0);
  EXPECT_EQ(Whole, 0);
  EXPECT_EQ(Intermediate, 0);
}

TEST_F(ReadyToBootLayoutTest, OnlyTheFirstOfTwoStructuresIsEdited) {
  Start(1, 1);
  UINT32 First = 0, Second = 0;
  Publish(SmbiosBuilder()
              .SignatureStructure(kCapabilitySet, kStateByte, &First)
              .SignatureStructure(kCapabilitySet, kStateByte, &Second)
              .End());
  Model.SignalReadyToBoot();
  EXPECT_EQ(CapabilityAt(First), kCapabilitySet & ~CAPABILITY);
  EXPECT_EQ(StateAt(First), kStateByte | STATE_BIT);
  EXPECT_EQ(CapabilityAt(Second), kCapabilitySet);
  EXPECT_EQ(StateAt(Second), kStateByte);
}

TEST_F(ReadyToBootLayoutTest, SignatureAtAnOddOffsetIsFound) {
  Start(1, 1);
  UINT32 Signature = 0;
  Publish(
      SmbiosBuilder().Raw({0xEE}).SignatureStructure(kCapabilitySet, kStateByte, &Signature).End());
  ASSERT_EQ(Signature % 2, 1u);
  Model.SignalReadyToBoot();
  EXPECT_EQ(CapabilityAt(Signature), kCapabilitySet & ~CAPABILITY);
  EXPECT_EQ(StateAt(Signature), kStateByte | STATE_BIT);
}

TEST_F(ReadyToBootLayoutTest, SignatureTooNearTheStartIsSkippedForTheNext) {
  // A "wZel" 10 bytes into the table would put its capability dword before
  // the table: it is not the signature structure.
  Start(1, 1);
  UINT32      Signature = 0;
  const Bytes Near      = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'w', 'Z', 'e', 'l'};
  Publish(
      SmbiosBuilder().Raw(Near).SignatureStructure(kCapabilitySet, kStateByte, &Signature).End());
  Model.SignalReadyToBoot();
  EXPECT_EQ(CapabilityAt(Signature), kCapabilitySet & ~CAPABILITY);
  Bytes  Expected = Before;
  UINT32 Cleared  = kCapabilitySet & ~CAPABILITY;
  std::memcpy(&Expected[Signature - CAPABILITY_DWORD_DISTANCE], &Cleared, 4);
  Expected[Signature - STATE_BYTE_DISTANCE] = kStateByte | STATE_BIT;
  EXPECT_EQ(Snapshot(), Expected) << "nothing before the table's start is touched";
}

TEST_F(ReadyToBootLayoutTest, TablesWithoutAUsableSignatureAreLeftAlone) {
  struct LAYOUT {
    const char *Name;
    int         Length;  // the table length the entry point claims
  };
  UINT32        Signature = 0;
  SmbiosBuilder Table;
  Table.Structure(0, {1, 2, 3}).SignatureStructure(kCapabilitySet, kStateByte, &Signature).End();
  for (const LAYOUT &Layout :
       {LAYOUT{"LengthZero", 0}, LAYOUT{"SignatureCutByTheEnd", static_cast<int>(Signature + 3)}}) {
    SCOPED_TRACE(Layout.Name);
    Start(1, 1);
    Publish(Table, Layout.Length);
    Model.SignalReadyToBoot();
    EXPECT_EQ(Snapshot(), Before);
    EXPECT_EQ(Brackets(), 0u);
    Model.Reboot();
  }
  // No signature at all, whatever the table's length: the scan runs to the
  // end wherever that falls within its last eight bytes.
  SmbiosBuilder Plain;
  Plain.Structure(0, Bytes(64, 0x11)).End();
  for (int Length = 32; Length <= 48; Length++) {
    SCOPED_TRACE("no signature, length " + std::to_string(Length));
    Start(1, 1);
    Publish(Plain, Length);
    Model.SignalReadyToBoot();
    EXPECT_EQ(Snapshot(), Before);
    EXPECT_EQ(Brackets(), 0u);
    EXPECT_EQ(Model.Calls(Service::SmbiosGetEntryPoint).back().Boot, Model.Boot()) << "it looked";
    Model.Reboot();
  }
}

TEST_F(ReadyToBootLayoutTest, MissingPiecesEndTheRunUntouched) {
  UINT32        Signature = 0;
  SmbiosBuilder Table;
  Table.SignatureStructure(kCapabilitySet, kStateByte, &Signature).End();

  {
    SCOPED_TRACE("no SMBIOS table protocol");
    Start(1, 1);
    Model.SignalReadyToBoot();
    EXPECT_TRUE(Model.Calls(Service::SmbiosGetEntryPoint).empty());
    EXPECT_EQ(Brackets(), 0u);
    Model.Reboot();
  }
  {
    SCOPED_TRACE("no legacy region protocol");
    Start(1, 1, /*WithLegacyRegion=*/false);
    Publish(Table);
    Model.SignalReadyToBoot();
    EXPECT_EQ(Snapshot(), Before);
    Model.Reboot();
  }
  {
    SCOPED_TRACE("a NULL entry point");
    Start(1, 1);
    Publish(Table);
    Model.FailCall(Service::SmbiosGetEntryPoint, 1, EFI_NOT_FOUND);  // returns NULL
    Model.SignalReadyToBoot();
    EXPECT_EQ(Snapshot(), Before);
    EXPECT_EQ(Brackets(), 0u);
  }
}

TEST_F(ReadyToBootLayoutTest, FailedUnlockLeavesTheTableAloneAndStillLocks) {
  // The region may still be read-only: writing it would fault here, and be
  // lost or misdirected on a real chipset. Lock still follows, with the same
  // range: the calls stay paired, and a range opened in part is closed again.
  Start(1, 1);
  Publish(SmbiosBuilder().SignatureStructure(kCapabilitySet, kStateByte).End());
  Model.FailCall(Service::LegacyRegionUnLock, 1, EFI_DEVICE_ERROR);
  Model.SignalReadyToBoot();
  EXPECT_EQ(Snapshot(), Before);
  const auto Locks = Model.Calls(Service::LegacyRegionLock);
  ASSERT_EQ(Locks.size(), 1u);
  EXPECT_EQ(Locks[0].Start, 0xE0000u);
  EXPECT_EQ(Locks[0].Length, 0x20000u);
  EXPECT_FALSE(Locks[0].HasGranularity);
  EXPECT_EQ(Model.Trace().back().Which, Service::LegacyRegionLock) << "Lock comes last";
  EXPECT_TRUE(Model.Region().Locked());
}

TEST_F(ReadyToBootLayoutTest, SecondSignalRepeatsCleanly) {
  UINT32        Signature = 0;
  SmbiosBuilder Table;
  Table.SignatureStructure(kCapabilitySet, kStateByte, &Signature).End();

  // Once the capability bit is cleared, the next run stops before the region.
  Start(1, 1);
  Publish(Table);
  Model.SignalReadyToBoot();
  const Bytes AfterFirst = Snapshot();
  Model.SignalReadyToBoot();
  EXPECT_EQ(Snapshot(), AfterFirst);
  EXPECT_EQ(Brackets(), 1u);
  EXPECT_EQ(Model.Calls(Service::SmbiosGetEntryPoint).size(), 2u) << "the second run looked";
  Model.Reboot();

  // With the capability kept, every run brackets the region and sets the
  // state bit again: here someone else cleared it between the two signals.
  Start(0, 1);
  Publish(Table);
  Model.SignalReadyToBoot();
  ASSERT_EQ(StateAt(Signature), kStateByte | STATE_BIT);
  Model.Region().SetLocked(false);
  StateAt(Signature) = kStateByte;
  Model.Region().SetLocked(true);
  Model.SignalReadyToBoot();
  std::vector<Service> Region;
  for (const auto &Call : Model.Trace()) {
    if (Call.Boot == Model.Boot() &&
        (Call.Which == Service::LegacyRegionUnLock || Call.Which == Service::LegacyRegionLock)) {
      Region.push_back(Call.Which);
    }
  }
  EXPECT_EQ(Region, (std::vector<Service>{Service::LegacyRegionUnLock, Service::LegacyRegionLock,
                                          Service::LegacyRegionUnLock, Service::LegacyRegionLock}))
      << "two brackets in this boot";
  EXPECT_EQ(CapabilityAt(Signature), kCapabilitySet);
  EXPECT_EQ(StateAt(Signature), kStateByte | STATE_BIT) << "the second run set it again";
  EXPECT_TRUE(Model.Region().Locked());
}

TEST_F(ReadyToBootLayoutTest, NearMissesBeforeTheSignatureAreNotTakenForIt) {
  // Prefixes of the signature, alone and in runs, ahead of the real one.
  Start(1, 1);
  UINT32      Signature = 0;
  const Bytes Decoys    = {'w', 'x', 'w', 'Z', 'x', 'w', 'Z', 'e', 'x', 'w', 'w', 'Z', 'e', 'L'};
  Publish(
      SmbiosBuilder()
          .Structure(0, Bytes(CAPABILITY_DWORD_DISTANCE, 0x11))  // the decoys lie past the floor
          .Raw(Decoys)
          .SignatureStructure(kCapabilitySet, kStateByte, &Signature)
          .End());
  Model.SignalReadyToBoot();
  Bytes  Expected = Before;
  UINT32 Cleared  = kCapabilitySet & ~CAPABILITY;
  std::memcpy(&Expected[Signature - CAPABILITY_DWORD_DISTANCE], &Cleared, 4);
  Expected[Signature - STATE_BYTE_DISTANCE] = kStateByte | STATE_BIT;
  EXPECT_EQ(Snapshot(), Expected);
}

}  // namespace
