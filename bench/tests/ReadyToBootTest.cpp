// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ready-to-boot patch of the signature structure in the legacy region.
// The region is read-only outside UnLock/Lock, so an edit outside the
// bracket faults and fails the run.
#include <gtest/gtest.h>

#include <cstring>

#include "bench/hostplatform/SmbiosBuilder.h"
#include "bench/tables/ReferenceScan.h"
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

// A platform that also publishes an SMBIOS 3.x entry point keeps a second
// copy of the structures, which the operating system reads: it gets the
// same edits as the 2.x table, in the same bracket, or none.
class TwoTablesTest : public ReadyToBootFixture, public ::testing::Test {
 protected:
  /**
    Publishes Table as the 2.x table in the region and Table3 as the 3.x one,
    in ordinary memory, or, with SameTable, a 3.x entry point for the 2.x
    table itself. MaxSize overrides the 3.x entry point's size.
  **/
  void PublishBoth(const SmbiosBuilder &Table, const SmbiosBuilder &Table3, bool SameTable,
                   INT64 MaxSize = -1) {
    Publish(Table);
    if (SameTable) {
      EntryPoint3 = Table.EntryPoint3(TABLE, MaxSize);
    } else {
      // Bytes past the table that a scan overrunning its size would match.
      Copy = Table3.Table();
      Copy.insert(Copy.end(), {'w', 'Z', 'e', 'l'});
      EntryPoint3 = Table3.EntryPoint3(reinterpret_cast<UINTN>(Copy.data()),
                                       MaxSize >= 0 ? MaxSize : Table3.Table().size());
    }
    Model.PublishSmbios3(&EntryPoint3);
    CopyBefore = Copy;
  }
  /** The first signature structure's two bits in Bytes, as the operating system reads them. **/
  static std::pair<int, int> Bits(const Bytes &Table) {
    const INT32 At = ReferenceScan(Table.data(), Table.size());
    return At < 0 ? std::pair{-1, -1}
                  : std::pair{ReferenceCapabilityBit(Table.data(), At),
                              ReferenceStateBit(Table.data(), At)};
  }
  /** The driver's calls in this boot, of Which when given. **/
  UINTN CallsThisBoot(std::optional<Service> Which = std::nullopt) const {
    UINTN Count = 0;
    for (const auto &Call : Model.Trace()) {
      Count += Call.Boot == Model.Boot() && (!Which || Call.Which == *Which);
    }
    return Count;
  }
  UINTN Brackets() const { return CallsThisBoot(Service::LegacyRegionUnLock); }

  Bytes                        Copy, CopyBefore;
  SMBIOS_TABLE_3_0_ENTRY_POINT EntryPoint3{};
};

SmbiosBuilder PlatformTable() {
  SmbiosBuilder Table;
  Table.Structure(0, {1, 2, 3, 4, 5, 6, 7}, {"Vendor"})
      .SignatureStructure(kCapabilitySet, kStateByte)
      .End();
  return Table;
}

TEST_F(TwoTablesTest, BothTablesTakeTheSameEditsInOneBracket) {
  struct EDIT_CASE {
    UINT8 ClearCapability, State;
    int   Capability, StateBit;  // what both tables must show after
  };
  for (const bool SameTable : {false, true}) {
    for (const EDIT_CASE &Case : {EDIT_CASE{1, 1, 0, 1}, EDIT_CASE{0, 1, 1, 1},
                                  EDIT_CASE{1, 0, 0, 0}, EDIT_CASE{0, 0, 1, 0}}) {
      SCOPED_TRACE(::testing::Message() << (SameTable ? "one table" : "two tables") << ", clear "
                                        << int(Case.ClearCapability) << ", state "
                                        << int(Case.State));
      // The same boot without a 3.x table, for its number of calls.
      Start(Case.ClearCapability, Case.State);
      Publish(PlatformTable());
      Model.SignalReadyToBoot();
      const UINTN Alone = CallsThisBoot();
      Model.Reboot();

      Start(Case.ClearCapability, Case.State);
      PublishBoth(PlatformTable(), PlatformTable(), SameTable);
      Model.SignalReadyToBoot();
      EXPECT_EQ(Bits(Snapshot()), std::pair(Case.Capability, Case.StateBit));
      if (!SameTable) {
        EXPECT_EQ(Bits(Copy), std::pair(Case.Capability, Case.StateBit));
      }
      EXPECT_EQ(Brackets(), 1u);
      EXPECT_EQ(CallsThisBoot(Service::LegacyRegionLock), 1u);
      EXPECT_EQ(CallsThisBoot(), Alone) << "the 3.x table costs no firmware call";
      EXPECT_TRUE(Model.Region().Locked());
      Model.Reboot();
    }
  }
}

