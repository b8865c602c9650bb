// Runs the driver through consecutive boots of one machine on the host
// firmware model and prints what each boot showed; or, with --expect,
// prints what the driver's rules say each boot must show. Both print lines
// of the form
//
//   FSR <boot> <key> <value>
//
// (boots from 1, decimal values, the keys of BOOT_OUTCOME), then
// "FSR <boot> done 1" for each boot.
//
//   FeatureSyncHostRun [--expect] [PLAN [SIGNALS]]
//
// PLAN has a letter per boot (1 on, 0 off, - never ready, x failing entry;
// default 10-); SIGNALS a digit per boot, how often ready-to-boot is
// signalled (default 1 each).
#include <cstdio>
#include <cstring>
#include <string>

#include "hostmodel/BootRules.h"
#include "hostmodel/HostPlatform.h"

int main(int Argc, char **Argv) {
  int        Next   = 1;
  const bool Expect = Argc > Next && std::strcmp(Argv[Next], "--expect") == 0;
  Next += Expect ? 1 : 0;
  const std::string Plan    = Argc > Next ? Argv[Next] : "10-";
  const std::string Signals = Argc > Next + 1 ? Argv[Next + 1] : std::string(Plan.size(), '1');
  if (Argc > Next + 2 || Plan.empty() || Signals.size() != Plan.size() ||
      Plan.find_first_not_of("10-x") != std::string::npos ||
      Signals.find_first_not_of("0123456789") != std::string::npos) {
    std::fprintf(stderr, "usage: %s [--expect] [PLAN [SIGNALS]]\n", Argv[0]);
    return 2;
  }
  std::vector<unsigned> Counts;
  for (const char Digit : Signals) {
    Counts.push_back(static_cast<unsigned>(Digit - '0'));
  }

  if (Expect) {
    const auto Boots = HostModel::ExpectedBoots(Plan, Counts);
    for (size_t Boot = 0; Boot < Boots.size(); Boot++) {
      HostModel::PrintOutcome(Boot + 1, Boots[Boot].Outcome);
    }
    return 0;
  }
  HostModel::FirmwareModel Model;
  HostModel::HostPlatform  Platform(Model);
  for (size_t Boot = 0; Boot < Plan.size(); Boot++) {
    const auto Report =
        Platform.RunBoot(static_cast<HostModel::FeatureReadiness>(Plan[Boot]), Counts[Boot]);
    HostModel::PrintOutcome(Boot + 1, HostModel::OutcomeOf(Report));
  }
  return 0;
}
