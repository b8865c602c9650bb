// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot invariants (bench/rules/BootInvariants) and the judge of a run's
// report lines (bench/rules/RunJudge), on real host boots: each case changes
// what a boot left behind to break one thing, and the invariants must name
// that thing and nothing else (a kept case: nothing); the judge, reading the
// same boot as report lines, must find the same. Then whole runs: every
// boot the driver really makes under each fault of the three-boot sequence
// (each call that can fail) is judged clean, a boot is resident exactly when the rules' model says
// (an "x" boot with a second fault too), and between two looks at the
// variables only what the driver may change may change, unless the
// platform planted inputs or the operating system ran a stage in between.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "bench/hostplatform/HostPlatform.h"
#include "bench/rules/BootInvariants.h"
#include "bench/rules/RunJudge.h"
#include "bench/tables/ReferenceScan.h"

using namespace HostModel;
using namespace Oracle;

namespace {

/** The report lines of Reports as events, each boot framed by its standin and done lines. **/
std::vector<REPORT_EVENT> Events(const std::vector<BOOT_REPORT> &Reports) {
  std::vector<REPORT_EVENT> Found;
  for (const BOOT_REPORT &Report : Reports) {
    Found.push_back({Report.Boot, ReportKey::standin, "1"});
    for (const REPORT_VALUE &Value : ReportValues(Report)) {
      Found.push_back({Report.Boot, Value.Key, Value.Value});
    }
    Found.push_back({Report.Boot, ReportKey::done, "1"});
  }
  return Found;
}

/** The judge's problems, as "boot <n>: <text>". **/
std::vector<std::string> Judged(const std::vector<REPORT_EVENT> &Found, const std::string &Plan,
                                std::vector<CALL_ITEM> Faults = {}) {
  RULES_QUESTION Question;
  EXPECT_TRUE(ParseRunPlan(Plan.c_str(), &Question.Plan)) << Plan;
  Question.Signals = std::vector<unsigned>(Question.Plan.Length, 1);
  Question.Faults  = std::move(Faults);
  std::vector<std::string> Texts;
  for (const JUDGED_PROBLEM &Problem : JudgeRun(Found, Question)) {
    Texts.push_back("boot " + std::to_string(Problem.Boot) + ": " + Problem.Text);
  }
  return Texts;
}

// What a host run arms before a boot: a fault, or nothing.
using ARM = std::function<VOID(FirmwareModel &)>;

/**
  The host run of Plan on Firmware, Arms[Boot - 1] armed before each boot,
  each stage run after its boot.
**/
std::vector<BOOT_REPORT> HostRun(const std::string &Plan, const std::vector<ARM> &Arms = {},
                                 const char *Firmware = DEFAULT_FIRMWARE_NAME) {
  RUN_PLAN Parsed{};
  EXPECT_TRUE(ParseRunPlan(Plan.c_str(), &Parsed)) << Plan;
  FIRMWARE_FACTS Facts{};
  EXPECT_TRUE(FirmwareOfName(Firmware, &Facts)) << Firmware;
  FirmwareModel            Model;
  HostPlatform             Platform(Model, Facts);
  std::vector<BOOT_REPORT> Reports;
  for (UINT32 Index = 0; Index < Parsed.Length; Index++) {
    Model.ClearFaults();
    if (Index < Arms.size() && Arms[Index]) {
      Arms[Index](Model);
    }
    Reports.push_back(Platform.RunBoot(Parsed.Boots[Index]));
    (void)Platform.RunOsStage(Parsed.Boots[Index].Stage);
  }
  return Reports;
}

// A boot changed after it ran; Problem is what the invariants must say, nullptr for nothing.
struct INVARIANT_CASE {
  const char                        *Name;
  const char                        *Problem;
  std::function<VOID(BOOT_REPORT *)> Change;
};

UINTN CapabilityByte(const std::vector<UINT8> &Table) {
  return static_cast<UINTN>(ReferenceScan(Table.data(), Table.size())) - CAPABILITY_DWORD_DISTANCE +
         1;  // bit 13 of the dword is bit 5 of its second byte
}
UINTN StateByte(const std::vector<UINT8> &Table) {
  return static_cast<UINTN>(ReferenceScan(Table.data(), Table.size())) - STATE_BYTE_DISTANCE;
}
constexpr UINT8 CAPABILITY_BIT_IN_BYTE = static_cast<UINT8>(CAPABILITY_BIT >> 8);

TEST(BootInvariantsTest, EachBrokenBootShowsWhatBrokeAndTheJudgeReadsTheSame) {
  // The second boot of "11" on a platform with a 3.x table: start-up finds
  // state 1 and sets the feature-enable byte, feature-ready records 1
  // again, ready-to-boot keeps the capability bit and sets the state bit,
  // in both tables.
  const BOOT_REPORT                 Base  = HostRun("11", {}, "spliced-smbios3").back();
  const std::vector<INVARIANT_CASE> Cases = {
      {"as it ran", nullptr, [](BOOT_REPORT *) {}},
      {"another Setup byte", "a Setup byte other than its two options changed",
       [](BOOT_REPORT *R) { R->SetupAtEnd->Data[5] ^= 1; }},
      {"the enable byte to 2", "feature-enable byte changed from 0 to 2",
       [](BOOT_REPORT *R) { R->SetupAtEnd->Data[SETUP_FEATURE_ENABLE_OFFSET] = 2; }},
      {"the option to 2", "state-dependent option changed from 1 to 2",
       [](BOOT_REPORT *R) { R->SetupAtEnd->Data[SETUP_STATE_OPTION_OFFSET] = 2; }},
      {"Setup's attributes", "Setup changed its attributes from 7 to 3",
       [](BOOT_REPORT *R) { R->SetupAtEnd->Attributes = 3; }},
      {"Setup's length", "Setup changed its length from 1609 to 1608",
       [](BOOT_REPORT *R) { R->SetupAtEnd->Data.pop_back(); }},
      {"Setup deleted", "Setup was deleted", [](BOOT_REPORT *R) { R->SetupAtEnd.reset(); }},
      {"Setup created", "Setup was created", [](BOOT_REPORT *R) { R->SetupAtStart.reset(); }},
      {"a state of 2", "malformed: 1 byte(s), attributes 3, value 2",
       [](BOOT_REPORT *R) {
         R->StateAtEnd = VARIABLE{3, {2}};
       }},
      {"a state of two bytes", "malformed: 2 byte(s)",
       [](BOOT_REPORT *R) {
         R->StateAtEnd = VARIABLE{3, {1, 0}};
       }},
      {"a state with runtime access", "malformed: 1 byte(s), attributes 7",
       [](BOOT_REPORT *R) {
         R->StateAtEnd = VARIABLE{7, {0}};
       }},
      {"the record deleted", "the state variable was deleted",
       [](BOOT_REPORT *R) { R->StateAtEnd.reset(); }},
      {"a planted state deleted", nullptr,
       [](BOOT_REPORT *R) {
         R->StateAtStart = VARIABLE{7, {1}};
         R->StateAtEnd.reset();
       }},
      {"a planted state kept as found", nullptr,
       [](BOOT_REPORT *R) {
         R->StateAtStart = R->StateAtEnd = VARIABLE{7, {1, 1}};
       }},
      {"another table byte", "the table changed beyond the capability and state bits",
       [](BOOT_REPORT *R) { R->TableAfter[10] ^= 1; }},
      {"the capability bit set", "the capability bit was set",
       [](BOOT_REPORT *R) {
         R->TableBefore[CapabilityByte(R->TableBefore)] &= ~CAPABILITY_BIT_IN_BYTE;
       }},
      {"the state bit cleared", "the state bit was cleared",
       [](BOOT_REPORT *R) {
         R->Table3Before[StateByte(R->Table3Before)] |= STATE_BIT;  // no edit sets it there
         R->TableBefore[StateByte(R->TableBefore)] |= STATE_BIT;
         R->TableAfter[StateByte(R->TableAfter)] &= ~STATE_BIT;
       }},
      {"the region left unlocked", "the legacy region was left unlocked",
       [](BOOT_REPORT *R) { R->RegionLockedAtEnd = false; }},
      {"unlocked after a failed Lock", nullptr,
       [](BOOT_REPORT *R) {
         R->RegionLockedAtEnd = false;
         R->Faults            = {{DRIVER_CALL::LegacyRegionLock,
                                  InjectedFailure(DRIVER_CALL::LegacyRegionLock), 10, false}};
       }},
      {"unlocked after a failed Lock that was not the first failed call", nullptr,
       [](BOOT_REPORT *R) {
         R->RegionLockedAtEnd = false;
         R->Faults            = {
                        {DRIVER_CALL::GetVariable, InjectedFailure(DRIVER_CALL::GetVariable), 8, false},
                        {DRIVER_CALL::LegacyRegionLock, InjectedFailure(DRIVER_CALL::LegacyRegionLock), 14,
                         false}};
       }},
      {"an UnLock without its Lock", "2 UnLock calls but 1 Lock calls",
       [](BOOT_REPORT *R) { R->Outcome.Unlocks++; }},
      // The 3.x table: its own bytes and bits, and the two tables' agreement.
      {"another 3.x table byte", "the 3.x table changed beyond the capability and state bits",
       [](BOOT_REPORT *R) { R->Table3After[10] ^= 1; }},
      {"the 3.x capability bit set", "the 3.x table's capability bit was set",
       [](BOOT_REPORT *R) {
         R->Table3Before[CapabilityByte(R->Table3Before)] &= ~CAPABILITY_BIT_IN_BYTE;
       }},
      {"the 3.x state bit cleared", "the 3.x table's state bit was cleared",
       [](BOOT_REPORT *R) {
         // Set in both before, so that neither edit sets it.
         R->TableBefore[StateByte(R->TableBefore)] |= STATE_BIT;
         R->Table3Before[StateByte(R->Table3Before)] |= STATE_BIT;
         R->Table3After[StateByte(R->Table3After)] &= ~STATE_BIT;
       }},
      {"the 3.x table left alone", "the two tables took different edits",
       [](BOOT_REPORT *R) { R->Table3After = R->Table3Before; }},
      {"only the 3.x capability cleared", "the two tables took different edits",
       [](BOOT_REPORT *R) {
         R->Table3After[CapabilityByte(R->Table3After)] &= ~CAPABILITY_BIT_IN_BYTE;
       }},
      {"the 3.x capability clear before: left alone", nullptr,
       [](BOOT_REPORT *R) {
         R->Table3Before[CapabilityByte(R->Table3Before)] &= ~CAPABILITY_BIT_IN_BYTE;
         R->Table3After = R->Table3Before;
       }},
      {"no 3.x table", nullptr,
       [](BOOT_REPORT *R) {
         R->Table3Before.clear();
         R->Table3After.clear();
       }},
  };
  for (const INVARIANT_CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    BOOT_REPORT Report = Base;
    Case.Change(&Report);
    SummarizeVariablesAndTable(&Report);
    const std::vector<std::string> Problems = CheckBoot(Report);
    if (Case.Problem == nullptr) {
      EXPECT_EQ(Problems, std::vector<std::string>{});
    } else {
      ASSERT_EQ(Problems.size(), 1u) << testing::PrintToString(Problems);
      EXPECT_NE(Problems[0].find(Case.Problem), std::string::npos) << Problems[0];
    }
    // The boot alone through its report lines: no earlier look to hold it against.
    std::vector<std::string> Expected;
    for (const std::string &Problem : Problems) {
      Expected.push_back("boot 2: " + Problem);
    }
    EXPECT_EQ(Judged(Events({Report}), "11"), Expected);
  }
}

TEST(RunJudgeTest, EveryBootTheDriverMakesUnderEachFaultIsClean) {
  const std::vector<BOOT_REPORT> Clean = HostRun("10-");
  unsigned                       Runs  = 0;
  for (UINT32 Boot = 1; Boot <= Clean.size(); Boot++) {
    const std::string &Made     = Clean[Boot - 1].CallLetters;
    unsigned           Failable = 0;  // FailNthCall counts only the calls that can fail
    for (unsigned Call = 1; Call <= Made.size(); Call++) {
      DRIVER_CALL Which{};
      if (!DriverCallOfLetter(Made[Call - 1], &Which) || !DriverCallCanFail(Which)) {
        continue;  // never fails where the driver makes it: no fault is offered there
      }
      SCOPED_TRACE("call " + std::to_string(Call) + " of boot " + std::to_string(Boot) +
                   " failing");
      std::vector<ARM> Arms(Boot);
      Arms[Boot - 1] = [Nth = ++Failable](FirmwareModel &Model) { Model.FailNthCall(Nth); };
      EXPECT_EQ(Judged(Events(HostRun("10-", Arms)), "10-", {{Boot, Call, 0}}),
                std::vector<std::string>{});
      Runs++;
    }
  }
  EXPECT_EQ(Runs, 46u);  // the 50 calls but SignalEvent and CloseEvent, twice each
  EXPECT_EQ(Judged(Events(HostRun("1x0-1-x0")), "1x0-1-x0"), std::vector<std::string>{});
}

// A whole run, perhaps changed after it ran, and what the judge must say of it.
struct RUN_CASE {
  const char                                     *Name;
  const char                                     *Plan;
  std::vector<CALL_ITEM>                          Faults;
  std::vector<ARM>                                Arms;  // the same faults, armed in the host run
  std::function<VOID(std::vector<BOOT_REPORT> *)> Change;
  std::vector<std::string>                        Problems;
};

TEST(RunJudgeTest, ResidencyIsTheRulesAndBetweenBootsOnlyTheDriverChangesAnything) {
  const ARM FailSetupRead = [](FirmwareModel &Model) {
    Model.FailCall(DRIVER_CALL::GetVariable, 1, InjectedFailure(DRIVER_CALL::GetVariable));
  };
  const ARM FailAllocation = [](FirmwareModel &Model) {
    Model.FailCall(DRIVER_CALL::AllocatePool, 1, InjectedFailure(DRIVER_CALL::AllocatePool));
  };
  const auto Resident = [](unsigned Boot, int Value) {
    return [Boot, Value](std::vector<BOOT_REPORT> *Reports) {
      Reports->at(Boot - 1).Outcome.Resident = Value;
    };
  };
  const auto                  None  = [](std::vector<BOOT_REPORT> *) {};
  const std::vector<RUN_CASE> Cases = {
      // Its join fails by the plan and its Setup read by the fault: unloaded, as the rules say.
      {"an x boot with a second fault", "1x0-1", {{2, 1, 'G'}}, {nullptr, FailSetupRead}, None, {}},
      {"an x boot left resident",
       "1x0-1",
       {},
       {},
       Resident(2, 1),
       {"boot 2: resident is 1; by the rules' model the driver is unloaded, its entry point "
        "failing"}},
      {"unloaded unasked",
       "11",
       {},
       {},
       Resident(2, 0),
       {"boot 2: resident is 0; by the rules' model the driver stays resident"}},
      {"resident after a failed allocation",
       "11",
       {{2, 1, 'A'}},
       {nullptr, FailAllocation},
       Resident(2, 1),
       {"boot 2: resident is 1; by the rules' model the driver is unloaded, its entry point "
        "failing"}},
      {"Setup changed between boots",
       "11",
       {},
       {},
       [](std::vector<BOOT_REPORT> *Reports) {
         Reports->at(1).SetupAtStart->Data[5] ^= 1;
         Reports->at(1).SetupAtEnd->Data[5] ^= 1;
       },
       {"boot 2: between boots: a Setup byte other than its two options changed"}},
      {"the state changed between boots",
       "10",
       {},
       {},
       [](std::vector<BOOT_REPORT> *Reports) {
         Reports->at(1).StateAtStart = VARIABLE{3, {2}};
       },
       {"boot 2: between boots: the state variable is malformed: 1 byte(s), attributes 3, value "
        "2"}},
      // The platform plants at boot 2's start, the OS rewrites Setup after boot 1: not the driver.
      {"an input planted", "1[setup-five]1[state-two-bytes]0", {}, {}, None, {}},
      {"an operating-system stage", "1(setup-all-ff)1(plant-one)0", {}, {}, None, {}},
  };
  for (const RUN_CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<BOOT_REPORT> Reports = HostRun(Case.Plan, Case.Arms);
    Case.Change(&Reports);
    for (BOOT_REPORT &Report : Reports) {
      SummarizeVariablesAndTable(&Report);
    }
    EXPECT_EQ(Judged(Events(Reports), Case.Plan, Case.Faults), Case.Problems);
  }
}

TEST(RunJudgeTest, ABootThatRunsAgainIsALookOfItsOwn) {
  // A run cut short after the look at the variables before start-up, then the boot again.
  const BOOT_REPORT         Boot = HostRun("1").front();
  std::vector<REPORT_EVENT> Cut  = {{1, ReportKey::standin, "1"}};
  for (const REPORT_VALUE &Value : ReportValues(Boot)) {
    if (EndKeyOf(Value.Key) != nullptr) {
      Cut.push_back({1, Value.Key, Value.Value});
    }
  }
  std::vector<REPORT_EVENT> Again = Cut;
  for (const REPORT_EVENT &Event : Events({Boot})) {
    Again.push_back(Event);
  }
  EXPECT_EQ(Judged(Again, "1"), std::vector<std::string>{});
  // The interrupted run's start said Setup was there; the rerun finds none.
  for (size_t Index = Cut.size(); Index < Again.size(); Index++) {
    if (Again[Index].Key == ReportKey::setup_start_size) {
      Again[Index].Word = "0";
    }
  }
  const auto Problems = Judged(Again, "1");
  ASSERT_FALSE(Problems.empty());
  EXPECT_EQ(Problems[0], "boot 1: between boots: Setup was deleted");
}

TEST(RunJudgeTest, ReportLinesAmongAFirmwareLog) {
  std::istringstream Text(
      "Loading driver 68805550-7FE5-41ED-A710-0A7126788E7C\n"
      "featuresync-report 1 standin 1\r\n"
      "featuresync-reporting is not a prefix\n"
      "featuresync-report 1 base 0x000000007e1b5000\n"
      "featuresync-report 2 torn\n"
      "featuresync-report x state_start -1\n"
      "featuresync-report 0 failure standin-install\n");
  const auto Found = ReportEvents(Text);
  ASSERT_EQ(Found.size(), 3u);
  EXPECT_EQ(Found[0].Key, "standin");
  EXPECT_EQ(Found[1].Word, "0x000000007e1b5000");
  EXPECT_EQ(Found[2].Boot, 0u);
}

}  // namespace
