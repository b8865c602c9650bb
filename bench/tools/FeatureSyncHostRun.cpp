// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs the driver through consecutive boots of one machine on the host
// firmware model and prints what each boot showed; with --expect, prints
// what the driver's rules say each boot must show; with --describe, what
// the plan says of each boot (on the firmware NAME gives). All print report lines
// (bench/tables/ReportLines.def),
//
//   featuresync-report <boot> <key> <value>
//
// a boot's own framed by its "standin" and "done" lines. With --judge it
// reads a run's report lines (real firmware's, as the runner captured
// them) on standard input and prints one line per problem
// (bench/rules/RunJudge.h), boot 0 for the run itself:
//
//   featuresync-judge <boot> <problem>
//
//   FeatureSyncHostRun [--expect | --describe | --judge] [PLAN [SIGNALS]] [--fault LIST] [--cut
//   LIST] [--firmware NAME]
//
// PLAN is a run plan (bench/tables/RunPlan.def; the default plan when none is
// given); SIGNALS a digit per boot, how often ready-to-boot is signalled
// (1 each when not given). A LIST is a fault or cut list
// (bench/tables/CallItems.h), as the stand-in reads it in OVMF; --fault and --cut
// may each be given more than once. Every --fault item fails its call, in
// each run of its boot, with the status that service really returns. --cut
// items are taken in order: the power is cut right after the item's call,
// the machine keeps the variables written by then and, its boot counter not
// advanced, runs the interrupted boot again (printing "cut 1" for it
// first), the next item then applying. The operating system's stage after
// a boot (its "os_steps" line) runs between the boots. NAME is the firmware
// image the run is of (bench/tables/Firmwares.def; spliced when not given): the
// rules' model and the host model answer the operating system as its
// variable driver does, and publish its SMBIOS tables. An item that cannot
// be applied (bench/tables/CallItems.h's CALL_ITEM_ERROR), or an input the
// firmware's platform cannot plant (a 3.x table's where it publishes
// none), prints nothing but the message naming it, on standard error, in
// every mode (--describe too). The exit status is 0 when the run was made
// or judged (problems or none), 1 when an item or an input is refused, 2
// for a bad command line or unreadable input.
#include <cstdio>
#include <iostream>
#include <string>

#include "bench/hostplatform/HostReport.h"
#include "bench/hostplatform/PlanRun.h"
#include "bench/rules/BootRules.h"
#include "bench/rules/RunJudge.h"
#include "bench/tables/CallItems.h"

