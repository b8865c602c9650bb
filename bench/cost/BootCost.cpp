// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs the three-boot sequence on the host model with the largest SMBIOS
// table (65535 bytes, the signature structure last), dumping callgrind's
// counts after each boot; run-bench.sh sums the instructions executed in
// the driver's own code. Outside valgrind the requests do nothing.
#include <valgrind/callgrind.h>

#include "bench/cost/CommandLine.h"
#include "bench/hostplatform/HostPlatform.h"

namespace {

// What --help prints, and a command line that is not one.
constexpr char USAGE[] =
    "usage: BootCost\n"
    "Runs the boots of the plan 10- on the host model with the largest SMBIOS table, dumping\n"
    "callgrind's counts after each (run-bench.sh runs it under valgrind).\n";

}  // namespace

int main(int Argc, char **Argv) {
  if (const int Answered = AnswerCommandLine(Argc, Argv, USAGE, Argc == 1); Answered >= 0) {
    return Answered;
  }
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
