// SPDX-License-Identifier: BSD-2-Clause-Patent
// A run's report lines judged on the host side: real firmware's, as the
// runner captured them, or a host run's. Every completed boot must keep the
// boot invariants (bench/rules/BootInvariants.h) and be resident exactly when
// the rules' model says its entry point succeeds; between two looks at the
// variables where nothing but the driver ran (no input planted at the later
// boot's start, no operating-system stage in between), only what a boot may
// change may have changed. A boot that runs again after a cut is a look of
// its own: each "standin" line starts one.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "bench/rules/BootRules.h"

namespace Oracle {

struct REPORT_EVENT {
  unsigned    Boot;  // 0 the run itself
  std::string Key, Word;
};

/** The report lines of a text, in order; any other line (a firmware's log) is passed over. **/
std::vector<REPORT_EVENT> ReportEvents(std::istream &Text);

struct JUDGED_PROBLEM {
  unsigned    Boot;  // 0 the run itself
  std::string Text;
};

/**
  What the report lines Events show wrong, given the question the run
  answered. Returns nothing when the rules cannot apply one of its items,
  the first such in *Refusal (when given), or cannot plant one of its
  inputs on its firmware, the first such in *InputRefusal (when given).
**/
std::vector<JUDGED_PROBLEM> JudgeRun(const std::vector<REPORT_EVENT> &Events,
                                     const RULES_QUESTION            &Question,
                                     CALL_ITEM_REFUSAL               *Refusal      = nullptr,
                                     PLATFORM_INPUT_REFUSAL          *InputRefusal = nullptr);

}  // namespace Oracle
