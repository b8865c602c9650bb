// SPDX-License-Identifier: BSD-2-Clause-Patent
// Counts the firmware calls per boot of the three-boot sequence ("10-"), by
// service, with one ready-to-boot signal a boot (as the host runs) and two
// (as OVMF's boot manager signals it), and holds the totals to the budget
// it holds: 18, 20 and 12 calls with one signal, 21, 26 and 18 with
// two. Exits 1 when a boot makes more or fewer: a call beyond the budget is
// a defect, and so is one the budget counts that the driver no longer
// makes. Beside each count it prints what the rules' model requires of that
// service (bench/rules/BootRules), for the reader.
#include <cstdio>

#include "bench/cost/CommandLine.h"
#include "bench/hostplatform/HostPlatform.h"
#include "bench/rules/BootRules.h"

namespace {

struct BUDGET {
  unsigned Signals;
  unsigned Calls[3];  // per boot of "10-"
};
constexpr BUDGET  BUDGETS[] = {{1, {18, 20, 12}}, {2, {21, 26, 18}}};
const std::string kPlan     = "10-";
// What --help prints, and a command line that is not one.
constexpr char USAGE[] =
    "usage: CallBudget\n"
    "Counts the driver's firmware calls per boot of the plan 10- on the host model, with one\n"
    "and with two ready-to-boot signals a boot, beside the rules' model's; exits 1 when a\n"
    "boot's total is off its budget.\n";

}  // namespace

int main(int Argc, char **Argv) {
  if (const int Answered = AnswerCommandLine(Argc, Argv, USAGE, Argc == 1); Answered >= 0) {
    return Answered;
  }
  bool Within = true;
  for (const BUDGET &Budget : BUDGETS) {
    const auto Rules = Oracle::ExpectedBoots(kPlan, std::vector<unsigned>(3, Budget.Signals));
    HostModel::FirmwareModel         Model;
    HostModel::HostPlatform          Platform(Model);
    std::vector<Oracle::CALL_COUNTS> Made;
    for (const char Letter : kPlan) {
      Made.push_back(Platform.RunBoot(static_cast<PLAN_LETTER>(Letter), Budget.Signals).Calls);
    }
    std::printf("%u ready-to-boot signal(s) a boot, made/rules:\n", Budget.Signals);
    std::printf("%-28s %8s %8s %8s\n", "calls per boot", "boot 1", "boot 2", "boot 3");
    unsigned Totals[3] = {};
    for (unsigned Index = 0; Index < DRIVER_CALL_KINDS; Index++) {
      const auto Which = static_cast<DRIVER_CALL>(Index);
      std::printf("%-28s", DriverCallName(Which));
      for (size_t Boot = 0; Boot < kPlan.size(); Boot++) {
        const auto    &Want  = Rules[Boot].Calls;
        const unsigned Count = Made[Boot].count(Which) ? Made[Boot].at(Which) : 0;
        Totals[Boot] += Count;
        std::printf(" %4u/%-3u", Count, Want.count(Which) ? Want.at(Which) : 0);
      }
      std::printf("\n");
    }
    std::printf("%-28s", "total / budget");
    for (size_t Boot = 0; Boot < kPlan.size(); Boot++) {
      std::printf(" %4u/%-3u", Totals[Boot], Budget.Calls[Boot]);
      Within = Within && Totals[Boot] == Budget.Calls[Boot];
    }
    std::printf("\n\n");
  }
  std::printf(Within ? "every boot within its budget\n" : "  <-- a boot off its budget\n");
  return Within ? 0 : 1;
}
