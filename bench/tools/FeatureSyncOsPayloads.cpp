// SPDX-License-Identifier: BSD-2-Clause-Patent
// Signs the operating system's signed writes for the Linux of the runs: for
// every Sign step of bench/tables/OsStages.def and every boot a plan can have,
// the bytes the init writes to the variable's efivarfs file (the four
// attribute bytes, the descriptor, the new value), signed with a key made
// afresh for this build and dropped when the program ends (no key is kept:
// one run signs them all, so one key owns every variable the init creates);
// and what the init then reads back for a write with a new value.
//
//   FeatureSyncOsPayloads OUT
//
// writes OUT/<stage>-<step>-<boot> and OUT/<stage>-<step>.meant (<step> the
// step's place in its stage, from 1). A write's time stamp rises with the
// boot and the step, so that each later write of a variable in a plan
// carries a later time than the ones before, as the firmware requires.
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/hostplatform/VariableSigner.h"
#include "bench/tables/OsPayloads.h"
#include "bench/tables/RunPlan.h"

namespace {

using namespace HostModel;

// What --help prints, and a command line that is not one.
constexpr char USAGE[] =
    "usage: FeatureSyncOsPayloads OUT\n"
    "Writes the operating system's signed writes for the Linux of the runs into the folder\n"
    "OUT: for every Sign step of bench/tables/OsStages.def and every boot, the bytes the init\n"
    "writes (OUT/<stage>-<step>-<boot>), signed with a key made for this run alone, and what it\n"
    "reads back (OUT/<stage>-<step>.meant).\n";

// The seconds a signed write's time stamp carries: a boot's steps fall in its own minute.
constexpr UINT32 SECONDS_PER_BOOT = 60;

/** Writes the attributes (four bytes, little-endian) and Data to Path; returns false on failure. **/
bool WriteFile(const std::string &Path, UINT32 Attributes, const std::vector<UINT8> &Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  UINT8         Head[4]{};
  PutLittleEndian(Head, Attributes, sizeof(Head));
  Out.write(reinterpret_cast<const char *>(Head), sizeof(Head));
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  return static_cast<bool>(Out);
}

}  // namespace

int main(int Argc, char **Argv) {
  const std::string First = Argc > 1 ? Argv[1] : "";
  if (First == "--help" || First == "-h") {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (Argc != 2 || First.empty() || First[0] == '-') {
    std::fputs(USAGE, stderr);
    return 2;
  }
  const std::string Out = Argv[1];
  VariableSigner    Signer("the operating system");
  OS_STAGE          Stage = OS_STAGE::NoStage;
  UINT32            Index = 0;
  for (const OS_STEP &Step : OS_STEPS) {
    Index = Step.Stage == Stage ? Index + 1 : 1;
    Stage = Step.Stage;
    if (Step.Operation != OS_OPERATION::Sign) {
      continue;
    }
    const OS_TARGET_VARIABLE Target = OsTargetVariable(Step.Target);
    std::vector<UINT8>       Payload(OS_PAYLOAD_MAX);
    Payload.resize(static_cast<size_t>(StepPayload(Step, Payload.data())));
    const std::string Name = Out + "/" + OsStageName(Step.Stage) + "-" + std::to_string(Index);
    if (!Payload.empty() && !WriteFile(Name + ".meant", Step.Attributes, Payload)) {
      std::fprintf(stderr, "cannot write %s.meant\n", Name.c_str());
      return 1;
    }
    for (UINT32 Boot = 1; Boot <= RUN_PLAN_MAX; Boot++) {
      const EFI_TIME Time = VariableSigner::Time(Boot * SECONDS_PER_BOOT + Index);
      if (!WriteFile(Name + "-" + std::to_string(Boot), Step.Attributes,
                     Signer.Sign(Target.Name, *Target.Guid, Step.Attributes, Time, Payload))) {
        std::fprintf(stderr, "cannot write %s-%u\n", Name.c_str(), Boot);
        return 1;
      }
    }
  }
  return 0;
}
