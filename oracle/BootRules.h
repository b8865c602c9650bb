// What each boot of a plan must show by the driver's rules, worked out from
// the rules alone, with none of the driver's code: the outcome a report
// prints, and the firmware calls the rules require, by service. The machine
// starts fresh; its platform creates Setup with byte 123 = 0 and byte 124 =
// 1, rebuilds the SMBIOS table each boot with the first signature
// structure's capability bit set and its state bit clear, and always
// provides the SMBIOS table and Legacy Region2 protocols and the
// feature-state record.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "oracle/DriverCalls.h"
#include "oracle/ReportLines.h"

namespace Oracle {

/** Calls counted by kind; a kind that was not called may be absent. **/
using CALL_COUNTS = std::map<DRIVER_CALL, unsigned>;

// One boot as a report shows it, a field per outcome key of ReportLines.def.
struct BOOT_OUTCOME {
#define LINE_PROTOCOL(Name, Prefix, Meaning)
#define OUTCOME_KEY(Key, Field, Default, Meaning) int Field = Default;
#define REPORT_KEY(Key, Group, Meaning)
#include "oracle/ReportLines.def"
#undef LINE_PROTOCOL
#undef OUTCOME_KEY
#undef REPORT_KEY
  bool operator==(const BOOT_OUTCOME &) const = default;
};

struct OUTCOME_FIELD {
  const char *Key;
  int         Value;
};
constexpr UINTN OUTCOME_FIELD_COUNT = sizeof(BOOT_OUTCOME) / sizeof(int);

/** The outcome's fields under their report keys, in the table's order. **/
std::array<OUTCOME_FIELD, OUTCOME_FIELD_COUNT> OutcomeFields(const BOOT_OUTCOME &Outcome);

struct EXPECTED_BOOT {
  BOOT_OUTCOME Outcome;
  CALL_COUNTS  Calls;  // the calls the rules require, by kind; they add up to Outcome.Calls
};

/**
  Returns what each boot of Plan (RunPlan.def) must show when ready-to-boot
  is signalled Signals[Boot] times in it. Plan and Signals have the same
  length.
**/
std::vector<EXPECTED_BOOT> ExpectedBoots(const std::string           &Plan,
                                         const std::vector<unsigned> &Signals);

}  // namespace Oracle
