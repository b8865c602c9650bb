// SPDX-License-Identifier: BSD-2-Clause-Patent
// A host boot's report as report lines: the outcome and observed keys of
// bench/tables/ReportLines.def, valued as the firmware's report values them
// (bench/tables/BootReport.h), so that the Python runner reads a host run as it
// reads a firmware run.
#pragma once

#include <string>

#include "bench/tables/BootReport.h"

namespace HostModel {

/** Prints Report as report lines on standard output, framed by its standin and done lines. **/
VOID PrintReport(const Oracle::BOOT_REPORT &Report);

/** Prints one report line on standard output. **/
VOID PrintReportLine(unsigned Boot, const char *Key, const std::string &Value);

}  // namespace HostModel
