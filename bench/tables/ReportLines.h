// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The line protocols' prefixes and the report's keys (ReportLines.def) as
  C++ constants: a report line printed under a key that is not in the table
  does not compile. Freestanding.
**/
#pragma once

#include "bench/tables/Spelling.h"

#define LINE_PROTOCOL(Name, Prefix, Meaning) inline constexpr CHAR8 Name##_LINE_PREFIX[] = Prefix;
#include "bench/tables/ReportLines.def"

// Each key as its own constant: ReportKey::resident is "resident".
namespace ReportKey {
#define OUTCOME_KEY(Key, Field, Default, Pair, Meaning) inline constexpr CHAR8 Key[] = #Key;
#define REPORT_KEY(Key, Group, Pair, Meaning) inline constexpr CHAR8 Key[] = #Key;
#include "bench/tables/ReportLines.def"
}  // namespace ReportKey

// Every key with its pair (ReportLines.def's Pair column: on a start key's
// row, the key of its end-of-boot counterpart; "-" elsewhere).
struct REPORT_KEY_PAIR {
  const CHAR8 *Key;
  const CHAR8 *Pair;
};
inline constexpr REPORT_KEY_PAIR REPORT_KEY_PAIRS[] = {
#define OUTCOME_KEY(Key, Field, Default, Pair, Meaning) {ReportKey::Key, #Pair},
#define REPORT_KEY(Key, Group, Pair, Meaning) {ReportKey::Key, #Pair},
#include "bench/tables/ReportLines.def"
};

/** The end-of-boot key that StartKey pairs with, or nullptr when it pairs with none. **/
constexpr const CHAR8 *EndKeyOf(const CHAR8 *StartKey) {
  for (const REPORT_KEY_PAIR &Row : REPORT_KEY_PAIRS) {
    if (SameText(Row.Key, StartKey)) {
      return SameText(Row.Pair, "-") ? nullptr : Row.Pair;
    }
  }
  return nullptr;
}

/** True when every pair names a key of the table. **/
constexpr BOOLEAN EveryPairIsAKey() {
  for (const REPORT_KEY_PAIR &Row : REPORT_KEY_PAIRS) {
    BOOLEAN Found = SameText(Row.Pair, "-");
    for (const REPORT_KEY_PAIR &Other : REPORT_KEY_PAIRS) {
      Found = Found || SameText(Other.Key, Row.Pair);
    }
    if (!Found) {
      return false;
    }
  }
  return true;
}
static_assert(EveryPairIsAKey(), "ReportLines.def: a pair names no key of the table");
