// SPDX-License-Identifier: BSD-2-Clause-Patent
// Wall-clock timings of the signature scan alone, the driver's against the
// per-offset reference, over the largest table with the signature last.
#include <benchmark/benchmark.h>

#include "bench/cost/CommandLine.h"
#include "bench/hostplatform/SmbiosBuilder.h"
#include "bench/tables/ReferenceScan.h"
#include "smbios/SignatureScan.h"

namespace {

// What --help prints, and a command line that is not one.
constexpr char USAGE[] =
    "usage: ScanBenchmark [--benchmark_FLAG=VALUE...]\n"
    "Times the driver's signature scan and the per-offset reference over the largest SMBIOS\n"
    "table (Google Benchmark; its --benchmark_* flags apply, --benchmark_min_time=0.2 in\n"
    "make bench).\n";

const std::vector<UINT8> &LargestTable() {
  static const std::vector<UINT8> Table = [] {
    HostModel::SmbiosBuilder Builder;
    Builder.FillTo(0xFFFF).SignatureStructure(0x2000, 0).End();
    return Builder.Table();
  }();
  return Table;
}

void BM_DriverScan(benchmark::State &State) {
  const auto &Table = LargestTable();
  UINTN       Offset = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(FindSignatureStructure(Table.data(), Table.size(), &Offset));
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Table.size()));
}

void BM_ReferenceScan(benchmark::State &State) {
  const auto &Table = LargestTable();
  for (auto _ : State) {
    benchmark::DoNotOptimize(ReferenceScan(Table.data(), static_cast<UINT16>(Table.size())));
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Table.size()));
}

BENCHMARK(BM_DriverScan);
BENCHMARK(BM_ReferenceScan);

}  // namespace

int main(int Argc, char **Argv) {
  if (const int Answered = AnswerCommandLine(Argc, Argv, USAGE, true); Answered >= 0) {
    return Answered;
  }
  benchmark::Initialize(&Argc, Argv);
  if (benchmark::ReportUnrecognizedArguments(Argc, Argv)) {
    return AnswerCommandLine(Argc, Argv, USAGE, false);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
