// Counts the firmware calls per boot of the three-boot sequence, by service,
// beside the calls the driver's rules require (oracle/BootRules). Exits 1
// when they differ: a call beyond the required ones is a defect, and so is
// one the rules require that the driver does not make.
#include <cstdio>

#include "hostplatform/HostPlatform.h"
#include "oracle/BootRules.h"

int main() {
  // Feature on with no recorded state, feature off, no feature-ready; one
  // ready-to-boot signal a boot.
  const std::string                Plan     = "10-";
  const auto                       Required = Oracle::ExpectedBoots(Plan, {1, 1, 1});
  HostModel::FirmwareModel         Model;
  HostModel::HostPlatform          Platform(Model);
  std::vector<Oracle::CALL_COUNTS> Made;
  for (const char Letter : Plan) {
    Made.push_back(Platform.RunBoot(static_cast<PLAN_LETTER>(Letter)).Calls);
  }

  std::printf("%-28s %8s %8s %8s\n", "calls per boot", "boot 1", "boot 2", "boot 3");
  unsigned TotalMade = 0, TotalRequired = 0;
  bool     Beyond = false, Fewer = false;
  for (unsigned Index = 0; Index < DRIVER_CALL_KINDS; Index++) {
    const auto Which = static_cast<DRIVER_CALL>(Index);
    std::printf("%-28s", DriverCallName(Which));
    for (size_t Boot = 0; Boot < Plan.size(); Boot++) {
      const auto    &Want  = Required[Boot].Calls;
      const unsigned Count = Made[Boot].count(Which) ? Made[Boot].at(Which) : 0;
      const unsigned Rule  = Want.count(Which) ? Want.at(Which) : 0;
      TotalMade += Count;
      TotalRequired += Rule;
      Beyond |= Count > Rule;
      Fewer |= Count < Rule;
      std::printf(" %4u/%-3u", Count, Rule);
    }
    std::printf("\n");
  }
  std::printf("made/required: %u/%u firmware calls over three boots%s%s\n", TotalMade,
              TotalRequired, Beyond ? "  <-- calls beyond the rules" : "",
              Fewer ? "  <-- fewer calls than the rules require" : "");
  return Beyond || Fewer ? 1 : 0;
}
