/** @file
  The line protocols' prefixes and the report's keys (ReportLines.def) as
  C++ constants: a report line printed under a key that is not in the table
  does not compile. Freestanding.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

#define LINE_PROTOCOL(Name, Prefix, Meaning) inline constexpr CHAR8 Name##_LINE_PREFIX[] = Prefix;
#define OUTCOME_KEY(Key, Field, Default, Meaning)
#define REPORT_KEY(Key, Group, Meaning)
#include "oracle/ReportLines.def"
#undef LINE_PROTOCOL
#undef OUTCOME_KEY
#undef REPORT_KEY

// Each key as its own constant: ReportKey::resident is "resident".
namespace ReportKey {
#define LINE_PROTOCOL(Name, Prefix, Meaning)
#define OUTCOME_KEY(Key, Field, Default, Meaning) inline constexpr CHAR8 Key[] = #Key;
#define REPORT_KEY(Key, Group, Meaning) inline constexpr CHAR8 Key[] = #Key;
#include "oracle/ReportLines.def"
#undef LINE_PROTOCOL
#undef OUTCOME_KEY
#undef REPORT_KEY
}  // namespace ReportKey