TEST_F(TwoTablesTest, EachTableIsJudgedByItsOwnFirstStructure) {
  const UINT32 Clear = kCapabilitySet & ~CAPABILITY;
  struct TABLE_CASE {
    const char   *Name;
    SmbiosBuilder Table, Table3;
    INT64         MaxSize;  // the 3.x entry point's; -1 the 3.x table's length
    int           Capability, StateBit, Capability3, StateBit3;
    bool          Bracket;
  };
  SmbiosBuilder NoSignature;
  NoSignature.Structure(0, {1, 2, 3}, {"Vendor"}).End();
  SmbiosBuilder Cleared;
  Cleared.SignatureStructure(Clear, kStateByte).End();
  SmbiosBuilder OtherFirst;  // a signature structure of its own ahead of the platform's
  OtherFirst.SignatureStructure(kCapabilitySet, 0x00).SignatureStructure(Clear, kStateByte).End();
  SmbiosBuilder NearStart;  // "wZel" too near the start, then the platform's structure
  NearStart.Raw({0, 0, 0, 0, 0, 0, 0, 0, 'w', 'Z', 'e', 'l'})
      .SignatureStructure(kCapabilitySet, kStateByte)
      .End();
  UINT32        CutAt = 0;
  SmbiosBuilder Cut;
  Cut.Structure(0, {1, 2, 3}).SignatureStructure(kCapabilitySet, kStateByte, &CutAt).End();
  // A 3.x table may outgrow a 2.x one: its size is 32 bits, the signature past 64 KiB.
  UINT32        FarAt = 0;
  SmbiosBuilder Far;
  Far.Structure(0, {1, 2, 3}).FillTo(0x10100).SignatureStructure(kCapabilitySet, kStateByte, &FarAt).End();

  const TABLE_CASE Cases[] = {
      {"3.x table without a signature structure", PlatformTable(), NoSignature, -1, 0, 1, -1, -1,
       true},
      {"3.x capability already clear", PlatformTable(), Cleared, -1, 0, 1, 0, 0, true},
      {"only the 3.x capability set", Cleared, PlatformTable(), -1, 0, 0, 0, 1, true},
      {"neither capability set", Cleared, Cleared, -1, 0, 0, 0, 0, false},
      {"another first structure in the 3.x table", Cleared, OtherFirst, -1, 0, 0, 0, 1, true},
      {"a signature too near the 3.x table's start", Cleared, NearStart, -1, 0, 0, 0, 1, true},
      {"the 3.x signature cut by its maximum size", Cleared, Cut, CutAt + 3, 0, 0, 1, 0, false},
      {"a 3.x maximum size of 0", Cleared, PlatformTable(), 0, 0, 0, 1, 0, false},
      {"a 3.x table past 64 KiB", Cleared, Far, -1, 0, 0, 0, 1, true},
  };
  ASSERT_GT(FarAt, 0xFFFFu);
  for (const TABLE_CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Start(1, 1);
    PublishBoth(Case.Table, Case.Table3, false, Case.MaxSize);
    Model.SignalReadyToBoot();
    EXPECT_EQ(Bits(Snapshot()), std::pair(Case.Capability, Case.StateBit));
    EXPECT_EQ(Bits(Copy), std::pair(Case.Capability3, Case.StateBit3));
    EXPECT_EQ(Brackets(), Case.Bracket ? 1u : 0u);
    // Nothing but the first signature structure's two bits changes.
    Bytes Expected = CopyBefore;
    const INT32 At = ReferenceScan(Copy.data(), Copy.size());
    if (At >= 0 && Case.Bracket && ReferenceCapabilityBit(CopyBefore.data(), At) != 0) {
      Expected[At - CAPABILITY_DWORD_DISTANCE + 1] &= ~(CAPABILITY >> 8);
      Expected[At - STATE_BYTE_DISTANCE] |= STATE_BIT;
    }
    EXPECT_EQ(Copy, Expected);
    Model.Reboot();
  }
}

