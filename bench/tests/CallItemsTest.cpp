// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fault and cut lists as the rules' model and the host run apply them
// (bench/tables/CallItems.h): both refuse the same item for the same reason,
// and both apply every item they accept, any number of faults a boot; the
// host model itself fails no call that never fails.
#include <gtest/gtest.h>

#include "bench/hostplatform/PlanRun.h"
#include "bench/rules/BootRules.h"

using namespace HostModel;

namespace {

std::vector<CALL_ITEM> Items(const char *List) {
  CALL_ITEM   Parsed[CALL_LIST_MAX];
  const INT32 Count = ParseCallList(List, Parsed, CALL_LIST_MAX);
  EXPECT_GE(Count, 0) << List;
  return {Parsed, Parsed + (Count > 0 ? Count : 0)};
}

struct RUN_QUESTION {
  const char *Plan;
  const char *Faults;
  const char *Cuts;
};

/** The question's answers: the rules' and the host run's, one signal a boot. **/
std::pair<CALL_ITEM_REFUSAL, CALL_ITEM_REFUSAL> Ask(const RUN_QUESTION                 &Question,
                                                    std::vector<Oracle::EXPECTED_BOOT> *Expected,
                                                    HOST_RUN                           *Host) {
  RUN_PLAN Plan{};
  EXPECT_TRUE(ParseRunPlan(Question.Plan, &Plan));
  const std::vector<unsigned> Signals(Plan.Length, 1);
  CALL_ITEM_REFUSAL           Rules{};
  *Expected =
      Oracle::ExpectedBoots({Plan, Signals, Items(Question.Faults), Items(Question.Cuts)}, &Rules);
  *Host = RunPlanOnHost(Plan, Signals, Items(Question.Faults), Items(Question.Cuts));
  return {Rules, Host->Refusal};
}

struct REFUSAL_CASE {
  RUN_QUESTION Question;
  const char  *Refusal;  // as the stand-in's failure line words it
};

TEST(CallItemsTest, BothSidesRefuseAnItemTheyCannotApply) {
  for (const REFUSAL_CASE &Case : {
           REFUSAL_CASE{{"10-", "1.99", ""}, "fault:1.99:no-such-call"},
           // The failed allocation ends the entry point: no GetVariable follows.
           REFUSAL_CASE{{"10-", "1.A1,1.G1", ""}, "fault:1.G1:no-such-call"},
           REFUSAL_CASE{{"10-", "4.1", ""}, "fault:4.1:no-such-boot"},
           REFUSAL_CASE{{"10-", "2.V1,2.V1", ""}, "fault:2.V1:duplicate"},
           REFUSAL_CASE{{"10-", "1.8,1.V1", ""}, "fault:1.V1:same-call"},
           REFUSAL_CASE{{"10-", "1.Z1", ""}, "fault:1.Z1:never-fails"},
           REFUSAL_CASE{{"10-", "2.S", ""}, "fault:2.S1:never-fails"},
           // With no state recorded in boot 1, call 7 of the failing boot is
           // CloseEvent after its failed join: named by its place.
           REFUSAL_CASE{{"1x0-1", "1.1,2.7", ""}, "fault:2.7:never-fails"},
           REFUSAL_CASE{{"10-", "", "3.30"}, "cut:3.30:no-such-call"},
           REFUSAL_CASE{{"10-", "", "2.1,1.3"}, "cut:1.3:out-of-order"},
           REFUSAL_CASE{{"10-", "", "4.1"}, "cut:4.1:no-such-boot"},
       }) {
    SCOPED_TRACE(std::string(Case.Question.Plan) + " --fault " + Case.Question.Faults + " --cut " +
                 Case.Question.Cuts);
    std::vector<Oracle::EXPECTED_BOOT> Expected;
    HOST_RUN                           Host;
    const auto [Rules, Run] = Ask(Case.Question, &Expected, &Host);
    for (const CALL_ITEM_REFUSAL &Refusal : {Rules, Run}) {
      CHAR8 Word[48];
      (void)FormatCallItemRefusal(Refusal, Word, sizeof(Word));
      EXPECT_STREQ(Word, Case.Refusal);
    }
    EXPECT_TRUE(Expected.empty());
    EXPECT_TRUE(Host.Boots.empty());
  }
}

struct APPLIED_CASE {
  RUN_QUESTION             Question;
  std::vector<std::string> Failed;  // the letters of each boot's failed calls, in order
  std::vector<unsigned>    Cuts;    // each boot's runs a cut ended
};

TEST(CallItemsTest, EveryItemIsAppliedOnBothSides) {
  for (const APPLIED_CASE &Case : {
           APPLIED_CASE{{"10-", "2.G1,2.G2,2.V1", ""}, {"", "GGV", ""}, {0, 0, 0}},
           // The failing boot's join fails beside the faults.
           APPLIED_CASE{{"1x0-1", "2.R1,2.G2", ""}, {"", "GRX", "", "", ""}, {0, 0, 0, 0, 0}},
           APPLIED_CASE{{"10-", "1.2,1.V1,3.U1,3.K1", ""}, {"GV", "", "UK"}, {0, 0, 0}},
           // The call fails and the power goes; the boot runs again, failing it again.
           APPLIED_CASE{{"10-", "1.8", "1.8,1.2"}, {"V", "", ""}, {2, 0, 0}},
       }) {
    SCOPED_TRACE(std::string(Case.Question.Plan) + " --fault " + Case.Question.Faults + " --cut " +
                 Case.Question.Cuts);
    std::vector<Oracle::EXPECTED_BOOT> Expected;
    HOST_RUN                           Host;
    const auto [Rules, Run] = Ask(Case.Question, &Expected, &Host);
    ASSERT_EQ(Rules.Error, CALL_ITEM_ERROR::None);
    ASSERT_EQ(Run.Error, CALL_ITEM_ERROR::None);
    ASSERT_EQ(Host.Boots.size(), Case.Failed.size());
    ASSERT_EQ(Expected.size(), Case.Failed.size());
    for (size_t Boot = 0; Boot < Case.Failed.size(); Boot++) {
      SCOPED_TRACE("boot " + std::to_string(Boot + 1));
      std::string Failed;
      for (const Oracle::INJECTED_FAULT &Fault : Host.Boots[Boot].Report.Faults) {
        Failed += DriverCallLetter(Fault.Which);
      }
      EXPECT_EQ(Failed, Case.Failed[Boot]);
      EXPECT_EQ(Host.Boots[Boot].CutRuns.size(), Case.Cuts[Boot]);
      EXPECT_EQ(Expected[Boot].Cuts, Case.Cuts[Boot]);
      EXPECT_TRUE(Host.Boots[Boot].Report.Outcome == Expected[Boot].Outcome);
      EXPECT_EQ(Host.Boots[Boot].Report.CallLetters, Expected[Boot].CallLetters);
    }
  }
}

TEST(CallItemsDeathTest, TheModelAbortsOnAFaultWhereTheFirmwareNeverFails) {
  EXPECT_DEATH(
      {
        FirmwareModel Model;
        HostPlatform  Platform(Model);
        Model.FailCall(Service::CloseEvent, 1, EFI_INVALID_PARAMETER);
        (void)Platform.RunBoot(PLAN_LETTER::FeatureOn);
      },
      "a fault was armed on CloseEvent, which the firmware never fails");
}

}  // namespace
