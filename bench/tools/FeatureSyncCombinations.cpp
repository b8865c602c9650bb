// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs combinations of failed calls and power cuts through the host model,
// which runs the driver, and through the rules' model, which does not, in
// one process, and judges each run boot by boot: the rules' outcome (every
// outcome key), the driver's calls in order, the cuts each boot took and
// its stage's steps must be the host model's, and every host boot must
// keep the boot invariants (bench/rules/BootInvariants), a cut run what the
// machine kept too. An item one side refuses the other must refuse alike.
// A disagreement prints the FeatureSyncHostRun command lines that
// reproduce it, the run's and the rules' (--expect).
//
//   FeatureSyncCombinations [--all] [--plans N] [--random N] [--seed S] [--jobs N] [--progress]
//
// Over every plan of make test's set (bench/tables/Plans.def; the first N with
// --plans): the plan without items, every pair of failed calls (within a
// boot and across boots) and every failed call with every cut; and for the
// default plan every triple of failed calls in three boots. --all takes every plan (the first N with
// --plans) and adds, over each, every ordered pair of cuts, every
// cross-boot triple and every triple inside one boot, and N (default
// 0) random combinations of 2 to 5 failed calls, 30% of them with a cut,
// items spelt by place or by kind, from seed S (1). Positions are taken
// from the rules' calls of the run with the items chosen before, so that
// each names a call that run makes. --jobs runs N processes, each its
// share; --progress prints a progress line on standard error. Prints the
// figures at the end; exits 1 on any disagreement.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench/hostplatform/PlanRun.h"
#include "bench/rules/BootInvariants.h"
#include "bench/rules/BootRules.h"

