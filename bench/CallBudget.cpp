// Counts the firmware calls per boot of the three-boot sequence, by service,
// beside the calls the driver's rules require. Exits 1 when they differ:
// any call beyond the required ones is a defect.
#include <cstdio>

#include "bench/RequiredCalls.h"
#include "hostmodel/HostPlatform.h"

int main() {
  HostModel::FirmwareModel Model;
  HostModel::HostPlatform  Platform(Model);
  const auto               Required = Budget::RequiredCalls();
  bool                     Defect   = false;
  std::printf("%-28s %8s %8s %8s\n", "calls per boot", "boot 1", "boot 2", "boot 3");
  std::array<Budget::CALL_COUNTS, 3> Made;
  for (unsigned Boot = 0; Boot < 3; Boot++) {
    Platform.RunBoot(static_cast<HostModel::FeatureReadiness>(Budget::PLAN[Boot]));
    for (const auto &Call : Model.Trace()) {
      if (Call.Boot == Boot + 1) {
        Made[Boot][Call.Which]++;
      }
    }
  }
  unsigned TotalMade = 0, TotalRequired = 0;
  for (unsigned Index = 0; Index < HostModel::SERVICE_COUNT; Index++) {
    const auto Which = static_cast<HostModel::Service>(Index);
    std::printf("%-28s", HostModel::ServiceName(Which));
    for (unsigned Boot = 0; Boot < 3; Boot++) {
      const unsigned Count = Made[Boot].count(Which) ? Made[Boot].at(Which) : 0;
      const unsigned Want  = Required[Boot].count(Which) ? Required[Boot].at(Which) : 0;
      TotalMade += Count;
      TotalRequired += Want;
      Defect |= Count != Want;
      std::printf(" %4u/%-3u", Count, Want);
    }
    std::printf("\n");
  }
  std::printf("made/required: %u/%u firmware calls over three boots%s\n", TotalMade, TotalRequired,
              Defect ? "  <-- calls beyond the rules" : "");
  return Defect ? 1 : 0;
}
