// SPDX-License-Identifier: BSD-2-Clause-Patent
// The rules' model (bench/rules/BootRules) against the host run of the driver:
// over plans that take every letter after every other, every input the
// platform plants and every stage of the operating system, with one and two
// ready-to-boot signals a boot and mixed counts, on firmwares whose variable
// drivers answer the OS differently (bench/tables/Firmwares.def), each boot shows
// exactly what the model expects, field by field and call by call, and each
// stage step comes to what the model says. This is what makes the model fit
// to judge a run in real firmware.
#include <gtest/gtest.h>

#include <set>

#include "bench/hostplatform/HostPlatform.h"
#include "bench/rules/BootRules.h"

using namespace HostModel;
using namespace Oracle;

namespace {

struct RUN_CASE {
  const char *Plan;
  const char *Signals;                 // a digit per boot
  const char *Firmware = "spliced";    // a row of bench/tables/Firmwares.def
};

void PrintTo(const RUN_CASE &Case, std::ostream *Out) {
  *Out << Case.Plan << " with signals " << Case.Signals << " on " << Case.Firmware;
}

class BootRulesTest : public ::testing::TestWithParam<RUN_CASE> {};

TEST_P(BootRulesTest, HostRunShowsWhatTheRulesExpect) {
  const RUN_CASE &Case = GetParam();
  RUN_PLAN        Plan{};
  ASSERT_TRUE(ParseRunPlan(Case.Plan, &Plan));
  std::vector<unsigned> Signals;
  for (const char *Digit = Case.Signals; *Digit != 0; Digit++) {
    Signals.push_back(static_cast<unsigned>(*Digit - '0'));
  }
  ASSERT_EQ(Signals.size(), Plan.Length);
  FIRMWARE_FACTS Firmware{};
  ASSERT_TRUE(FirmwareOfName(Case.Firmware, &Firmware));
  const auto Expected = ExpectedBoots(Case.Plan, Signals, Firmware);
  ASSERT_EQ(Expected.size(), Plan.Length);

  FirmwareModel Model;
  HostPlatform  Platform(Model, Firmware);
  for (UINT32 Boot = 0; Boot < Plan.Length; Boot++) {
    SCOPED_TRACE("boot " + std::to_string(Boot + 1));
    const BOOT_REPORT Report = Platform.RunBoot(Plan.Boots[Boot], Signals[Boot]);
    const auto        Seen   = OutcomeFields(Report.Outcome);
    const auto        Want   = OutcomeFields(Expected[Boot].Outcome);
    for (size_t Field = 0; Field < Seen.size(); Field++) {
      EXPECT_EQ(Seen[Field].Value, Want[Field].Value) << Seen[Field].Key;
    }
    EXPECT_EQ(Report.CallLetters, Expected[Boot].CallLetters);
    for (unsigned Index = 0; Index < DRIVER_CALL_KINDS; Index++) {
      const auto Which = static_cast<DRIVER_CALL>(Index);
      EXPECT_EQ(Report.Calls.count(Which) ? Report.Calls.at(Which) : 0,
                Expected[Boot].Calls.count(Which) ? Expected[Boot].Calls.at(Which) : 0)
          << DriverCallName(Which);
    }
    if (Plan.Boots[Boot].Stage != OS_STAGE::NoStage) {
      EXPECT_EQ(Platform.RunOsStage(Plan.Boots[Boot].Stage), Expected[Boot].OsSteps)
          << OsStageName(Plan.Boots[Boot].Stage);
    }
  }
}

const RUN_CASE RUN_CASES[] = {RUN_CASE{"10-", "111"}, RUN_CASE{"10-", "222"}, RUN_CASE{"1x0-", "1111"},
                      RUN_CASE{"1x0-", "2222"}, RUN_CASE{"0011", "1111"}, RUN_CASE{"0011", "2222"},
                      RUN_CASE{"-1-0x1", "012321"}, RUN_CASE{"x-01x0", "210312"},
                      // What the operating system plants, and what it cannot.
                      RUN_CASE{"-(plant-one)01", "222"}, RUN_CASE{"1(plant-one)0", "22"},
                      RUN_CASE{"-(plant-zero)1-", "222"}, RUN_CASE{"x(plant-one)-1", "222"},
                      RUN_CASE{"-(plant-two-bytes)1-(remove-state)1", "2222"},
                      RUN_CASE{"-(plant-one)-(remove-state)0", "111"},
                      RUN_CASE{"-(plant-nv-only)1", "22"},
                      RUN_CASE{"1(setup-all-ff)0(setup-shrink)1", "222"},
                      RUN_CASE{"1(setup-grow)0(setup-delete)1", "222"},
                      RUN_CASE{"1(shadow-write)0(shadow-reopen)1", "222"},
                      // The store's flash, written past the variable services: with and
                      // without the flash closed to all but SMM.
                      RUN_CASE{"1(flash-write)0", "22"}, RUN_CASE{"1(flash-write)0", "22", "smm"},
                      // A stage that only looks.
                      RUN_CASE{"1(look)0", "22"},
                      // A write the firmware takes for a delete, and the store filled and freed.
                      RUN_CASE{"-(plant-one)-(plant-nothing)1(plant-nothing)-(plant-one)0", "22222"},
                      RUN_CASE{"-(fill-store)1(free-store)1(free-store)0", "2222"},
                      // Signed writes: on a firmware that checks them, one that refuses the
                      // attribute, and one with the state variable's policy.
                      RUN_CASE{"-(plant-auth-state)1(remove-state)1(unplant-auth)1(unplant-auth)0",
                               "22222"},
                      RUN_CASE{"-(plant-auth-state)1(unplant-auth)10", "2222", "strict"},
                      RUN_CASE{"-(plant-auth-state)1(unplant-auth)10", "2222", "spliced-policy"},
                      RUN_CASE{"1(plant-one)-(plant-auth-state)1", "222"},
                      RUN_CASE{"1(plant-auth-setup-delete-shaped)10(plant-auth-setup)1(setup-all-ff)0"
                               "(setup-delete)1(plant-auth-setup)0",
                               "2222222"},
                      RUN_CASE{"1(plant-auth-setup-delete-shaped)10(plant-auth-setup)1", "2222",
                               "strict"},
                      RUN_CASE{"-(plant-one)-(plant-auth-state)[planted-state]1(plant-nothing)0", "2222",
                               "spliced-policy"},
                      // What the platform plants.
                      RUN_CASE{"[state-two]1[state-two-bytes]0[setup-five]1[setup-short]0", "2222"},
                      RUN_CASE{"[state-two]-[state-two-bytes]-[setup-five]0", "222"},
                      RUN_CASE{"[two-signatures,near-start]10[two-signatures]-", "222"},
                      RUN_CASE{"[flip-in-write]1[flip-in-write]0[flip-in-write]1", "222"},
                      RUN_CASE{"-[setup-enabled]1[planted-state]-[planted-state]0", "2222"},
                      RUN_CASE{"[planted-state]1[planted-state]x[setup-option-set]0", "212"},
                      RUN_CASE{"[setup-option-set,flip-in-write]0[setup-option-set,flip-in-write]1"
                               "[other-on-byte]1[other-on-byte,flip-in-write]1[other-on-byte]0",
                               "22222"},
                      RUN_CASE{"[signature-word-end]1[signature-at-end]1"
                               "[signature-at-end,two-signatures]0[near-start,signature-word-end]1",
                               "1212"},
                      // A platform with a 3.x table beside the 2.x one, and the 3.x table's inputs.
                      RUN_CASE{"1x0-1", "22222", "spliced-smbios3"},
                      RUN_CASE{"-(plant-one)01(setup-all-ff)0", "2222", "smm-smbios3"},
                      RUN_CASE{"[smbios3-other-first]1[smbios3-no-signature]1[smbios3-malformed]1",
                               "222", "spliced-smbios3"},
                      RUN_CASE{"[smbios3-no-signature,smbios3-other-first]10[smbios3-malformed,"
                               "two-signatures]x[near-start,smbios3-other-first]-1",
                               "21220", "smm-smbios3"}};

INSTANTIATE_TEST_SUITE_P(
    Plans, BootRulesTest, ::testing::ValuesIn(RUN_CASES),
    [](const auto &Info) {
      std::string Name = "Plan" + std::to_string(Info.index) + "_";
      for (const char *Letter = Info.param.Plan; *Letter != 0; Letter++) {
        const char Char = *Letter;
        Name += std::isalnum(static_cast<unsigned char>(Char)) ? Char : Char == '-' ? 'N' : '_';
      }
      Name += "_On_";
      for (const char *Letter = Info.param.Firmware; *Letter != 0; Letter++) {
        Name += std::isalnum(static_cast<unsigned char>(*Letter)) ? *Letter : '_';
      }
      return Name + "_Signals_" + Info.param.Signals;
    });

// Every stage and every input of the tables runs in one of the plans above,
// so that each is held against the host run: a row no plan takes fails here.
TEST(BootRulesPlansTest, TakeEveryStageAndInput) {
  std::set<OS_STAGE>       Stages;
  std::set<PLATFORM_INPUT> Inputs;
  for (const RUN_CASE &Case : RUN_CASES) {
    RUN_PLAN Plan{};
    ASSERT_TRUE(ParseRunPlan(Case.Plan, &Plan)) << Case.Plan;
    for (UINT32 Boot = 0; Boot < Plan.Length; Boot++) {
      Stages.insert(Plan.Boots[Boot].Stage);
      ForEachInput(Plan.Boots[Boot], [&](PLATFORM_INPUT Input) { Inputs.insert(Input); });
    }
  }
#define OS_STAGE(Text, Name, Meaning) EXPECT_TRUE(Stages.count(OS_STAGE::Name)) << "(" Text ")";
#include "bench/tables/OsStages.def"
#define PLATFORM_INPUT(Text, Name, Meaning) \
  EXPECT_TRUE(Inputs.count(PLATFORM_INPUT::Name)) << "[" Text "]";
#include "bench/tables/PlatformInputs.def"
}

}  // namespace
