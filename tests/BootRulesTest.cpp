// The rules' model (oracle/BootRules) against the host run of the driver:
// over plans that take every letter after every other, with one and two
// ready-to-boot signals a boot and mixed counts, each boot shows exactly
// what the model expects, field by field and call by call. This is what
// makes the model fit to judge a run in real firmware.
#include <gtest/gtest.h>

#include "hostplatform/HostPlatform.h"
#include "oracle/BootRules.h"

using namespace HostModel;
using namespace Oracle;

namespace {

struct RUN_CASE {
  const char *Plan;
  const char *Signals;  // a digit per boot
};

void PrintTo(const RUN_CASE &Case, std::ostream *Out) {
  *Out << Case.Plan << " with signals " << Case.Signals;
}

class BootRulesTest : public ::testing::TestWithParam<RUN_CASE> {};

TEST_P(BootRulesTest, HostRunShowsWhatTheRulesExpect) {
  const RUN_CASE       &Case = GetParam();
  const std::string     Plan = Case.Plan;
  std::vector<unsigned> Signals;
  for (const char *Digit = Case.Signals; *Digit != 0; Digit++) {
    Signals.push_back(static_cast<unsigned>(*Digit - '0'));
  }
  ASSERT_EQ(Signals.size(), Plan.size());
  const auto Expected = ExpectedBoots(Plan, Signals);
  ASSERT_EQ(Expected.size(), Plan.size());

  FirmwareModel Model;
  HostPlatform  Platform(Model);
  for (size_t Boot = 0; Boot < Plan.size(); Boot++) {
    SCOPED_TRACE("boot " + std::to_string(Boot + 1) + " (" + Plan[Boot] + ")");
    const BOOT_REPORT Report =
        Platform.RunBoot(static_cast<PLAN_LETTER>(Plan[Boot]), Signals[Boot]);
    const auto Seen = OutcomeFields(Report.Outcome);
    const auto Want = OutcomeFields(Expected[Boot].Outcome);
    for (size_t Field = 0; Field < Seen.size(); Field++) {
      EXPECT_EQ(Seen[Field].Value, Want[Field].Value) << Seen[Field].Key;
    }
    for (unsigned Index = 0; Index < DRIVER_CALL_KINDS; Index++) {
      const auto Which = static_cast<Service>(Index);
      EXPECT_EQ(Report.Calls.count(Which) ? Report.Calls.at(Which) : 0,
                Expected[Boot].Calls.count(Which) ? Expected[Boot].Calls.at(Which) : 0)
          << DriverCallName(Which);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Plans, BootRulesTest,
                         ::testing::Values(RUN_CASE{"10-", "111"}, RUN_CASE{"10-", "222"},
                                           RUN_CASE{"1x0-", "1111"}, RUN_CASE{"1x0-", "2222"},
                                           RUN_CASE{"0011", "1111"}, RUN_CASE{"0011", "2222"},
                                           RUN_CASE{"-1-0x1", "012321"},
                                           RUN_CASE{"x-01x0", "210312"}),
                         [](const auto &Info) {
                           std::string Name = "Plan_";
                           for (const char *Letter = Info.param.Plan; *Letter != 0; Letter++) {
                             Name += *Letter == '-' ? 'N' : *Letter == 'x' ? 'X' : *Letter;
                           }
                           return Name + "_Signals_" + Info.param.Signals;
                         });

}  // namespace
