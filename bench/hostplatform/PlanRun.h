// SPDX-License-Identifier: BSD-2-Clause-Patent
// A plan's boots on the host model with a run's fault and cut lists, as
// bench/tables/CallItems.h says they apply: each run of a boot fails every call
// its fault items name; a cut ends the run right after its call, the
// machine keeps the variables written by then and, its boot counter not
// advanced, runs the interrupted boot again; the operating system's stage
// after a boot runs before the next.
#pragma once

#include <string>
#include <vector>

#include "bench/hostplatform/HostPlatform.h"
#include "bench/tables/CallItems.h"

namespace HostModel {

// A run of a boot that a cut ended: the variables at its start, and those
// the machine kept when the power went.
struct CUT_RUN {
  std::optional<Oracle::VARIABLE> SetupAtStart, StateAtStart, SetupKept, StateKept;
};

struct HOST_BOOT {
  Oracle::BOOT_REPORT      Report;   // its complete run
  std::vector<CUT_RUN>     CutRuns;  // the runs of it that a cut ended first, in order
  std::vector<std::string> OsSteps;  // what each step of the stage after it came to
};

struct HOST_RUN {
  std::vector<HOST_BOOT> Boots;
  CALL_ITEM_REFUSAL      Refusal{};  // the first item no run could apply; Boots is then empty
  PLATFORM_INPUT_REFUSAL InputRefusal{};  // the first input the platform could not plant; so too
};

/**
  Runs Plan on a fresh host model of Firmware (bench/tables/Firmwares.def) with
  Signals[Boot] ready-to-boot signals a boot and the items of Faults and
  Cuts. Returns its boots, or the refusal of an item that cannot be applied
  or of an input the platform cannot plant.
**/
HOST_RUN RunPlanOnHost(const RUN_PLAN &Plan, const std::vector<unsigned> &Signals,
                       const std::vector<CALL_ITEM> &Faults, const std::vector<CALL_ITEM> &Cuts,
                       const FIRMWARE_FACTS &Firmware = DefaultFirmware());

/** The refusal as a sentence naming its item ("--fault item 1.99 matches no call ..."). **/
std::string RefusalMessage(const CALL_ITEM_REFUSAL &Refusal);
/** The input's refusal as a sentence naming it and its boot, on the firmware called Firmware. **/
std::string RefusalMessage(const PLATFORM_INPUT_REFUSAL &Refusal, const char *Firmware);

}  // namespace HostModel