TEST_F(TwoTablesTest, MissingPiecesOrAFailedUnlockLeaveBothTablesAlone) {
  for (const bool SameTable : {false, true}) {
    SCOPED_TRACE(SameTable ? "one table" : "two tables");
    struct MISSING {
      const char *Name;
      bool        Protocol, State, Region, UnlockFails;
    };
    for (const MISSING &Case : {MISSING{"no SMBIOS table protocol", false, true, true, false},
                                MISSING{"no recorded state", true, false, true, false},
                                MISSING{"no legacy region protocol", true, true, false, false},
                                MISSING{"a failed UnLock", true, true, true, true}}) {
      SCOPED_TRACE(Case.Name);
      Start(1, Case.State ? std::optional<UINT8>(1) : std::nullopt, Case.Region);
      if (Case.Protocol) {
        PublishBoth(PlatformTable(), PlatformTable(), SameTable);
      } else {
        // Only the configuration table's entry: the 2.x table's protocol is missing.
        Copy        = PlatformTable().Table();
        CopyBefore  = Copy;
        EntryPoint3 = PlatformTable().EntryPoint3(reinterpret_cast<UINTN>(Copy.data()));
        Model.PublishSmbios3(&EntryPoint3);
        Before = Snapshot();
      }
      if (Case.UnlockFails) {
        Model.FailCall(Service::LegacyRegionUnLock, 1, EFI_DEVICE_ERROR);
      }
      Model.SignalReadyToBoot();
      EXPECT_EQ(Snapshot(), Before);
      EXPECT_EQ(Copy, CopyBefore);
      Model.Reboot();
    }
  }
}

TEST_F(TwoTablesTest, MalformedEntryPointIsNoTable) {
  struct MALFORMED {
    const char *Name;
    void (*Spoil)(SMBIOS_TABLE_3_0_ENTRY_POINT *);
  };
  // A scan of the last two would fault: nothing is mapped there.
  for (const MALFORMED &Case :
       {MALFORMED{"wrong anchor", [](auto *Entry) { Entry->AnchorString[3] = '2'; }},
        MALFORMED{"length under 0x18", [](auto *Entry) { Entry->EntryPointLength = 0x17; }},
        MALFORMED{"table address 0", [](auto *Entry) { Entry->TableAddress = 0; }},
        MALFORMED{"table end wraps", [](auto *Entry) {
                    Entry->TableAddress     = ~UINT64{0} - 0x0FFF;
                    Entry->TableMaximumSize = 0x2000;
                  }}}) {
    SCOPED_TRACE(Case.Name);
    Start(1, 1);
    PublishBoth(PlatformTable(), PlatformTable(), false);
    Case.Spoil(&EntryPoint3);
    Model.SignalReadyToBoot();
    EXPECT_EQ(Bits(Snapshot()), std::pair(0, 1)) << "the 2.x table is edited as ever";
    EXPECT_EQ(Copy, CopyBefore);
    EXPECT_EQ(Brackets(), 1u);
    Model.Reboot();
  }
}

TEST_F(TwoTablesTest, EveryLaterSignalRepeatsCleanly) {
  for (const bool SameTable : {false, true}) {
    SCOPED_TRACE(SameTable ? "one table" : "two tables");
    // Cleared once: later runs find both bits clear and leave the region alone.
    Start(1, 1);
    PublishBoth(PlatformTable(), PlatformTable(), SameTable);
    Model.SignalReadyToBoot();
    const Bytes Table = Snapshot(), Table3 = Copy;
    Model.SignalReadyToBoot();
    Model.SignalReadyToBoot();
    EXPECT_EQ(Snapshot(), Table);
    EXPECT_EQ(Copy, Table3);
    EXPECT_EQ(Brackets(), 1u);
    Model.Reboot();

    // Kept: every run brackets the region again and sets what is set already.
    Start(0, 1);
    PublishBoth(PlatformTable(), PlatformTable(), SameTable);
    Model.SignalReadyToBoot();
    const Bytes Kept = Snapshot(), Kept3 = Copy;
    Model.SignalReadyToBoot();
    EXPECT_EQ(Snapshot(), Kept);
    EXPECT_EQ(Copy, Kept3);
    EXPECT_EQ(Bits(Snapshot()), std::pair(1, 1));
    EXPECT_EQ(Brackets(), 2u);
    Model.Reboot();
  }
}

}  // namespace
