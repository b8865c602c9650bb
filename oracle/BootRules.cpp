// The driver's rules, boot by boot, as a machine would live through them.
#include "oracle/BootRules.h"

#include "oracle/RunPlan.h"

namespace Oracle {

namespace {

/**
  Start-up: the context; the Setup and state reads; Setup written back when
  the recorded state is 1; the feature-ready registration; the ready-to-boot
  join, after whose failure the feature-ready event is closed again.
**/
CALL_COUNTS StartupCalls(bool WritesSetup, bool JoinFails) {
  return {{DRIVER_CALL::AllocatePool, 1},           {DRIVER_CALL::GetVariable, 2},
          {DRIVER_CALL::SetVariable, WritesSetup},  {DRIVER_CALL::CreateEvent, 1},
          {DRIVER_CALL::RegisterProtocolNotify, 1}, {DRIVER_CALL::CreateEventEx, 1},
          {DRIVER_CALL::CloseEvent, JoinFails}};
}

/**
  Feature-ready: the feature-state record located, the state recorded, Setup
  read and, when the option is reset, written; the group signalled through
  an event created, signalled and closed.
**/
CALL_COUNTS FeatureReadyCalls(bool ResetsOption) {
  return {{DRIVER_CALL::LocateProtocol, 1}, {DRIVER_CALL::SetVariable, 1u + ResetsOption},
          {DRIVER_CALL::GetVariable, 1},    {DRIVER_CALL::CreateEventEx, 1},
          {DRIVER_CALL::SignalEvent, 1},    {DRIVER_CALL::CloseEvent, 1}};
}

/**
  One ready-to-boot run: the SMBIOS protocol located and the state read,
  which ends a run without a recorded state; the entry point taken, which
  ends a run that finds the capability bit already clear; then the legacy
  region located, unlocked and locked.
**/
CALL_COUNTS ReadyToBootCalls(bool HasState, bool CapabilitySet) {
  if (!HasState) {
    return {{DRIVER_CALL::LocateProtocol, 1}, {DRIVER_CALL::GetVariable, 1}};
  }
  if (!CapabilitySet) {
    return {{DRIVER_CALL::LocateProtocol, 1},
            {DRIVER_CALL::GetVariable, 1},
            {DRIVER_CALL::SmbiosGetEntryPoint, 1}};
  }
  return {{DRIVER_CALL::LocateProtocol, 2},
          {DRIVER_CALL::GetVariable, 1},
          {DRIVER_CALL::SmbiosGetEntryPoint, 1},
          {DRIVER_CALL::LegacyRegionUnLock, 1},
          {DRIVER_CALL::LegacyRegionLock, 1}};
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
  return {{
#define LINE_PROTOCOL(Name, Prefix, Meaning)
#define OUTCOME_KEY(Key, Field, Default, Meaning) {ReportKey::Key, Outcome.Field},
#define REPORT_KEY(Key, Group, Meaning)
#include "oracle/ReportLines.def"
#undef LINE_PROTOCOL
#undef OUTCOME_KEY
#undef REPORT_KEY
  }};
}

std::vector<EXPECTED_BOOT> ExpectedBoots(const std::string           &Plan,
                                         const std::vector<unsigned> &Signals) {
  // What the machine keeps between boots: the state variable (-1 absent) and
  // Setup's two options as the platform first creates them.
  int                        State = -1, Enable = 0, Option = 1;
  std::vector<EXPECTED_BOOT> Boots;
  for (size_t Index = 0; Index < Plan.size(); Index++) {
    const auto    Letter = static_cast<PLAN_LETTER>(Plan[Index]);
    EXPECTED_BOOT Boot;
    BOOT_OUTCOME &Out = Boot.Outcome;
    Out.StateStart    = State;

    // Start-up: a recorded 1 forces the enable option on and writes Setup
    // back; the capability bit is kept only when Setup then has the feature
    // enabled, and cleared when there is no recorded state to read.
    const bool JoinFails = Letter == PLAN_LETTER::JoinFails;
    Out.WroteSetup       = State == 1;
    if (State == 1) {
      Enable = 1;
    }
    const bool ClearCapability = State < 0 || Enable != 1;
    Add(&Boot.Calls, StartupCalls(State == 1, JoinFails));
    Out.Resident = JoinFails ? 0 : 1;

    // Feature-ready reaches only a resident driver. The state off resets the
    // state-dependent option, written only when it was not already clear.
    if (Out.Resident == 1 &&
        (Letter == PLAN_LETTER::FeatureOff || Letter == PLAN_LETTER::FeatureOn)) {
      State             = Letter == PLAN_LETTER::FeatureOn ? 1 : 0;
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

}  // namespace Oracle
