// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's rules, worked out with none of the driver's code: what each
// of its callbacks does to a machine (start-up, feature-ready, ready-to-boot
// over the variables and the table's feature bits), call by call, so that a
// failed call or a power cut after one has the effect the rules give it;
// and, built on them, what each boot of a plan must show: the outcome a
// report prints, the driver's calls in order, and what the operating
// system's stage after the boot came to. A planned machine starts fresh;
// its platform creates Setup as bench/tables/FreshSetup.h says when there
// is none, plants the plan's inputs, rebuilds the SMBIOS table each boot
// (and on a firmware that has one, its 3.x table, a copy of its own) with
// the first signature structure's capability bit set and its state bit
// clear, and always provides the SMBIOS table and Legacy Region2 protocols
// and the feature-state record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench/tables/BootReport.h"
#include "bench/tables/CallItems.h"
#include "bench/tables/Firmwares.h"
#include "bench/tables/RunPlan.h"

namespace Oracle {

// The SMBIOS 3.x table as the rules follow it: whether the platform
// publishes a 3.x entry point, whether that entry point gives a table (the
// driver and the operating system take it for one only then), and the
// first signature structure of the table.
struct SMBIOS3_TABLE {
  bool         Published = false, WellFormed = true;
  FEATURE_BITS Bits;
  /** Whether there is a 3.x table to edit and to read. **/
  bool Taken() const { return Published && WellFormed; }
};

// What the rules follow a machine through: its variables, the first
// signature structure of each table the driver finds, and whether the
// operating system's filler variables are there. How full the store is the rules
// do not know: the driver's writes were measured to pass after fill-store.
struct MACHINE_STATE {
  std::optional<VARIABLE> Setup, State;
  FEATURE_BITS            Table{true, 1, 0};
  SMBIOS3_TABLE           Table3;
  bool                    Filled = false;
};

// The driver's calls as the rules make them in one run of a boot, in order:
// which of them fail (every call the run's fault items name, as
// bench/tables/CallItems.h applies them, or the ready-to-boot join on a plan's
// JoinFails boot) and after which the power goes (the run's cut item).
class RULE_CALLS {
 public:
  /**
    The calls of a run of boot Boot: the items of Faults naming it, and
    NextCut (the cut list's next item; NULL when none is left) when it does.
  **/
  RULE_CALLS(UINT32 Boot, const std::vector<CALL_ITEM> &Faults, const CALL_ITEM *NextCut,
             bool JoinFails = false)
      : mJoinFails(JoinFails) {
    StartBootRun(&mItems, Boot, Faults.data(), static_cast<UINT32>(Faults.size()), NextCut);
  }

  /**
    The driver's next call, of Which (Join: its CreateEventEx into the
    ready-to-boot group). Returns true when it succeeds, false when it fails
    or comes after the cut, which is made right after its call returns.
  **/
  bool Call(DRIVER_CALL Which, bool Join = false);

  const std::string &Letters() const { return mLetters; }
  const CALL_COUNTS &Counts() const { return mCounts; }
  /** Whether the cut came: the run ended there. **/
  bool Stopped() const { return mItems.Ended; }
  /**
    Ends the run: an item it could not apply (one naming a call that never
    fails or that another item fails; when no cut ended it, one that
    matched no call) is its refusal. Returns the refusal, Error None when every item applied.
  **/
  CALL_ITEM_REFUSAL End();

 private:
  BOOT_RUN_ITEMS mItems{};
  bool           mJoinFails;
  std::string    mLetters;
  CALL_COUNTS    mCounts;
};

// What start-up settles.
struct STARTUP {
  bool       Allocated       = false;  // the context block exists
  bool       Resident        = false;  // the entry point succeeds
  bool       Armed           = false;  // the feature-ready notify is registered
  bool       WroteSetup      = false;  // it wrote Setup back (or tried to)
  UINT8      ClearCapability = 1;
  EFI_STATUS EntryStatus     = EFI_SUCCESS;
};

/** Start-up over Machine's variables. **/
STARTUP StartUpRule(MACHINE_STATE *Machine, RULE_CALLS *Calls);

// What one feature-ready run does beside the variables.
struct FEATURE_READY {
  bool Recorded  = false;  // FEATURE_STATE_RECORDED_GROUP was signalled
  int  StateSeen = -1;     // the state byte its member read then
};

/**
  One feature-ready run: FeatureByte is the feature-state record's byte when
  the callback reads it first, ByteAfterWrite when it reads it again after
  the state write (the platform may change it inside that write).
**/
FEATURE_READY FeatureReadyRule(MACHINE_STATE *Machine, RULE_CALLS *Calls, UINT8 FeatureByte,
                               UINT8 ByteAfterWrite);

// What one ready-to-boot run does beside the table's bits.
struct READY_TO_BOOT {
  unsigned Unlocks = 0, Locks = 0;
};

/**
  One ready-to-boot run, with start-up's ClearCapability; the tables' bits
  change in Machine: each table whose first signature structure has its
  capability bit set takes the same edits, in the one UnLock/Lock.
**/
READY_TO_BOOT ReadyToBootRule(MACHINE_STATE *Machine, RULE_CALLS *Calls, UINT8 ClearCapability);

struct EXPECTED_BOOT {
  BOOT_OUTCOME             Outcome;
  EFI_STATUS               EntryStatus = EFI_SUCCESS;
  CALL_COUNTS              Calls;        // by kind; they add up to Outcome.Calls
  std::string              CallLetters;  // the driver's calls in order (DriverCalls.def)
  std::vector<std::string> OsSteps;      // what each step of the stage after the boot came to
  unsigned                 Cuts = 0;     // runs of this boot that a cut ended before this one
};

// What the rules are asked about: a plan, the ready-to-boot signals of each
// boot, and the faults and cuts of a run, applied as bench/tables/CallItems.h
// says, on a firmware whose variable driver answers the operating system as
// its facts say (bench/tables/Firmwares.def): every run of a boot fails each call
// its fault items name; the cut items are taken in order, each ending the
// run right after its call, the interrupted boot then running again with
// the variables as they stood.
struct RULES_QUESTION {
  RUN_PLAN               Plan{};
  std::vector<unsigned>  Signals;
  std::vector<CALL_ITEM> Faults, Cuts;
  FIRMWARE_FACTS         Firmware = DefaultFirmware();
};

/**
  Returns what each boot of the question's plan must show, a boot cut short
  by its last complete run. The question's lists must have a signal count
  per boot. Returns nothing when an item cannot be applied, the first such
  in *Refusal (when given), or an input cannot be planted on the firmware
  (a 3.x table's input where it publishes none), the first such in
  *InputRefusal (when given).
**/
std::vector<EXPECTED_BOOT> ExpectedBoots(const RULES_QUESTION   &Question,
                                         CALL_ITEM_REFUSAL      *Refusal      = nullptr,
                                         PLATFORM_INPUT_REFUSAL *InputRefusal = nullptr);

/**
  ExpectedBoots for Plan (its text) with Signals[Boot] signals a boot, no
  faults or cuts, on Firmware; an input refused as there.
**/
std::vector<EXPECTED_BOOT> ExpectedBoots(const std::string           &Plan,
                                         const std::vector<unsigned> &Signals,
                                         const FIRMWARE_FACTS        &Firmware     = DefaultFirmware(),
                                         PLATFORM_INPUT_REFUSAL      *InputRefusal = nullptr);

}  // namespace Oracle
