// Runs the driver through consecutive boots of one machine on the host
// firmware model and prints what each boot showed; or, with --expect,
// prints what the driver's rules say each boot must show. Both print report
// lines (oracle/ReportLines.def),
//
//   featuresync-report <boot> <key> <value>
//
// each boot framed by its "standin" and "done" lines.
//
//   FeatureSyncHostRun [--expect] [PLAN [SIGNALS]] [--fault LIST] [--cut LIST]
//
// PLAN has a letter per boot (oracle/RunPlan.def; the default plan when
// none is given); SIGNALS a digit per boot, how often ready-to-boot is
// signalled (1 each when not given). A LIST is a fault or cut list
// (oracle/CallItems.h), as the stand-in reads it in OVMF. A --fault item
// fails that call with the status that service really returns, one fault a
// boot. --cut items are taken in order: the power is cut right after the
// item's call, the machine keeps the variables written by then and, its
// boot counter not advanced, runs the interrupted boot again (printing
// "cut 1" for it first), the next item then applying.
#include <cstdio>
#include <deque>
#include <string>

#include "hostplatform/HostPlatform.h"
#include "hostplatform/HostReport.h"
#include "oracle/BootRules.h"
#include "oracle/CallItems.h"

namespace {

using namespace HostModel;

struct OPTIONS {
  bool                  Expect = false;
  std::string           Plan   = DEFAULT_RUN_PLAN;
  std::string           Signals;
  std::deque<CALL_ITEM> Faults, Cuts;
};

/** Appends the items of a LIST to Items; returns false when it is malformed or empty. **/
bool ParseList(const std::string &Text, std::deque<CALL_ITEM> *Items) {
  CALL_ITEM   Parsed[CALL_LIST_MAX];
  const INT32 Count = ParseCallList(Text.c_str(), Parsed, CALL_LIST_MAX);
  for (INT32 Index = 0; Index < Count; Index++) {
    Items->push_back(Parsed[Index]);
  }
  return Count > 0;
}

/** Reads the command line into *Options; returns false when it is not a valid one. **/
bool ParseOptions(int Argc, char **Argv, OPTIONS *Options) {
  std::vector<std::string> Positional;
  for (int Next = 1; Next < Argc; Next++) {
    const std::string Argument = Argv[Next];
    if (Argument == "--expect") {
      Options->Expect = true;
    } else if (Argument == "--fault" || Argument == "--cut") {
      if (++Next == Argc ||
          !ParseList(Argv[Next], Argument == "--fault" ? &Options->Faults : &Options->Cuts)) {
        return false;
      }
    } else {
      Positional.push_back(Argument);  // a plan may start with '-'
    }
  }
  if (Positional.size() > 2) {
    return false;
  }
  if (!Positional.empty()) {
    Options->Plan = Positional[0];
  }
  Options->Signals =
      Positional.size() == 2 ? Positional[1] : std::string(Options->Plan.size(), '1');
  return IsRunPlan(Options->Plan.c_str()) && Options->Signals.size() == Options->Plan.size() &&
         Options->Signals.find_first_not_of("0123456789") == std::string::npos &&
         !(Options->Expect && (!Options->Faults.empty() || !Options->Cuts.empty()));
}

/** Arms the fault of Item for the boot about to run. **/
VOID ArmFault(FirmwareModel &Model, const CALL_ITEM &Item) {
  if (Item.Letter == 0) {
    Model.FailNthCall(Item.Call);  // the status comes from the same list as the stand-in's
    return;
  }
  DRIVER_CALL Which = DRIVER_CALL::AllocatePool;
  (void)DriverCallOfLetter(Item.Letter, &Which);
  Model.FailCall(Which, Item.Call, InjectedFailure(Which));
}

/** Prints the rules' outcome of each boot. **/
VOID PrintExpected(const OPTIONS &Options, const std::vector<unsigned> &Signals) {
  const auto Boots = Oracle::ExpectedBoots(Options.Plan, Signals);
  for (size_t Boot = 0; Boot < Boots.size(); Boot++) {
    const auto Number = static_cast<unsigned>(Boot + 1);
    PrintReportLine(Number, ReportKey::standin, "1");
    for (const Oracle::OUTCOME_FIELD &Field : Oracle::OutcomeFields(Boots[Boot].Outcome)) {
      PrintReportLine(Number, Field.Key, std::to_string(Field.Value));
    }
    PrintReportLine(Number, ReportKey::done, "1");
  }
}

/** Runs the plan on the host model with the faults and cuts; returns the exit status. **/
int RunPlan(OPTIONS Options, const std::vector<unsigned> &Signals) {
  FirmwareModel Model;
  HostPlatform  Platform(Model);
  for (unsigned Boot = 1; Boot <= Options.Plan.size(); Boot++) {
    for (;;) {
      Model.ClearFaults();
      for (const CALL_ITEM &Item : Options.Faults) {
        if (Item.Boot == Boot) {
          ArmFault(Model, Item);
          break;  // one fault a boot, as in OVMF
        }
      }
      const bool Cutting = !Options.Cuts.empty() && Options.Cuts.front().Boot == Boot;
      if (Cutting) {
        const CALL_ITEM &Cut = Options.Cuts.front();
        DRIVER_CALL      Which{};
        Model.CutPowerAfterCall(Cut.Call, DriverCallOfLetter(Cut.Letter, &Which)
                                              ? std::optional<Service>(Which)
                                              : std::nullopt);
      }
      const size_t Mark = Model.Trace().size();
      auto         Report =
          Platform.RunBoot(static_cast<PLAN_LETTER>(Options.Plan[Boot - 1]), Signals[Boot - 1]);
      Report.Boot = Boot;  // the plan's boot: the model counts the runs of the cut one too
      if (Cutting && Model.PowerLossStore()) {
        // The boot ended at the cut: the machine keeps what was written by
        // then and, its boot counter not advanced, runs this boot again.
        Model.RestoreVariables(*Model.PowerLossStore());
        Model.Variables().DropVolatile();
        Options.Cuts.pop_front();
        PrintReportLine(Boot, ReportKey::cut, "1");
        continue;
      }
      if (Cutting) {
        std::fprintf(stderr, "boot %u has no call %u to cut after (%zu calls)\n", Boot,
                     Options.Cuts.front().Call, Model.Trace().size() - Mark);
        return 1;
      }
      PrintReport(Report);
      break;
    }
  }
  return 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  OPTIONS Options;
  if (!ParseOptions(Argc, Argv, &Options)) {
    std::fprintf(stderr, "usage: %s [--expect] [PLAN [SIGNALS]] [--fault LIST] [--cut LIST]\n",
                 Argv[0]);
    return 2;
  }
  std::vector<unsigned> Signals;
  for (const char Digit : Options.Signals) {
    Signals.push_back(static_cast<unsigned>(Digit - '0'));
  }
  if (Options.Expect) {
    PrintExpected(Options, Signals);
    return 0;
  }
  return RunPlan(Options, Signals);
}
