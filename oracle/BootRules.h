// What each boot of a plan must show by the driver's rules, worked out from
// the rules alone, with none of the driver's code: the outcome a report
// prints, the driver's calls in order, and what the operating system's
// stage after the boot came to. The rules are followed call by call, so
// that a failed call (a fault list) or a power cut after one (a cut list)
// has the effect the rules give it. The machine starts fresh; its platform
// creates Setup as testplatform/FreshSetup.h says when there is none,
// plants the plan's inputs, rebuilds the SMBIOS table each boot with the
// first signature structure's capability bit set and its state bit clear,
// and always provides the SMBIOS table and Legacy Region2 protocols and the
// feature-state record.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "oracle/CallItems.h"
#include "oracle/DriverCalls.h"
#include "oracle/ReportLines.h"
#include "oracle/RunPlan.h"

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
  BOOT_OUTCOME             Outcome;
  CALL_COUNTS              Calls;        // by kind; they add up to Outcome.Calls
  std::string              CallLetters;  // the driver's calls in order (DriverCalls.def)
  std::vector<std::string> OsSteps;      // what each step of the stage after the boot came to
  unsigned                 Cuts = 0;     // runs of this boot that a cut ended before this one
};

// What the rules are asked about: a plan, the ready-to-boot signals of each
// boot, and the faults and cuts of a run, applied as oracle/CallItems.h
// says: every run of a boot fails each call its fault items name; the cut
// items are taken in order, each ending the run right after its call, the
// interrupted boot then running again with the variables as they stood.
struct RULES_QUESTION {
  RUN_PLAN               Plan{};
  std::vector<unsigned>  Signals;
  std::vector<CALL_ITEM> Faults, Cuts;
};

/**
  Returns what each boot of the question's plan must show, a boot cut short
  by its last complete run. The question's lists must have a signal count
  per boot. Returns nothing when an item cannot be applied, the first such
  in *Refusal (when given).
**/
std::vector<EXPECTED_BOOT> ExpectedBoots(const RULES_QUESTION &Question,
                                         CALL_ITEM_REFUSAL    *Refusal = nullptr);

/** ExpectedBoots for Plan (its text) with Signals[Boot] signals a boot, no faults or cuts. **/
std::vector<EXPECTED_BOOT> ExpectedBoots(const std::string           &Plan,
                                         const std::vector<unsigned> &Signals);

}  // namespace Oracle
