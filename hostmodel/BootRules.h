// What each boot of a plan must show by the driver's rules, worked out from
// the rules alone, with none of the driver's code: the outcome a report
// prints, and the firmware calls the rules require, by service. The machine
// starts fresh; its platform creates Setup with byte 123 = 0 and byte 124 =
// 1, rebuilds the SMBIOS table each boot with the first signature
// structure's capability bit set and its state bit clear, and always
// provides the SMBIOS table and Legacy Region2 protocols and the
// feature-state record.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "hostmodel/CallTrace.h"

namespace HostModel {

// One boot as a report shows it; each field's report key is in its comment.
struct BOOT_OUTCOME {
  int  Resident       = 0;   // resident: the entry point succeeded, the driver stays loaded
  int  StateStart     = -1;  // state_start: the state variable before start-up, -1 absent
  int  WroteSetup     = 0;   // wrote_setup: start-up wrote Setup back
  int  Recorded       = 0;   // recorded: FEATURE_STATE_RECORDED_GROUP was signalled
  int  StateSeen      = -1;  // state_seen: the state the group's member read, -1 not recorded
  int  ReadyToBoot    = 0;   // ready_to_boot: how often ready-to-boot was signalled
  int  Unlocks        = 0;   // unlocks: UnLock calls in this boot's ready-to-boot runs
  int  Locks          = 0;   // locks: Lock calls in them
  int  CapBefore      = 0;   // cap_before, cap_after: the capability bit around ready-to-boot
  int  CapAfter       = 0;
  int  StateBitBefore = 0;  // statebit_before, statebit_after: the state bit around it
  int  StateBitAfter  = 0;
  int  StateEnd       = -1;  // state_end: the state variable at the end of the boot, -1 absent
  int  Setup123       = -1;  // setup123, setup124: the two Setup options at the end of the boot
  int  Setup124       = -1;
  int  Calls          = 0;  // calls: the driver's firmware calls in this boot, every service
  bool operator==(const BOOT_OUTCOME &) const = default;
};

struct OUTCOME_FIELD {
  const char *Key;
  int         Value;
};
constexpr UINTN OUTCOME_FIELD_COUNT = 16;

/** The outcome's fields under their report keys, in report order. **/
std::array<OUTCOME_FIELD, OUTCOME_FIELD_COUNT> OutcomeFields(const BOOT_OUTCOME &Outcome);

/** Prints Outcome as the report's lines, "FSR <boot> <key> <value>" for each field, then "done".
 * **/
VOID PrintOutcome(size_t Boot, const BOOT_OUTCOME &Outcome);

struct EXPECTED_BOOT {
  BOOT_OUTCOME Outcome;
  CALL_COUNTS  Calls;  // the calls the rules require, by service; they add up to Outcome.Calls
};

/**
  Returns what each boot of Plan (a letter per boot: 1 the feature made
  ready on, 0 off, - never made ready, x the ready-to-boot join fails)
  must show when ready-to-boot is signalled Signals[Boot] times in it.
  Plan and Signals have the same length.
**/
std::vector<EXPECTED_BOOT> ExpectedBoots(const std::string           &Plan,
                                         const std::vector<unsigned> &Signals);

}  // namespace HostModel
