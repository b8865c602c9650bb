// The driver's rules, boot by boot, as a machine would live through them.
#include "hostmodel/BootRules.h"

#include <cstdio>

namespace HostModel {

namespace {

/**
  Start-up: the context; the Setup and state reads; Setup written back when
  the recorded state is 1; the feature-ready registration; the ready-to-boot
  join, after whose failure the feature-ready event is closed again.
**/
CALL_COUNTS StartupCalls(bool WritesSetup, bool JoinFails) {
  return {{Service::AllocatePool, 1},           {Service::GetVariable, 2},
          {Service::SetVariable, WritesSetup},  {Service::CreateEvent, 1},
          {Service::RegisterProtocolNotify, 1}, {Service::CreateEventEx, 1},
          {Service::CloseEvent, JoinFails}};
}

/**
  Feature-ready: the feature-state record located, the state recorded, Setup
  read and, when the option is reset, written; the group signalled through
  an event created, signalled and closed.
**/
CALL_COUNTS FeatureReadyCalls(bool ResetsOption) {
  return {{Service::LocateProtocol, 1}, {Service::SetVariable, 1u + ResetsOption},
          {Service::GetVariable, 1},    {Service::CreateEventEx, 1},
          {Service::SignalEvent, 1},    {Service::CloseEvent, 1}};
}

/**
  One ready-to-boot run: the SMBIOS protocol located and the state read,
  which ends a run without a recorded state; the entry point taken, which
  ends a run that finds the capability bit already clear; then the legacy
  region located, unlocked and locked.
**/
CALL_COUNTS ReadyToBootCalls(bool HasState, bool CapabilitySet) {
  if (!HasState) {
    return {{Service::LocateProtocol, 1}, {Service::GetVariable, 1}};
  }
  if (!CapabilitySet) {
    return {
        {Service::LocateProtocol, 1}, {Service::GetVariable, 1}, {Service::SmbiosGetEntryPoint, 1}};
  }
  return {{Service::LocateProtocol, 2},
          {Service::GetVariable, 1},
          {Service::SmbiosGetEntryPoint, 1},
          {Service::LegacyRegionUnLock, 1},
          {Service::LegacyRegionLock, 1}};
}

VOID Add(CALL_COUNTS *Total, const CALL_COUNTS &Part) {
  for (const auto &[Which, Count] : Part) {
    if (Count != 0) {
      (*Total)[Which] += Count;
    }
  }
}

}  // namespace

std::array<OUTCOME_FIELD, OUTCOME_FIELD_COUNT> OutcomeFields(const BOOT_OUTCOME &Outcome) {
  return {{{"resident", Outcome.Resident},
           {"state_start", Outcome.StateStart},
           {"wrote_setup", Outcome.WroteSetup},
           {"recorded", Outcome.Recorded},
           {"state_seen", Outcome.StateSeen},
           {"ready_to_boot", Outcome.ReadyToBoot},
           {"unlocks", Outcome.Unlocks},
           {"locks", Outcome.Locks},
           {"cap_before", Outcome.CapBefore},
           {"cap_after", Outcome.CapAfter},
           {"statebit_before", Outcome.StateBitBefore},
           {"statebit_after", Outcome.StateBitAfter},
           {"state_end", Outcome.StateEnd},
           {"setup123", Outcome.Setup123},
           {"setup124", Outcome.Setup124},
           {"calls", Outcome.Calls}}};
}

VOID PrintOutcome(size_t Boot, const BOOT_OUTCOME &Outcome) {
  for (const OUTCOME_FIELD &Field : OutcomeFields(Outcome)) {
    std::printf("FSR %zu %s %d\n", Boot, Field.Key, Field.Value);
  }
  std::printf("FSR %zu done 1\n", Boot);
}

std::vector<EXPECTED_BOOT> ExpectedBoots(const std::string           &Plan,
                                         const std::vector<unsigned> &Signals) {
  // What the machine keeps between boots: the state variable (-1 absent) and
  // Setup's two options as the platform first creates them.
  int                        State = -1, Enable = 0, Option = 1;
  std::vector<EXPECTED_BOOT> Boots;
  for (size_t Index = 0; Index < Plan.size(); Index++) {
    const char    Letter = Plan[Index];
    EXPECTED_BOOT Boot;
    BOOT_OUTCOME &Out = Boot.Outcome;
    Out.StateStart    = State;

    // Start-up: a recorded 1 forces the enable option on and writes Setup
    // back; the capability bit is kept only when Setup then has the feature
    // enabled, and cleared when there is no recorded state to read.
    const bool JoinFails = Letter == 'x';
    Out.WroteSetup       = State == 1;
    if (State == 1) {
      Enable = 1;
    }
    const bool ClearCapability = State < 0 || Enable != 1;
    Add(&Boot.Calls, StartupCalls(State == 1, JoinFails));
    Out.Resident = JoinFails ? 0 : 1;

    // Feature-ready reaches only a resident driver. The state off resets the
    // state-dependent option, written only when it was not already clear.
    if (Out.Resident == 1 && (Letter == '0' || Letter == '1')) {
      State             = Letter - '0';
      const bool Resets = State == 0 && Option != 0;
      if (Resets) {
        Option = 0;
      }
      Add(&Boot.Calls, FeatureReadyCalls(Resets));
      Out.Recorded  = 1;
      Out.StateSeen = State;
    }

    // Ready-to-boot: each signal runs the patch again. A run with a recorded
    // state that finds the capability bit set brackets the region once,
    // clearing the bit when start-up decided so and setting the state bit
    // when the state is on.
    Out.ReadyToBoot    = static_cast<int>(Signals[Index]);
    Out.CapBefore      = 1;
    Out.StateBitBefore = 0;
    int Capability = 1, StateBit = 0;
    for (unsigned Run = 0; Out.Resident == 1 && Run < Signals[Index]; Run++) {
      Add(&Boot.Calls, ReadyToBootCalls(State >= 0, Capability == 1));
      if (State >= 0 && Capability == 1) {
        Out.Unlocks++;
        Out.Locks++;
        Capability = ClearCapability ? 0 : 1;
        StateBit   = State != 0 ? 1 : StateBit;
      }
    }
    Out.CapAfter      = Capability;
    Out.StateBitAfter = StateBit;

    Out.StateEnd = State;
    Out.Setup123 = Enable;
    Out.Setup124 = Option;
    for (const auto &[Which, Count] : Boot.Calls) {
      Out.Calls += static_cast<int>(Count);
    }
    Boots.push_back(Boot);
  }
  return Boots;
}

}  // namespace HostModel
