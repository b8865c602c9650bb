// SPDX-License-Identifier: BSD-2-Clause-Patent
// One scan of the largest SMBIOS table (65535 bytes, the signature structure
// last) by the driver's scan or by the per-offset reference, between
// callgrind requests, so that callgrind counts exactly that scan.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>

#include "bench/cost/CommandLine.h"
#include "bench/hostplatform/SmbiosBuilder.h"
#include "bench/tables/ReferenceScan.h"
#include "smbios/SignatureScan.h"

namespace {

// What --help prints, and a command line that is not one.
constexpr char USAGE[] =
    "usage: ScanCost [driver|reference]\n"
    "Scans the largest SMBIOS table once, with the driver's scan (the default) or the\n"
    "per-offset reference, between callgrind requests, and prints where it found the\n"
    "signature (run-bench.sh runs it under valgrind).\n";

}  // namespace

int main(int Argc, char **Argv) {
  const char *Scan = Argc > 1 ? Argv[1] : "driver";
  const bool  Accepted =
      Argc <= 2 && (std::strcmp(Scan, "driver") == 0 || std::strcmp(Scan, "reference") == 0);
  if (const int Answered = AnswerCommandLine(Argc, Argv, USAGE, Accepted); Answered >= 0) {
    return Answered;
  }
  const bool               Reference = std::strcmp(Scan, "reference") == 0;
  HostModel::SmbiosBuilder Builder;
  Builder.FillTo(0xFFFF).SignatureStructure(0x2000, 0).End();
  const auto &Table  = Builder.Table();
  const auto  Length = static_cast<UINT16>(Table.size());
  CALLGRIND_ZERO_STATS;
  CALLGRIND_START_INSTRUMENTATION;
  UINTN       Offset = 0;
  const INT64 Found  = Reference ? ReferenceScan(Table.data(), Length)
                       : FindSignatureStructure(Table.data(), Length, &Offset)
                           ? static_cast<INT64>(Offset)
                           : -1;
  CALLGRIND_STOP_INSTRUMENTATION;
  CALLGRIND_DUMP_STATS;
  std::printf("%s scan: signature at %lld of %u\n", Reference ? "reference" : "driver",
              static_cast<long long>(Found), Length);
  return Found < 0;
}