namespace {

using namespace HostModel;

// The plans every set runs over: the rows of bench/tables/Plans.def that
// name signals, a case for each signal pattern, make test's set (TEST_SET)
// first, the default plan's first of all; the whole set (--all) takes the
// WHOLE_SET rows too. A plan runs on the firmware its row names: its
// variable driver's answers to the OS (bench/tables/Firmwares.def) decide
// its stages' steps.
struct PLAN_ROW {
  const char *Name, *Plan, *Firmware, *Signals, *Set;
};
constexpr PLAN_ROW PLAN_ROWS[] = {
#define PLAN(Name, Plan, Firmware, Run, Seconds, Signals, Set, Meaning) \
  {#Name, Plan, Firmware, Signals, #Set},
#include "bench/tables/Plans.def"
};
struct PLAN_CASE {
  std::string Plan, Signals, Firmware;
};
std::vector<PLAN_CASE> gPlanCases;
unsigned               gPlanCaseCount = 0, gWholeSetCases = 0;
// How many of gPlanCases, from the first, the run takes (with --plans, or without
// --all, fewer).
unsigned gPlanCount = 0;

/** gPlanCases from PLAN_ROWS: a case for each signal pattern of a row that names any. **/
VOID ReadPlanRows() {
  for (const PLAN_ROW &Row : PLAN_ROWS) {
    for (std::string Patterns = Row.Signals; !Patterns.empty();) {
      const size_t Comma = Patterns.find(',');
      gPlanCases.push_back({Row.Plan, Patterns.substr(0, Comma), Row.Firmware});
      gWholeSetCases += std::strcmp(Row.Set, "WHOLE_SET") == 0;
      Patterns = Comma == std::string::npos ? "" : Patterns.substr(Comma + 1);
    }
  }
  gPlanCaseCount = static_cast<unsigned>(gPlanCases.size());
}

struct PLAN_QUESTION {
  RUN_PLAN              Plan{};
  std::vector<unsigned> Signals;
  FIRMWARE_FACTS        Firmware = DefaultFirmware();
};

std::vector<PLAN_QUESTION> gPlans;

// One driver call of a run, where the items can name it.
struct POSITION {
  UINT32      Boot, Call, OfKind;
  DRIVER_CALL Which;
  bool        operator<(const POSITION &Other) const {
           return Boot != Other.Boot ? Boot < Other.Boot : Call < Other.Call;
  }
};

struct COMBINATION {
  unsigned               Plan = 0;
  std::vector<CALL_ITEM> Faults, Cuts;
};

/** The item naming Position by its place in its boot, or by its kind. **/
CALL_ITEM ItemOf(const POSITION &Position, bool ByKind = false) {
  return ByKind ? CALL_ITEM{Position.Boot, Position.OfKind, DriverCallLetter(Position.Which)}
                : CALL_ITEM{Position.Boot, Position.Call, 0};
}

/** Every call the rules say the run with Faults and Cuts makes, in order; none when it is refused.
 * **/
std::vector<POSITION> Positions(unsigned Plan, const std::vector<CALL_ITEM> &Faults,
                                const std::vector<CALL_ITEM> &Cuts = {}) {
  std::vector<POSITION> Found;
  CALL_ITEM_REFUSAL     Refusal{};
  const auto            Boots =
      Oracle::ExpectedBoots(
          {gPlans[Plan].Plan, gPlans[Plan].Signals, Faults, Cuts, gPlans[Plan].Firmware}, &Refusal);
  for (UINT32 Boot = 0; Boot < Boots.size(); Boot++) {
    UINT32 OfKind[DRIVER_CALL_KINDS] = {};
    for (UINT32 Call = 0; Call < Boots[Boot].CallLetters.size(); Call++) {
      DRIVER_CALL Which{};
      (void)DriverCallOfLetter(Boots[Boot].CallLetters[Call], &Which);
      Found.push_back({Boot + 1, Call + 1, ++OfKind[static_cast<UINTN>(Which)], Which});
    }
  }
  return Found;
}

/**
  Adds the combinations of Depth more failed calls after the positions in
  Faults (each in a later boot than the one before when CrossBoot, in the
  same boot when SameBoot), with the items of Faults first.
**/
VOID AddFaultSets(unsigned Plan, std::vector<CALL_ITEM> Faults, const POSITION *Last,
                  unsigned Depth, bool CrossBoot, bool SameBoot,
                  std::vector<COMBINATION> *Combinations) {
  for (const POSITION &Next : Positions(Plan, Faults)) {
    if (!DriverCallCanFail(Next.Which) || (Last != nullptr && !(*Last < Next)) ||
        (Last != nullptr && CrossBoot && Next.Boot == Last->Boot) ||
        (Last != nullptr && SameBoot && Next.Boot != Last->Boot)) {
      continue;
    }
    Faults.push_back(ItemOf(Next));
    if (Depth == 1) {
      Combinations->push_back({Plan, Faults, {}});
    } else {
      AddFaultSets(Plan, Faults, &Next, Depth - 1, CrossBoot, SameBoot, Combinations);
    }
    Faults.pop_back();
  }
}

/** Adds every failed call with every cut of the run it leaves. **/
VOID AddFaultCuts(unsigned Plan, std::vector<COMBINATION> *Combinations) {
  for (const POSITION &Fault : Positions(Plan, {})) {
    if (!DriverCallCanFail(Fault.Which)) {
      continue;
    }
    for (const POSITION &Cut : Positions(Plan, {ItemOf(Fault)})) {
      Combinations->push_back({Plan, {ItemOf(Fault)}, {ItemOf(Cut)}});
    }
  }
}

/** Adds every ordered pair of cuts: the second among the calls of the run the first leaves. **/
VOID AddCutPairs(unsigned Plan, std::vector<COMBINATION> *Combinations) {
  for (const POSITION &First : Positions(Plan, {})) {
    for (const POSITION &Second : Positions(Plan, {}, {ItemOf(First)})) {
      if (Second.Boot >= First.Boot) {
        Combinations->push_back({Plan, {}, {ItemOf(First), ItemOf(Second)}});
      }
    }
  }
}

/** The sets: what make test runs, or with All the whole set but the random sample. **/
std::vector<COMBINATION> Enumerate(bool All, std::vector<std::pair<std::string, size_t>> *Sets) {
  std::vector<COMBINATION> Combinations;
  const auto               Count = [&](const char *Name, size_t Before) {
    Sets->push_back({Name, Combinations.size() - Before});
  };
  // Each plan as it is first: what every other combination departs from.
  size_t Before = Combinations.size();
  for (unsigned Plan = 0; Plan < gPlanCount; Plan++) {
    Combinations.push_back({Plan, {}, {}});
  }
  Count("each plan without items", Before);
  Before = Combinations.size();
  for (unsigned Plan = 0; Plan < gPlanCount; Plan++) {
    AddFaultSets(Plan, {}, nullptr, 2, false, false, &Combinations);
  }
  Count("pairs of failed calls", Before);
  Before = Combinations.size();
  for (unsigned Plan = 0; Plan < gPlanCount; Plan++) {
    AddFaultCuts(Plan, &Combinations);
  }
  Count("failed call x cut", Before);
  Before = Combinations.size();
  for (unsigned Plan = 0; Plan < (All ? gPlanCount : 1); Plan++) {
    AddFaultSets(Plan, {}, nullptr, 3, true, false, &Combinations);
  }
  Count(All ? "cross-boot triples" : "cross-boot triples of the default plan", Before);
  if (All) {
    Before = Combinations.size();
    for (unsigned Plan = 0; Plan < gPlanCount; Plan++) {
      AddCutPairs(Plan, &Combinations);
    }
    Count("ordered pairs of cuts", Before);
    Before = Combinations.size();
    for (unsigned Plan = 0; Plan < gPlanCount; Plan++) {
      AddFaultSets(Plan, {}, nullptr, 3, false, true, &Combinations);
    }
    Count("triples inside one boot", Before);
  }
  return Combinations;
}

/**
  The Index-th random combination of Seed: a plan, 2 to 5 failed calls, each
  after the one before among the calls of the run they leave, and in 30%
  of them a cut among the calls of that run; each item by place or kind.
**/
COMBINATION RandomCombination(UINT64 Seed, UINT64 Index) {
  std::mt19937_64 Random(Seed * 0x9E3779B97F4A7C15ULL + Index);
  for (;;) {
    COMBINATION Combination;
    Combination.Plan             = static_cast<unsigned>(Random() % gPlanCount);
    const unsigned        Wanted = 2 + static_cast<unsigned>(Random() % 4);
    std::vector<POSITION> Run    = Positions(Combination.Plan, {});
    const POSITION       *Last   = nullptr;
    POSITION              Chosen{};
    while (Combination.Faults.size() < Wanted) {
      std::vector<POSITION> Open;
      for (const POSITION &Next : Run) {
        if (DriverCallCanFail(Next.Which) && (Last == nullptr || Chosen < Next)) {
          Open.push_back(Next);
        }
      }
      if (Open.empty()) {
        break;
      }
      Chosen = Open[Random() % Open.size()];
      Last   = &Chosen;
      Combination.Faults.push_back(ItemOf(Chosen, Random() % 2 == 0));
      Run = Positions(Combination.Plan, Combination.Faults);
    }
    if (Combination.Faults.size() < 2) {
      continue;  // too few calls left after the first: draw again
    }
    if (Random() % 10 < 3 && !Run.empty()) {
      Combination.Cuts.push_back(ItemOf(Run[Random() % Run.size()], Random() % 2 == 0));
    }
    return Combination;
  }
}

/** A list as the command line takes it. **/
std::string ListText(const std::vector<CALL_ITEM> &Items) {
  std::string Text;
  for (const CALL_ITEM &Item : Items) {
    CHAR8 Word[CALL_ITEM_TEXT];
    (void)FormatCallItem(Item, Word, sizeof(Word));
    Text += (Text.empty() ? "" : ",") + std::string(Word);
  }
  return Text;
}

/** The FeatureSyncHostRun command line that runs Combination (with --expect, the rules'). **/
std::string CommandLine(const COMBINATION &Combination, bool Expect) {
  std::string Line = "FeatureSyncHostRun ";
  Line += Expect ? "--expect " : "";
  Line += "'" + gPlanCases[Combination.Plan].Plan + "' " + gPlanCases[Combination.Plan].Signals;
  if (!Combination.Faults.empty()) {
    Line += " --fault " + ListText(Combination.Faults);
  }
  if (!Combination.Cuts.empty()) {
    Line += " --cut " + ListText(Combination.Cuts);
  }
  if (!SameText(gPlanCases[Combination.Plan].Firmware.c_str(), DEFAULT_FIRMWARE_NAME)) {
    Line += " --firmware " + gPlanCases[Combination.Plan].Firmware;
  }
  return Line;
}

/**
  A refusal as a word ("fault:1.99:no-such-call", "input:1:smbios3-malformed:no-smbios3-table"),
  "none" when there is none.
**/
std::string RefusalWord(const CALL_ITEM_REFUSAL &Refusal, const PLATFORM_INPUT_REFUSAL &Input) {
  CHAR8 Word[64];
  if (Input.Boot != 0) {
    (void)FormatInputRefusal(Input, Word, sizeof(Word));
    return Word;
  }
  if (Refusal.Error == CALL_ITEM_ERROR::None) {
    return "none";
  }
  (void)FormatCallItemRefusal(Refusal, Word, sizeof(Word));
  return Word;
}

/** How the two sides differ on Combination, and what the host boots break; empty when nothing. **/
std::vector<std::string> Judge(const COMBINATION &Combination, bool *Refused) {
  const PLAN_QUESTION     &Question = gPlans[Combination.Plan];
  std::vector<std::string> Problems;
  CALL_ITEM_REFUSAL        Refusal{};
  PLATFORM_INPUT_REFUSAL   InputRefusal{};
  const auto               Expected = Oracle::ExpectedBoots(
      {Question.Plan, Question.Signals, Combination.Faults, Combination.Cuts, Question.Firmware},
      &Refusal, &InputRefusal);
  const HOST_RUN Host = RunPlanOnHost(Question.Plan, Question.Signals, Combination.Faults,
                                      Combination.Cuts, Question.Firmware);
  *Refused = Refusal.Error != CALL_ITEM_ERROR::None || InputRefusal.Boot != 0;
  const std::string RulesRefuse = RefusalWord(Refusal, InputRefusal);
  if (RulesRefuse != RefusalWord(Host.Refusal, Host.InputRefusal)) {
    Problems.push_back("the rules refuse " + RulesRefuse + ", the host run " +
                       RefusalWord(Host.Refusal, Host.InputRefusal));
    return Problems;
  }
  for (size_t Index = 0; Index < Host.Boots.size() && Index < Expected.size(); Index++) {
    const HOST_BOOT             &Boot   = Host.Boots[Index];
    const Oracle::EXPECTED_BOOT &Rules  = Expected[Index];
    const std::string            Prefix = "boot " + std::to_string(Index + 1) + ": ";
    const auto                   Seen   = Oracle::OutcomeFields(Boot.Report.Outcome);
    const auto                   Want   = Oracle::OutcomeFields(Rules.Outcome);
    for (size_t Field = 0; Field < Seen.size(); Field++) {
      if (Seen[Field].Value != Want[Field].Value) {
        Problems.push_back(Prefix + Seen[Field].Key + " is " + std::to_string(Seen[Field].Value) +
                           " on the host, the rules say " + std::to_string(Want[Field].Value));
      }
    }
    if (Boot.Report.CallLetters != Rules.CallLetters) {
      Problems.push_back(Prefix + "the calls are " + Boot.Report.CallLetters +
                         " on the host, the rules say " + Rules.CallLetters);
    }
    if (Boot.CutRuns.size() != Rules.Cuts) {
      Problems.push_back(Prefix + std::to_string(Boot.CutRuns.size()) +
                         " cut run(s) on the host, the rules say " + std::to_string(Rules.Cuts));
    }
    if (Boot.OsSteps != Rules.OsSteps) {
      Problems.push_back(Prefix + "the stage's steps differ");
    }
    for (const std::string &Broken : Oracle::CheckBoot(Boot.Report)) {
      Problems.push_back(Prefix + Broken);
    }
    for (const CUT_RUN &Cut : Boot.CutRuns) {
      for (const std::string &Broken : Oracle::CheckBetween(
               Oracle::SetupView(Cut.SetupAtStart), Oracle::StateView(Cut.StateAtStart),
               Oracle::SetupView(Cut.SetupKept), Oracle::StateView(Cut.StateKept))) {
        Problems.push_back(Prefix + "after a cut: " + Broken);
      }
    }
  }
  if (Host.Boots.size() != Expected.size()) {
    Problems.push_back(std::to_string(Host.Boots.size()) + " boots on the host, the rules have " +
                       std::to_string(Expected.size()));
  }
  return Problems;
}

// What a process that crashes says first: the combination it was judging.
char gCrashNote[2048];

VOID OnCrash(int Signal) {
  (void)!write(STDERR_FILENO, gCrashNote, std::strlen(gCrashNote));
  std::signal(Signal, SIG_DFL);
  std::raise(Signal);
}

// Each process's counts, in memory every process shares, for the progress
// line and the figures.
struct COUNTS {
  std::atomic<UINT64> Done, Refused, Disagreeing;
};

constexpr unsigned PRINTED_DISAGREEMENTS = 20;  // a process prints the first ones whole

/** Judges the combinations of process Job of Jobs: the enumerated ones, then its random ones. **/
VOID JudgeShare(const std::vector<COMBINATION> &Combinations, UINT64 Random, UINT64 Seed,
                unsigned Job, unsigned Jobs, COUNTS *Counts) {
  const UINT64 Total = Combinations.size() + Random;
  for (UINT64 Index = Job; Index < Total; Index += Jobs) {
    const COMBINATION Combination = Index < Combinations.size()
                                        ? Combinations[Index]
                                        : RandomCombination(Seed, Index - Combinations.size());
    std::snprintf(gCrashNote, sizeof(gCrashNote),
                  "FeatureSyncCombinations: crashed on\n  %s\n  %s\n",
                  CommandLine(Combination, false).c_str(), CommandLine(Combination, true).c_str());
    bool       Refused  = false;
    const auto Problems = Judge(Combination, &Refused);
    Counts->Refused += Refused;
    if (!Problems.empty() && Counts->Disagreeing++ < PRINTED_DISAGREEMENTS) {
      std::string Text = "disagreement:\n  " + CommandLine(Combination, false) + "\n  " +
                         CommandLine(Combination, true) + "\n";
      for (const std::string &Problem : Problems) {
        Text += "    " + Problem + "\n";
      }
      (void)!write(STDOUT_FILENO, Text.data(), Text.size());
    }
    Counts->Done++;
  }
}

// What --help prints, and a command line that is not one.
constexpr char USAGE[] =
    "usage: FeatureSyncCombinations [--all] [--plans N] [--random N] [--seed S] [--jobs N]\n"
    "                               [--progress]\n"
    "Runs combinations of failed calls and power cuts through the host model and the rules'\n"
    "model, and prints each disagreement with the command lines that reproduce it, then the\n"
    "figures; exits 1 on any disagreement. Without --all, make test's set over the plans of\n"
    "bench/tables/Plans.def's TEST_SET rows.\n"
    "  --all         every plan, with the pairs of cuts and the triples of failed calls too\n"
    "  --plans N     the first N plans only\n"
    "  --random N    N random combinations besides (2 to 5 failed calls), from seed S (1)\n"
    "  --jobs N      N processes, each its share\n"
    "  --progress    a progress line on standard error\n";

struct OPTIONS {
  bool     Help = false;
  bool     All = false, Progress = false;
  UINT64   Random = 0, Seed = 1;
  unsigned Jobs = 1, Plans = 0;  // 0: every plan
};

bool ParseOptions(int Argc, char **Argv, OPTIONS *Options) {
  for (int Next = 1; Next < Argc; Next++) {
    const std::string Argument = Argv[Next];
    const bool        Valued   = Next + 1 < Argc;
    if (Argument == "--help" || Argument == "-h") {
      Options->Help = true;
      return true;
    }
    if (Argument == "--all") {
      Options->All = true;
    } else if (Argument == "--progress") {
      Options->Progress = true;
    } else if (Argument == "--random" && Valued) {
      Options->Random = std::strtoull(Argv[++Next], nullptr, 10);
    } else if (Argument == "--seed" && Valued) {
      Options->Seed = std::strtoull(Argv[++Next], nullptr, 10);
    } else if (Argument == "--jobs" && Valued) {
      Options->Jobs = static_cast<unsigned>(std::strtoul(Argv[++Next], nullptr, 10));
    } else if (Argument == "--plans" && Valued) {
      Options->Plans = static_cast<unsigned>(std::strtoul(Argv[++Next], nullptr, 10));
    } else {
      return false;
    }
  }
  Options->Plans = Options->Plans == 0 ? gPlanCaseCount : Options->Plans;
  return Options->Jobs >= 1 && Options->Plans >= 1 && Options->Plans <= gPlanCaseCount;
}

}  // namespace

int main(int Argc, char **Argv) {
  ReadPlanRows();
  OPTIONS Options;
  if (!ParseOptions(Argc, Argv, &Options)) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  if (Options.Help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  gPlanCount = Options.All ? Options.Plans : std::min(Options.Plans, gPlanCaseCount - gWholeSetCases);
  for (const PLAN_CASE &Case : gPlanCases) {
    PLAN_QUESTION Question;
    if (!ParseRunPlan(Case.Plan.c_str(), &Question.Plan) ||
        Case.Signals.size() != Question.Plan.Length ||
        !FirmwareOfName(Case.Firmware.c_str(), &Question.Firmware)) {
      std::fprintf(stderr, "FeatureSyncCombinations: %s is no plan with signals %s on %s\n",
                   Case.Plan.c_str(), Case.Signals.c_str(), Case.Firmware.c_str());
      return 2;
    }
    for (const char Digit : Case.Signals) {
      Question.Signals.push_back(static_cast<unsigned>(Digit - '0'));
    }
    gPlans.push_back(Question);
  }
  const auto                                  Began = std::chrono::steady_clock::now();
  std::vector<std::pair<std::string, size_t>> Sets;
  const std::vector<COMBINATION>              Combinations = Enumerate(Options.All, &Sets);
  if (Options.Random != 0) {
    Sets.push_back({"random, seed " + std::to_string(Options.Seed), Options.Random});
  }
  const UINT64 Total = Combinations.size() + Options.Random;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The processes share standard output and error: each write of a
  // disagreement must land whole after the others, not over one.
  for (const int Stream : {STDOUT_FILENO, STDERR_FILENO}) {
    (void)fcntl(Stream, F_SETFL, fcntl(Stream, F_GETFL) | O_APPEND);
  }
  std::signal(SIGABRT, OnCrash);
  std::signal(SIGSEGV, OnCrash);

  auto *Counts =
      static_cast<COUNTS *>(mmap(nullptr, sizeof(COUNTS) * Options.Jobs, PROT_READ | PROT_WRITE,
                                 MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (Counts == MAP_FAILED) {
    std::perror("FeatureSyncCombinations: mmap");
    return 2;
  }
  for (unsigned Job = 0; Job < Options.Jobs; Job++) {
    new (&Counts[Job]) COUNTS{};
  }
  const auto Sum = [&](std::atomic<UINT64> COUNTS::*Field) {
    UINT64 Value = 0;
    for (unsigned Job = 0; Job < Options.Jobs; Job++) {
      Value += (Counts[Job].*Field).load();
    }
    return Value;
  };
  const auto Seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
  };
  // On a terminal the line is rewritten in place; elsewhere it is printed every 10 s.
  const bool Terminal     = isatty(STDERR_FILENO) != 0;
  double     Shown        = 0;
  const auto ShowProgress = [&](bool Last) {
    const double Elapsed = Seconds();
    if (!Terminal && !Last && Elapsed - Shown < 10) {
      return;
    }
    Shown = Elapsed;
    std::fprintf(stderr, "%s%llu/%llu combinations, %.0f/s, %llu disagreeing%s",
                 Terminal ? "\r" : "", static_cast<unsigned long long>(Sum(&COUNTS::Done)),
                 static_cast<unsigned long long>(Total), Sum(&COUNTS::Done) / Elapsed,
                 static_cast<unsigned long long>(Sum(&COUNTS::Disagreeing)),
                 Terminal && !Last ? "" : "\n");
  };

  std::vector<pid_t> Workers;
  bool               Crashed = false;
  for (unsigned Job = 0; Job < Options.Jobs; Job++) {
    const pid_t Worker = fork();
    if (Worker == 0) {
      JudgeShare(Combinations, Options.Random, Options.Seed, Job, Options.Jobs, &Counts[Job]);
      std::_Exit(0);
    }
    if (Worker < 0) {
      std::perror("FeatureSyncCombinations: fork");
      return 2;
    }
    Workers.push_back(Worker);
  }
  for (size_t Left = Workers.size(); Left != 0;) {
    int         Status = 0;
    const pid_t Ended  = waitpid(-1, &Status, Options.Progress ? WNOHANG : 0);
    if (Ended > 0) {
      Left--;
      Crashed |= !WIFEXITED(Status) || WEXITSTATUS(Status) != 0;
    } else if (Options.Progress) {
      ShowProgress(false);
      usleep(500000);
    }
  }
  if (Options.Progress) {
    ShowProgress(true);
  }

  const double Elapsed = Seconds();
  const UINT64 Done = Sum(&COUNTS::Done), Disagreeing = Sum(&COUNTS::Disagreeing);
  for (const auto &[Name, Size] : Sets) {
    std::printf("  %-40s %zu\n", Name.c_str(), Size);
  }
  std::printf(
      "combinations: %llu over %u plans (%llu refused alike by both sides), %llu "
      "disagreeing; %.0f runs/s, %.1f s with %u process(es)\n",
      static_cast<unsigned long long>(Done), gPlanCount,
      static_cast<unsigned long long>(Sum(&COUNTS::Refused)),
      static_cast<unsigned long long>(Disagreeing), Done / Elapsed, Elapsed, Options.Jobs);
  if (const char *Path = std::getenv("FEATURESYNC_TEST_SUMMARY")) {
    if (std::FILE *Summary = std::fopen(Path, "a")) {
      std::fprintf(Summary,
                   "combinations: %llu over %u plans, %llu disagreeing with the rules or "
                   "breaking an invariant; %.0f runs/s, %.1f s with %u process(es)\n",
                   static_cast<unsigned long long>(Done), gPlanCount,
                   static_cast<unsigned long long>(Disagreeing), Done / Elapsed, Elapsed,
                   Options.Jobs);
      std::fclose(Summary);
    }
  }
  if (Crashed || Done != Total) {
    std::printf("FAILED: a process crashed (its combination above) after %llu of %llu\n",
                static_cast<unsigned long long>(Done), static_cast<unsigned long long>(Total));
    return 1;
  }
  return Disagreeing == 0 ? 0 : 1;
}
