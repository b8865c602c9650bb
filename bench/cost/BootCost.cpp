// Runs the three-boot sequence on the host model with the largest SMBIOS
// table (65535 bytes, the signature structure last), dumping callgrind's
// counts after each boot; run-bench.sh sums the instructions executed in
// the driver's own code. Outside valgrind the requests do nothing.
#include <valgrind/callgrind.h>

#include "bench/hostplatform/HostPlatform.h"

int main() {
  HostModel::FirmwareModel Model;
  HostModel::HostPlatform  Platform(Model);
  Platform.UseLargestTable();
  for (const char Letter : std::string("10-")) {
    CALLGRIND_ZERO_STATS;
    Platform.RunBoot(static_cast<PLAN_LETTER>(Letter));
    CALLGRIND_DUMP_STATS;
  }
  return 0;
}
