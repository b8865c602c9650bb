// Wall-clock timings of the signature scan alone, the driver's against the
// per-offset reference, over the largest table with the signature last.
#include <benchmark/benchmark.h>

#include "bench/hostplatform/SmbiosBuilder.h"
#include "bench/tables/ReferenceScan.h"
#include "smbios/SignatureScan.h"

namespace {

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

BENCHMARK_MAIN();
