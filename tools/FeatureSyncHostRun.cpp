// Runs the driver through consecutive boots of one machine on the host
// firmware model and prints what each boot did. By default: the first boot
// with no recorded state and the feature on, the second with the feature
// off, the third with no feature-ready at all.
//
//   FeatureSyncHostRun [PLAN [SIGNALS]]
//
// PLAN has a letter per boot (1 on, 0 off, - never ready, x failing entry);
// SIGNALS a digit per boot, how often ready-to-boot is signalled (default 1).
#include <cstdio>
#include <string>

#include "hostmodel/HostPlatform.h"

int main(int Argc, char **Argv) {
  const std::string Plan    = Argc > 1 ? Argv[1] : "10-";
  const std::string Signals = Argc > 2 ? Argv[2] : std::string(Plan.size(), '1');
  if (Signals.size() != Plan.size() || Plan.find_first_not_of("10-x") != std::string::npos ||
      Signals.find_first_not_of("0123456789") != std::string::npos) {
    std::fprintf(stderr, "usage: %s [PLAN [SIGNALS]]\n", Argv[0]);
    return 2;
  }
  HostModel::FirmwareModel Model;
  HostModel::HostPlatform  Platform(Model);
  for (size_t Boot = 0; Boot < Plan.size(); Boot++) {
    const auto Report = Platform.RunBoot(static_cast<HostModel::FeatureReadiness>(Plan[Boot]),
                                         static_cast<unsigned>(Signals[Boot] - '0'));
    std::fputs(HostModel::FormatBootReport(Report).c_str(), stdout);
  }
  return 0;
}
