// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform that publishes an SMBIOS 3.x table beside the 2.x one, as
// the bench has it: the host platform's 3.x table is a copy of its own in
// ordinary memory with the 3.x inputs in it, the 2.x inputs not; an input
// of the 3.x table is refused, by name, wherever the firmware publishes no
// 3.x table, by the rules' model, the host run and the judge alike; and the
// bench's own reading of a 3.x entry point (bench/tables/ReferenceSmbios3.h)
// gives the driver's answer on every case.
#include <gtest/gtest.h>

#include "bench/hostplatform/PlanRun.h"
#include "bench/hostplatform/SmbiosBuilder.h"
#include "bench/rules/RunJudge.h"
#include "bench/tables/ReferenceScan.h"
#include "bench/tables/ReferenceSmbios3.h"
#include "smbios/Smbios3Table.h"

using namespace HostModel;
using namespace Oracle;

namespace {

FIRMWARE_FACTS Firmware(const char *Name) {
  FIRMWARE_FACTS Facts{};
  EXPECT_TRUE(FirmwareOfName(Name, &Facts)) << Name;
  return Facts;
}

/** A boot of the feature on with Inputs planted. **/
PLANNED_BOOT FeatureOn(std::initializer_list<PLATFORM_INPUT> Inputs = {}) {
  PLANNED_BOOT Boot{PLAN_LETTER::FeatureOn, 0, OS_STAGE::NoStage};
  for (const PLATFORM_INPUT Input : Inputs) {
    Boot.Inputs |= 1u << static_cast<UINT32>(Input);
  }
  return Boot;
}

// What the host platform published in the configuration table, as the driver found it.
struct PUBLISHED {
  bool                    Has3 = false;
  REFERENCE_SMBIOS3_TABLE Table3{};
  UINT32                  Table = 0;  // the 2.x table's address
};

/** Runs Boot on a fresh host platform of Firmware, noting what it published at ready-to-boot. **/
BOOT_REPORT RunNoting(const char *Name, const PLANNED_BOOT &Boot, PUBLISHED *Seen) {
  FirmwareModel Model;
  HostPlatform  Platform(Model, Firmware(Name));
  Model.DuringCall(Service::SmbiosGetEntryPoint, 1, [&Model, Seen] {
    Seen->Has3  = ReferencePublishedSmbios3(Model.SystemTable(), &Seen->Table3);
    Seen->Table = Model.SmbiosEntryPoint()->TableAddress;
  });
  return Platform.RunBoot(Boot, 1);
}

TEST(TwoTablePlatformTest, TheHostPlatformKeepsA3xCopyOfItsOwnInOrdinaryMemory) {
  PUBLISHED   Seen;
  BOOT_REPORT Report = RunNoting("spliced-smbios3", FeatureOn(), &Seen);
  ASSERT_TRUE(Seen.Has3);
  EXPECT_TRUE(Seen.Table3.Address < LEGACY_BIOS_REGION_START ||
              Seen.Table3.Address >= LEGACY_BIOS_REGION_START + LEGACY_BIOS_REGION_LENGTH)
      << "EDK II keeps the 3.x table in ordinary memory";
  EXPECT_NE(Seen.Table3.Address, Seen.Table);
  EXPECT_EQ(Seen.Table3.Size, Report.Table3Before.size()) << "its real length as its maximum size";
  EXPECT_EQ(Report.Table3Before, Report.TableBefore) << "the same structures, in a copy";
  // Both are settled: the report gives the 3.x table's bits too.
  EXPECT_EQ(std::vector<int>({Report.Outcome.Cap3Before, Report.Outcome.StateBit3Before,
                              Report.Outcome.Cap3After, Report.Outcome.StateBit3After}),
            std::vector<int>({1, 0, 0, 1}));
  EXPECT_EQ(ValuesOf(Report).at(ReportKey::table3_before),
            ValuesOf(Report).at(ReportKey::table3_after));

  // The 2.x table's inputs stay in the 2.x table; the 3.x table's in the 3.x one.
  Report = RunNoting("spliced-smbios3",
                     FeatureOn({PLATFORM_INPUT::TwoSignatures, PLATFORM_INPUT::Smbios3OtherFirst}),
                     &Seen);
  EXPECT_EQ(ReferenceScan(Report.Table3Before.data(), Report.Table3Before.size()),
            static_cast<INT32>(CAPABILITY_DWORD_DISTANCE + 4)) << "its own signature structure first";
  EXPECT_EQ(Report.Outcome.Cap3Before, 0);
  EXPECT_EQ(Report.Table3After, Report.Table3Before) << "its first structure's capability is clear";
  EXPECT_NE(Report.TableAfter, Report.TableBefore);
  Report = RunNoting("spliced-smbios3", FeatureOn({PLATFORM_INPUT::Smbios3Malformed}), &Seen);
  EXPECT_FALSE(Seen.Has3) << "a wrong anchor gives no table";
  EXPECT_TRUE(Report.Table3Before.empty());
  EXPECT_EQ(Report.Outcome.Cap3Before, -1);

  // Without a 3.x table the report says so.
  Report = RunNoting("spliced", FeatureOn(), &Seen);
  EXPECT_FALSE(Seen.Has3);
  EXPECT_EQ(Report.Outcome.Cap3After, -1);
  EXPECT_EQ(ValuesOf(Report).at(ReportKey::table3_after), "0x00000000");
}

TEST(TwoTablePlatformTest, A3xInputIsRefusedByNameWhereThereIsNo3xTable) {
  for (const PLATFORM_INPUT Input : {PLATFORM_INPUT::Smbios3NoSignature,
                                     PLATFORM_INPUT::Smbios3OtherFirst,
                                     PLATFORM_INPUT::Smbios3Malformed}) {
    const std::string Plan = std::string("1[") + PlatformInputName(Input) + "]1";
    SCOPED_TRACE(Plan);
    RULES_QUESTION Question;
    ASSERT_TRUE(ParseRunPlan(Plan.c_str(), &Question.Plan));
    Question.Signals = {1, 1};
    for (const char *Name : {"spliced", "strict", "smm-enforcing"}) {
      SCOPED_TRACE(Name);
      Question.Firmware = Firmware(Name);
      PLATFORM_INPUT_REFUSAL Rules{}, Judged{};
      EXPECT_TRUE(ExpectedBoots(Question, nullptr, &Rules).empty());
      EXPECT_TRUE(JudgeRun({}, Question, nullptr, &Judged).empty());
      const HOST_RUN Host = RunPlanOnHost(Question.Plan, Question.Signals, {}, {}, Question.Firmware);
      EXPECT_TRUE(Host.Boots.empty());
      for (const PLATFORM_INPUT_REFUSAL &Refusal : {Rules, Judged, Host.InputRefusal}) {
        CHAR8 Word[64];
        (void)FormatInputRefusal(Refusal, Word, sizeof(Word));
        EXPECT_EQ(std::string(Word),
                  std::string("input:2:") + PlatformInputName(Input) + ":no-smbios3-table");
      }
      EXPECT_NE(RefusalMessage(Host.InputRefusal, Name).find(PlatformInputName(Input)),
                std::string::npos);
    }
    // Where there is a 3.x table it is planted.
    Question.Firmware = Firmware("smm-smbios3");
    PLATFORM_INPUT_REFUSAL Refusal{};
    EXPECT_EQ(ExpectedBoots(Question, nullptr, &Refusal).size(), 2u);
    EXPECT_EQ(Refusal.Boot, 0u);
    EXPECT_EQ(RunPlanOnHost(Question.Plan, Question.Signals, {}, {}, Question.Firmware).Boots.size(),
              2u);
  }
}

TEST(ReferenceSmbios3Test, TheBenchReadsEveryEntryPointAsTheDriverDoes) {
  static UINT8 Table[0x100];
  const UINT64 Here = reinterpret_cast<UINTN>(Table);
  struct ENTRY_CASE {
    const char *Name;
    UINT64      Address;
    UINT32      Size;
    void (*Change)(UINT8 *Entry);
    bool Given;  // what the SMBIOS standard makes of it
  };
  const auto None = [](UINT8 *) {};
  const ENTRY_CASE Cases[] = {
      {"as built", Here, sizeof(Table), None, true},
      {"a size of 0", Here, 0, None, true},
      {"anchor byte 0", Here, 16, [](UINT8 *E) { E[0] = '-'; }, false},
      {"anchor byte 2", Here, 16, [](UINT8 *E) { E[2] = 'm'; }, false},
      {"anchor byte 3", Here, 16, [](UINT8 *E) { E[3] = '2'; }, false},
      {"anchor byte 4", Here, 16, [](UINT8 *E) { E[4] = 0; }, false},
      {"length 0x17", Here, 16, [](UINT8 *E) { E[SMBIOS3_ENTRY_LENGTH_AT] = 0x17; }, false},
      {"length 0", Here, 16, [](UINT8 *E) { E[SMBIOS3_ENTRY_LENGTH_AT] = 0; }, false},
      {"length 0x20", Here, 16, [](UINT8 *E) { E[SMBIOS3_ENTRY_LENGTH_AT] = 0x20; }, true},
      {"address 0", 0, 16, None, false},
      {"an end at the top of the address space", ~UINT64{0} - 0xFF, 0xFF, None, true},
      {"an end one past it", ~UINT64{0} - 0xFF, 0x100, None, false},
      {"an end far past it", ~UINT64{0} - 0xFF, 0xFFFFFFFF, None, false},
  };
  for (const ENTRY_CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FirmwareModel                Model;
    SMBIOS_TABLE_3_0_ENTRY_POINT Entry = SmbiosBuilder().EntryPoint3(Case.Address, Case.Size);
    Case.Change(reinterpret_cast<UINT8 *>(&Entry));
    Model.PublishSmbios3(&Entry);
    REFERENCE_SMBIOS3_TABLE Reference{};
    UINT8                  *Found  = nullptr;
    UINT32                  Length = 0;
    const bool Ours = ReferencePublishedSmbios3(Model.SystemTable(), &Reference);
    EXPECT_EQ(Ours, Case.Given);
    EXPECT_EQ(FindSmbios3Table(Model.SystemTable(), &Found, &Length) != 0, Ours);
    if (Ours) {
      EXPECT_EQ(reinterpret_cast<UINTN>(Found), Reference.Address);
      EXPECT_EQ(Length, Reference.Size);
      EXPECT_EQ(Reference.Address, Case.Address);
      EXPECT_EQ(Reference.Size, Case.Size);
    }
  }
}

}  // namespace