namespace {

using namespace HostModel;

// What --help prints, and a command line that is not one.
constexpr char USAGE[] =
    "usage: FeatureSyncHostRun [--expect | --describe | --judge] [PLAN [SIGNALS]] [--fault LIST]\n"
    "                          [--cut LIST] [--firmware NAME]\n"
    "Runs the driver through the boots of PLAN (bench/tables/RunPlan.def; its default plan\n"
    "when not given) on the host firmware model and prints each boot's report lines.\n"
    "  SIGNALS          a digit a boot: how often ready-to-boot is signalled (1 each)\n"
    "  --fault LIST     fails the calls LIST names (bench/tables/CallItems.h) in their boots\n"
    "  --cut LIST       cuts the power after the calls LIST names, one after the other\n"
    "  --firmware NAME  the image whose facts the run has (bench/tables/Firmwares.def; spliced)\n"
    "  --expect         prints what the rules' model says each boot must show instead\n"
    "  --describe       prints what the plan says of each boot instead\n"
    "  --judge          reads a run's report lines on standard input and prints its problems\n"
    "Exits 0 when the run was made or judged, 1 when an item cannot be applied, 2 for a bad\n"
    "command line or unreadable input.\n";

struct OPTIONS {
  bool                   Help   = false;
  bool                   Expect = false, Describe = false, Judge = false;
  std::string            PlanText = DEFAULT_RUN_PLAN;
  RUN_PLAN               Plan{};
  std::string            Signals;
  std::vector<CALL_ITEM> Faults, Cuts;
  FIRMWARE_FACTS         Firmware = DefaultFirmware();
};

/**
  Appends the items of a LIST to Items; returns false when it is malformed
  or empty, or Items would hold more than a list may (as the stand-in reads it).
**/
bool ParseList(const std::string &Text, std::vector<CALL_ITEM> *Items) {
  CALL_ITEM   Parsed[CALL_LIST_MAX];
  const INT32 Count = ParseCallList(Text.c_str(), Parsed, CALL_LIST_MAX);
  Items->insert(Items->end(), Parsed, Parsed + (Count > 0 ? Count : 0));
  return Count > 0 && Items->size() <= CALL_LIST_MAX;
}

/** Reads the command line into *Options; returns false when it is not a valid one. **/
bool ParseOptions(int Argc, char **Argv, OPTIONS *Options) {
  std::vector<std::string> Positional;
  for (int Next = 1; Next < Argc; Next++) {
    const std::string Argument = Argv[Next];
    if (Argument == "--help" || Argument == "-h") {
      Options->Help = true;
      return true;
    }
    if (Argument == "--expect" || Argument == "--describe" || Argument == "--judge") {
      (Argument == "--expect"  ? Options->Expect
       : Argument == "--judge" ? Options->Judge
                               : Options->Describe) = true;
    } else if (Argument == "--firmware") {
      if (++Next == Argc || !FirmwareOfName(Argv[Next], &Options->Firmware)) {
        std::fprintf(stderr, "--firmware takes a firmware of bench/tables/Firmwares.def\n");
        return false;
      }
    } else if (Argument == "--fault" || Argument == "--cut") {
      if (++Next == Argc ||
          !ParseList(Argv[Next], Argument == "--fault" ? &Options->Faults : &Options->Cuts)) {
        return false;
      }
    } else if (Argument.rfind("--", 0) == 0 && !IsRunPlan(Argument.c_str())) {
      std::fprintf(stderr, "FeatureSyncHostRun: no option %s\n", Argument.c_str());
      return false;
    } else {
      Positional.push_back(Argument);  // a plan may start with '-', even with "--"
    }
  }
  if (Positional.size() > 2 || Options->Expect + Options->Describe + Options->Judge > 1) {
    return false;
  }
  if (!Positional.empty()) {
    Options->PlanText = Positional[0];
  }
  if (!ParseRunPlan(Options->PlanText.c_str(), &Options->Plan)) {
    std::fprintf(stderr, "%s is no run plan (bench/tables/RunPlan.def)\n",
                 Options->PlanText.c_str());
    return false;
  }
  Options->Signals =
      Positional.size() == 2 ? Positional[1] : std::string(Options->Plan.Length, '1');
  return Options->Signals.size() == Options->Plan.Length &&
         Options->Signals.find_first_not_of("0123456789") == std::string::npos;
}

/** The steps' results as the report's value: comma-separated, or "-" for none. **/
std::string StepsValue(const std::vector<std::string> &Steps) {
  std::string Value;
  for (const std::string &Step : Steps) {
    Value += (Value.empty() ? "" : ",") + Step;
  }
  return Value.empty() ? "-" : Value;
}

/** Prints what the plan says of each boot. **/
VOID Describe(const RUN_PLAN &Plan) {
  for (UINT32 Index = 0; Index < Plan.Length; Index++) {
    const PLANNED_BOOT &Boot = Plan.Boots[Index];
    std::string         Inputs;
    for (UINT32 Input = 0; Input < 32; Input++) {
      if ((Boot.Inputs >> Input & 1) != 0) {
        Inputs += (Inputs.empty() ? "" : ",") +
                  std::string(PlatformInputName(static_cast<PLATFORM_INPUT>(Input)));
      }
    }
    PrintReportLine(Index + 1, ReportKey::letter, std::string(1, static_cast<char>(Boot.Letter)));
    PrintReportLine(Index + 1, ReportKey::inputs, Inputs.empty() ? "-" : Inputs);
    PrintReportLine(Index + 1, ReportKey::stage,
                    Boot.Stage == OS_STAGE::NoStage ? "-" : OsStageName(Boot.Stage));
  }
}

/** Prints why an item was refused; returns the exit status that says so. **/
int Refused(const CALL_ITEM_REFUSAL &Refusal) {
  std::fprintf(stderr, "FeatureSyncHostRun: %s\n", RefusalMessage(Refusal).c_str());
  return 1;
}

/** Prints why an input was refused on the run's firmware; returns the exit status that says so. **/
int Refused(const PLATFORM_INPUT_REFUSAL &Refusal, const OPTIONS &Options) {
  std::fprintf(stderr, "FeatureSyncHostRun: %s\n",
               RefusalMessage(Refusal, Options.Firmware.Name).c_str());
  return 1;
}

/**
  Prints the rules' outcome of each boot, with its calls and its stage's
  steps; returns the exit status.
**/
int PrintExpected(const OPTIONS &Options, const std::vector<unsigned> &Signals) {
  CALL_ITEM_REFUSAL      Refusal{};
  PLATFORM_INPUT_REFUSAL InputRefusal{};
  const auto             Boots = Oracle::ExpectedBoots(
      {Options.Plan, Signals, Options.Faults, Options.Cuts, Options.Firmware}, &Refusal,
      &InputRefusal);
  if (Refusal.Error != CALL_ITEM_ERROR::None) {
    return Refused(Refusal);
  }
  if (InputRefusal.Boot != 0) {
    return Refused(InputRefusal, Options);
  }
  for (size_t Boot = 0; Boot < Boots.size(); Boot++) {
    const auto Number = static_cast<unsigned>(Boot + 1);
    PrintReportLine(Number, ReportKey::standin, "1");
    for (unsigned Cut = 0; Cut < Boots[Boot].Cuts; Cut++) {
      PrintReportLine(Number, ReportKey::cut, "1");
    }
    for (const Oracle::OUTCOME_FIELD &Field : Oracle::OutcomeFields(Boots[Boot].Outcome)) {
      PrintReportLine(Number, Field.Key, std::to_string(Field.Value));
    }
    PrintReportLine(Number, ReportKey::call_letters,
                    Boots[Boot].CallLetters.empty() ? "-" : Boots[Boot].CallLetters);
    if (Options.Plan.Boots[Boot].Stage != OS_STAGE::NoStage) {
      PrintReportLine(Number, ReportKey::os_steps, StepsValue(Boots[Boot].OsSteps));
    }
    PrintReportLine(Number, ReportKey::done, "1");
  }
  return 0;
}

/** Judges the report lines on standard input; returns the exit status. **/
int Judge(const OPTIONS &Options, const std::vector<unsigned> &Signals) {
  const std::vector<Oracle::REPORT_EVENT> Events = Oracle::ReportEvents(std::cin);
  if (std::cin.bad()) {
    std::fprintf(stderr, "standard input could not be read\n");
    return 2;
  }
  CALL_ITEM_REFUSAL      Refusal{};
  PLATFORM_INPUT_REFUSAL InputRefusal{};
  const auto             Problems = Oracle::JudgeRun(
      Events, {Options.Plan, Signals, Options.Faults, Options.Cuts, Options.Firmware}, &Refusal,
      &InputRefusal);
  if (Refusal.Error != CALL_ITEM_ERROR::None) {
    return Refused(Refusal);
  }
  if (InputRefusal.Boot != 0) {
    return Refused(InputRefusal, Options);
  }
  for (const Oracle::JUDGED_PROBLEM &Problem : Problems) {
    std::printf("%s %u %s\n", JUDGE_LINE_PREFIX, Problem.Boot, Problem.Text.c_str());
  }
  return 0;
}

/**
  Runs the plan on the host model with the faults and cuts and prints its
  boots; returns the exit status.
**/
int RunPlan(const OPTIONS &Options, const std::vector<unsigned> &Signals) {
  const HOST_RUN Run =
      RunPlanOnHost(Options.Plan, Signals, Options.Faults, Options.Cuts, Options.Firmware);
  if (Run.Refusal.Error != CALL_ITEM_ERROR::None) {
    return Refused(Run.Refusal);
  }
  if (Run.InputRefusal.Boot != 0) {
    return Refused(Run.InputRefusal, Options);
  }
  for (const HOST_BOOT &Boot : Run.Boots) {
    for (size_t Cut = 0; Cut < Boot.CutRuns.size(); Cut++) {
      PrintReportLine(Boot.Report.Boot, ReportKey::cut, "1");
    }
    PrintReport(Boot.Report);
    const OS_STAGE Stage = Options.Plan.Boots[Boot.Report.Boot - 1].Stage;
    if (Stage != OS_STAGE::NoStage) {
      PrintReportLine(Boot.Report.Boot, ReportKey::stage, OsStageName(Stage));
      PrintReportLine(Boot.Report.Boot, ReportKey::os_steps, StepsValue(Boot.OsSteps));
    }
  }
  return 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  OPTIONS Options;
  if (!ParseOptions(Argc, Argv, &Options)) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  if (Options.Help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  std::vector<unsigned> Signals;
  for (const char Digit : Options.Signals) {
    Signals.push_back(static_cast<unsigned>(Digit - '0'));
  }
  if (Options.Describe) {
    // A plan's reading on its firmware: the rules say whether its platform can plant every input.
    PLATFORM_INPUT_REFUSAL InputRefusal{};
    (void)Oracle::ExpectedBoots(Options.PlanText, Signals, Options.Firmware, &InputRefusal);
    if (InputRefusal.Boot != 0) {
      return Refused(InputRefusal, Options);
    }
    Describe(Options.Plan);
    return 0;
  }
  if (Options.Expect) {
    return PrintExpected(Options, Signals);
  }
  if (Options.Judge) {
    return Judge(Options, Signals);
  }
  return RunPlan(Options, Signals);
}
