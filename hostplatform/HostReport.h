// A host boot's report as report lines: the outcome and observed keys of
// oracle/ReportLines.def, valued as the firmware's report values them, so
// that the Python runner reads a host run as it reads a firmware run.
#pragma once

#include <string>
#include <vector>

#include "oracle/BootReport.h"

namespace HostModel {

struct REPORT_VALUE {
  const char *Key;
  std::string Value;
};

/** The report's values for Report: every outcome key, then every observed key, in the table's
 * order. **/
std::vector<REPORT_VALUE> ReportValues(const Oracle::BOOT_REPORT &Report);

/** Prints Report as report lines on standard output, framed by its standin and done lines. **/
VOID PrintReport(const Oracle::BOOT_REPORT &Report);

/** Prints one report line on standard output. **/
VOID PrintReportLine(unsigned Boot, const char *Key, const std::string &Value);

}  // namespace HostModel
