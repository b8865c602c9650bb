// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every firmware call of the three-boot sequence that can fail failed in
// turn, and the power cut after every call: no crash, no damaged variable
// or table, each faulted boot exactly what the rules' model makes of the
// same failed call (its outcome, entry status and calls: no failure
// reported as success), and once the fault is gone the machine reaches the
// same state as one that never failed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "bench/hostplatform/HostPlatform.h"
#include "bench/rules/BootInvariants.h"
#include "bench/rules/BootRules.h"
#include "bench/tests/DriverFixture.h"

using namespace HostModel;

namespace {

const std::string kPlan = "10-";

struct END_STATE {
  std::optional<Oracle::VARIABLE> Setup, State;
  std::vector<UINT8>      Table;
  bool                    operator==(const END_STATE &) const = default;
};

/**
  Runs Plan, checking every boot, and each against Expected when given (the
  rules' boots of the same plan); returns the end state of the last boot.
**/
END_STATE RunChecked(HostPlatform &Platform, const std::string &Plan, const char *Phase,
                     const std::vector<Oracle::EXPECTED_BOOT> *Expected = nullptr) {
  END_STATE End;
  for (size_t Index = 0; Index < Plan.size(); Index++) {
    const auto Report = Platform.RunBoot(static_cast<PLAN_LETTER>(Plan[Index]));
    for (const std::string &Problem : Oracle::CheckBoot(Report)) {
      ADD_FAILURE() << Phase << " boot " << Report.Boot << ": " << Problem;
    }
    if (Expected != nullptr) {
      const Oracle::EXPECTED_BOOT &Rules = Expected->at(Index);
      EXPECT_TRUE(Report.Outcome == Rules.Outcome) << Phase << " boot " << Index + 1;
      EXPECT_EQ(Report.EntryStatus, Rules.EntryStatus) << Phase << " boot " << Index + 1;
      EXPECT_EQ(Report.CallLetters, Rules.CallLetters) << Phase << " boot " << Index + 1;
    }
    End = {Report.SetupAtEnd, Report.StateAtEnd, Report.TableAfter};
  }
  return End;
}

/**
  The rules' boots of kPlan with the Failable-th call of the whole sequence
  that can fail failing (as FailNthCall counts), named by its place in its boot.
**/
std::vector<Oracle::EXPECTED_BOOT> RulesWithFault(unsigned Failable) {
  const auto Clean = Oracle::ExpectedBoots(kPlan, std::vector<unsigned>(kPlan.size(), 1));
  Oracle::RULES_QUESTION Question;
  (void)ParseRunPlan(kPlan.c_str(), &Question.Plan);
  Question.Signals = std::vector<unsigned>(kPlan.size(), 1);
  for (UINT32 Boot = 1; Boot <= Clean.size() && Question.Faults.empty(); Boot++) {
    const std::string &Made = Clean[Boot - 1].CallLetters;
    for (UINT32 Call = 1; Call <= Made.size(); Call++) {
      DRIVER_CALL Which{};
      if (DriverCallOfLetter(Made[Call - 1], &Which) && DriverCallCanFail(Which) &&
          --Failable == 0) {
        Question.Faults.push_back({Boot, Call, 0});
        break;
      }
    }
  }
  return Oracle::ExpectedBoots(Question);
}

/**
  Prints a figure line and appends it to the summary file named by
  FEATURESYNC_TEST_SUMMARY, when set (make test prints that file).
**/
VOID Summarise(const std::string &Line) {
  std::printf("%s\n", Line.c_str());
  if (const char *Path = std::getenv("FEATURESYNC_TEST_SUMMARY")) {
    if (std::FILE *Summary = std::fopen(Path, "a")) {
      std::fprintf(Summary, "%s\n", Line.c_str());
      std::fclose(Summary);
    }
  }
}

/**
  The end state of a machine that never failed, after Plan twice; *CallsPerPlan
  counts the calls of one plan, *Failable those of them that can fail.
**/
END_STATE Reference(UINTN *CallsPerPlan, UINTN *Failable = nullptr) {
  FirmwareModel Model;
  HostPlatform  Platform(Model);
  RunChecked(Platform, kPlan, "reference");
  *CallsPerPlan = Model.Trace().size();
  if (Failable != nullptr) {
    *Failable =
        std::count_if(Model.Trace().begin(), Model.Trace().end(),
                      [](const CALL_RECORD &Call) { return DriverCallCanFail(Call.Which); });
  }
  return RunChecked(Platform, kPlan, "reference");
}

TEST(ReliabilityTest, EveryFailedCallKeepsTheInvariantsAndHeals) {
  UINTN           Calls = 0, Failable = 0;
  const END_STATE Expected = Reference(&Calls, &Failable);
  ASSERT_GT(Failable, 0u);
  // Each call that can fail, in turn (FailNthCall counts only those).
  for (unsigned K = 1; K <= Failable; K++) {
    SCOPED_TRACE("call " + std::to_string(K) + " failing");
    FirmwareModel Model;
    HostPlatform  Platform(Model);
    Model.FailNthCall(K);
    const auto Rules = RulesWithFault(K);
    RunChecked(Platform, kPlan, "faulted", &Rules);
    ASSERT_EQ(std::count_if(Model.Trace().begin(), Model.Trace().end(),
                            [](const CALL_RECORD &Call) { return Call.Injected; }),
              1)
        << "the sweep must reach the call it fails";
    EXPECT_TRUE(RunChecked(Platform, kPlan, "healed") == Expected)
        << "fault-free boots must reach the state of a machine that never failed";
  }
  Summarise("fault sweep: " + std::to_string(Calls) + " firmware calls in the sequence, " +
            std::to_string(Failable) + " of them can fail, " + std::to_string(Failable) +
            " faulted runs");
}

TEST(ReliabilityTest, PowerCutAfterEveryCallKeepsTheInvariantsAndHeals) {
  UINTN           Calls    = 0;
  const END_STATE Expected = Reference(&Calls);
  for (unsigned K = 1; K <= Calls; K++) {
    SCOPED_TRACE("power cut after call " + std::to_string(K));
    FirmwareModel Model;
    HostPlatform  Platform(Model);
    Model.CutPowerAfterCall(K);
    bool   Cut         = false;
    size_t Interrupted = 0;
    for (; Interrupted < kPlan.size(); Interrupted++) {
      const auto Report = Platform.RunBoot(static_cast<PLAN_LETTER>(kPlan[Interrupted]));
      if (const auto Store = Model.PowerLossStore()) {
        // The boot ended at the cut: the machine keeps what was written by then.
        const auto Problems = Oracle::CheckBetween(
            Oracle::SetupView(Report.SetupAtStart), Oracle::StateView(Report.StateAtStart),
            Oracle::SetupView(Reported(Store->Find(SETUP_VARIABLE_NAME, gSetupVariableGuid))),
            Oracle::StateView(
                Reported(Store->Find(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid))));
        for (const std::string &Problem : Problems) {
          ADD_FAILURE() << Problem;
        }
        Model.RestoreVariables(*Store);
        Model.Variables().DropVolatile();
        Model.ClearFaults();
        Cut = true;
        break;
      }
    }
    ASSERT_TRUE(Cut) << "the sequence must reach the call the power is cut after";
    // As in real firmware: the boot counter was not advanced, so the machine
    // runs the interrupted boot again and then the rest of the plan; the
    // plan once more must then end where a machine that never lost power does.
    RunChecked(Platform, kPlan.substr(Interrupted), "after power returned");
    EXPECT_TRUE(RunChecked(Platform, kPlan, "healed") == Expected);
  }
  Summarise("power loss: cut after each of " + std::to_string(Calls) +
            " firmware calls, every cut reached");
}

}  // namespace
