// SPDX-License-Identifier: BSD-2-Clause-Patent
// Judging a run's report lines, look by look.
#include "bench/rules/RunJudge.h"

#include <sstream>

#include "bench/rules/BootInvariants.h"

namespace Oracle {

namespace {

// One run of one boot as its report lines show it.
struct LOOK_AT_BOOT {
  unsigned      Boot = 0;
  REPORT_VALUES Values;
};

/** Whether Values hold every key of a look at the variables before start-up. **/
bool HasStartLook(const REPORT_VALUES &Values) {
  std::vector<std::string> Missing;
  (void)SetupViewOf(Values, LOOK::AtStart, &Missing);
  (void)StateViewOf(Values, LOOK::AtStart, &Missing);
  return Missing.empty();
}

/**
  Whether nothing but the driver may have changed the variables between a
  look at boot Earlier and one at boot Later's start: no operating-system
  stage after any boot from Earlier on, and no input planted at Later's.
**/
bool OnlyTheDriverBetween(const RUN_PLAN &Plan, unsigned Earlier, unsigned Later) {
  if (Later > Plan.Length || Plan.Boots[Later - 1].Inputs != 0) {
    return false;
  }
  for (unsigned Boot = Earlier; Boot < Later; Boot++) {
    if (Plan.Boots[Boot - 1].Stage != OS_STAGE::NoStage) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<REPORT_EVENT> ReportEvents(std::istream &Text) {
  const std::string         Prefix = std::string(REPORT_LINE_PREFIX) + " ";
  std::vector<REPORT_EVENT> Events;
  for (std::string Line; std::getline(Text, Line);) {
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    if (Line.rfind(Prefix, 0) != 0) {
      continue;
    }
    std::istringstream Words(Line.substr(Prefix.size()));
    std::string        Boot, Key, Word, More;
    if (!(Words >> Boot >> Key >> Word) || (Words >> More) ||
        Boot.find_first_not_of("0123456789") != std::string::npos) {
      continue;  // a torn line: the power went while it was printed
    }
    Events.push_back({static_cast<unsigned>(std::stoul(Boot)), Key, Word});
  }
  return Events;
}

std::vector<JUDGED_PROBLEM> JudgeRun(const std::vector<REPORT_EVENT> &Events,
                                     const RULES_QUESTION &Question, CALL_ITEM_REFUSAL *Refusal,
                                     PLATFORM_INPUT_REFUSAL *InputRefusal) {
  CALL_ITEM_REFUSAL                Refused{};
  PLATFORM_INPUT_REFUSAL           InputRefused{};
  const std::vector<EXPECTED_BOOT> Expected = ExpectedBoots(Question, &Refused, &InputRefused);
  if (Refused.Error != CALL_ITEM_ERROR::None || InputRefused.Boot != 0) {
    if (Refusal != nullptr) {
      *Refusal = Refused;
    }
    if (InputRefusal != nullptr) {
      *InputRefusal = InputRefused;
    }
    return {};
  }
  std::vector<LOOK_AT_BOOT> Looks;
  for (const REPORT_EVENT &Event : Events) {
    if (Event.Boot == 0) {
      continue;  // the run's own lines: the runner reads them
    }
    if (Event.Key == ReportKey::standin || Looks.empty() || Looks.back().Boot != Event.Boot) {
      Looks.push_back({Event.Boot, {}});
    }
    Looks.back().Values[Event.Key] = Event.Word;
  }
  std::vector<JUDGED_PROBLEM> Problems;
  const auto Add = [&Problems](unsigned Boot, const std::vector<std::string> &Found) {
    for (const std::string &Text : Found) {
      Problems.push_back({Boot, Text});
    }
  };
  // The latest look at the variables: a completed boot's end, or an
  // interrupted one's start; none before the first.
  struct {
    unsigned   Boot = 0;
    SETUP_VIEW Setup;
    STATE_VIEW State;
  } Seen;
  for (const LOOK_AT_BOOT &Look : Looks) {
    if (Look.Boot > Expected.size()) {
      Add(Look.Boot, {"the plan has no such boot"});
      continue;
    }
    std::vector<std::string> Missing;
    if (HasStartLook(Look.Values)) {
      const SETUP_VIEW Setup = SetupViewOf(Look.Values, LOOK::AtStart, &Missing);
      const STATE_VIEW State = StateViewOf(Look.Values, LOOK::AtStart, &Missing);
      if (Seen.Boot != 0 && OnlyTheDriverBetween(Question.Plan, Seen.Boot, Look.Boot)) {
        Add(Look.Boot, CheckBetween(Seen.Setup, Seen.State, Setup, State));
      }
      Seen = {Look.Boot, Setup, State};
    }
    if (Look.Values.count(ReportKey::done) == 0) {
      continue;  // cut short: only its start was seen
    }
    Add(Look.Boot, CheckBoot(Look.Values));
    const int  Resident = Expected[Look.Boot - 1].Outcome.Resident;
    const auto Found    = Look.Values.find(ReportKey::resident);
    if (Found == Look.Values.end()) {
      Add(Look.Boot, {"the report lacks resident"});
    } else if (Found->second != std::to_string(Resident)) {
      Add(Look.Boot, {"resident is " + Found->second + "; by the rules' model the driver " +
                      (Resident ? "stays resident" : "is unloaded, its entry point failing")});
    }
    const SETUP_VIEW Setup = SetupViewOf(Look.Values, LOOK::AtEnd, &Missing);
    const STATE_VIEW State = StateViewOf(Look.Values, LOOK::AtEnd, &Missing);
    if (Missing.empty()) {
      Seen = {Look.Boot, Setup, State};
    }
  }
  return Problems;
}

}  // namespace Oracle
