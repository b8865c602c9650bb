// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host boot's report lines.
#include "bench/hostplatform/HostReport.h"

#include <cstdio>

#include "bench/tables/ReportLines.h"

namespace HostModel {

VOID PrintReportLine(unsigned Boot, const char *Key, const std::string &Value) {
  std::printf("%s %u %s %s\n", REPORT_LINE_PREFIX, Boot, Key, Value.c_str());
}

VOID PrintReport(const Oracle::BOOT_REPORT &Report) {
  PrintReportLine(Report.Boot, ReportKey::standin, "1");
  for (const Oracle::REPORT_VALUE &Value : Oracle::ReportValues(Report)) {
    PrintReportLine(Report.Boot, Value.Key, Value.Value);
  }
  PrintReportLine(Report.Boot, ReportKey::done, "1");
}

}  // namespace HostModel
