// Runs the driver through consecutive boots of one machine on the host
// firmware model with the faults and power cuts of a firmware sweep run, and
// prints what each boot showed, in the report's line format:
//
//   FeatureSyncFaultRun PLAN SIGNALS [--fault LIST] [--cut LIST]
//
// PLAN has a letter per boot (1, 0, -, x), SIGNALS a digit per boot (the
// ready-to-boot signals). A LIST is a comma-separated run of items "B.J"
// (the driver's J-th call of boot B, 1 the first) or "B.LJ" (its J-th call
// of the kind with letter L, see DRIVER_CALL_LETTERS; J defaults to 1), as
// the platform stand-in reads them in OVMF. A --fault item fails that call
// (a letter item with the status OVMF's stand-in returns). --cut items,
// "B.J" only, are taken in order: the power is cut right after the item's
// call, the machine keeps the variables written by then and runs the
// interrupted boot again, the next item then applying. A cut boot prints
// "FSR <boot> cut 1" before its run again.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>

#include "hostmodel/BootRules.h"
#include "hostmodel/HostPlatform.h"
#include "tests/DriverCalls.h"

namespace {

using namespace HostModel;

struct CALL_ITEM {
  unsigned Boot   = 0;
  unsigned Call   = 0;
  CHAR8    Letter = 0;  // 0: Call counts every call of the boot
};

/** Parses a LIST; returns false when an item is malformed. **/
bool ParseItems(const std::string &Text, std::deque<CALL_ITEM> *Items) {
  size_t Start = 0;
  while (Start < Text.size()) {
    const size_t      End  = std::min(Text.find(',', Start), Text.size());
    const std::string Item = Text.substr(Start, End - Start);
    Start                  = End + 1;
    const size_t Dot       = Item.find('.');
    if (Dot == std::string::npos || Dot == 0 || Dot + 1 >= Item.size()) {
      return false;
    }
    CALL_ITEM   Parsed;
    DRIVER_CALL Which;
    Parsed.Boot       = static_cast<unsigned>(std::strtoul(Item.c_str(), nullptr, 10));
    std::string After = Item.substr(Dot + 1);
    if (DriverCallOfLetter(After[0], &Which)) {
      Parsed.Letter = After[0];
      After         = After.substr(1);
    }
    if (After.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    Parsed.Call =
        After.empty() ? 1 : static_cast<unsigned>(std::strtoul(After.c_str(), nullptr, 10));
    if (Parsed.Boot == 0 || Parsed.Call == 0 || (After.empty() && Parsed.Letter == 0)) {
      return false;
    }
    Items->push_back(Parsed);
  }
  return true;
}

/** Arms the fault of Item for the boot about to run. **/
VOID ArmFault(FirmwareModel &Model, const CALL_ITEM &Item) {
  if (Item.Letter == 0) {
    // The status comes from the same list as the stand-in's.
    Model.FailNthCall(Item.Call);
    return;
  }
  DRIVER_CALL Which = DRIVER_CALL::AllocatePool;
  (void)DriverCallOfLetter(Item.Letter, &Which);
  Model.FailCall(static_cast<Service>(Which), Item.Call, InjectedFailure(Which));
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc < 3) {
    std::fprintf(stderr, "usage: %s PLAN SIGNALS [--fault LIST] [--cut LIST]\n", Argv[0]);
    return 2;
  }
  const std::string     Plan = Argv[1], Signals = Argv[2];
  std::deque<CALL_ITEM> Faults, Cuts;
  bool                  Usable = Signals.size() == Plan.size() && !Plan.empty() &&
                Plan.find_first_not_of("10-x") == std::string::npos &&
                Signals.find_first_not_of("0123456789") == std::string::npos;
  for (int Next = 3; Usable && Next < Argc; Next += 2) {
    const std::string Option = Argv[Next];
    Usable                   = Next + 1 < Argc && (Option == "--fault" || Option == "--cut") &&
             ParseItems(Argv[Next + 1], Option == "--fault" ? &Faults : &Cuts);
  }
  for (const CALL_ITEM &Item : Cuts) {
    Usable = Usable && Item.Letter == 0;  // a cut counts every call of the boot, as in OVMF
  }
  if (!Usable) {
    std::fprintf(stderr, "usage: %s PLAN SIGNALS [--fault LIST] [--cut LIST]\n", Argv[0]);
    return 2;
  }

  FirmwareModel Model;
  HostPlatform  Platform(Model);
  for (size_t Boot = 1; Boot <= Plan.size(); Boot++) {
    for (;;) {
      Model.ClearFaults();
      for (const CALL_ITEM &Item : Faults) {
        if (Item.Boot == Boot) {
          ArmFault(Model, Item);
          break;  // one fault a boot, as in OVMF
        }
      }
      const bool Cutting = !Cuts.empty() && Cuts.front().Boot == Boot;
      if (Cutting) {
        Model.CutPowerAfterCall(Cuts.front().Call);
      }
      const size_t Mark   = Model.Trace().size();
      const auto   Report = Platform.RunBoot(static_cast<FeatureReadiness>(Plan[Boot - 1]),
                                             static_cast<unsigned>(Signals[Boot - 1] - '0'));
      if (Cutting && Model.PowerLossStore()) {
        // The boot ended at the cut: the machine keeps what was written by
        // then and, its boot counter not advanced, runs this boot again.
        Model.RestoreVariables(*Model.PowerLossStore());
        Model.Variables().DropVolatile();
        Cuts.pop_front();
        std::printf("FSR %zu cut 1\n", Boot);
        continue;
      }
      if (Cutting) {
        std::fprintf(stderr, "boot %zu has no call %u to cut after (%zu calls)\n", Boot,
                     Cuts.front().Call, Model.Trace().size() - Mark);
        return 1;
      }
      PrintOutcome(Boot, OutcomeOf(Report));
      break;
    }
  }
  return 0;
}
