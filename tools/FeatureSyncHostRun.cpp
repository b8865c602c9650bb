// Runs the driver through three boots of one machine on the host firmware
// model and prints what each boot did: the first with no recorded state and
// the feature on, the second with the feature off, the third with no
// feature-ready at all. A plan such as "10-" (one letter a boot) may be given.
#include <cstdio>
#include <string>

#include "hostmodel/HostPlatform.h"

int main(int Argc, char **Argv) {
  const std::string        Plan = Argc > 1 ? Argv[1] : "10-";
  HostModel::FirmwareModel Model;
  HostModel::HostPlatform  Platform(Model);
  for (const char Letter : Plan) {
    if (Letter != '0' && Letter != '1' && Letter != '-') {
      std::fprintf(stderr, "usage: %s [PLAN]   PLAN: one of 1, 0, - per boot\n", Argv[0]);
      return 2;
    }
    const auto Report = Platform.RunBoot(static_cast<HostModel::FeatureReadiness>(Letter));
    std::fputs(HostModel::FormatBootReport(Report).c_str(), stdout);
  }
  return 0;
}
