// The firmware calls the driver's rules require on each boot of the
// three-boot sequence (feature on with no recorded state, feature off, no
// feature-ready), one ready-to-boot signal a boot.
#pragma once

#include <array>
#include <map>

#include "hostmodel/CallTrace.h"

namespace Budget {

using HostModel::Service;
using CALL_COUNTS = std::map<Service, unsigned>;

// Start-up: the context, Setup and the state read, the two registrations.
inline CALL_COUNTS Startup(bool WritesSetup) {
  return {{Service::AllocatePool, 1},           {Service::GetVariable, 2},
          {Service::SetVariable, WritesSetup},  {Service::CreateEvent, 1},
          {Service::RegisterProtocolNotify, 1}, {Service::CreateEventEx, 1}};
}

// Feature-ready: locate the state, record it, read Setup, maybe reset the
// option, and signal the group through a created, signalled, closed event.
inline CALL_COUNTS FeatureReady(bool ResetsOption) {
  return {{Service::LocateProtocol, 1}, {Service::SetVariable, 1 + ResetsOption},
          {Service::GetVariable, 1},    {Service::CreateEventEx, 1},
          {Service::SignalEvent, 1},    {Service::CloseEvent, 1}};
}

// Ready-to-boot with the capability bit set: locate SMBIOS, read the state,
// take the entry point, locate the legacy region, unlock, lock.
inline CALL_COUNTS ReadyToBoot() {
  return {{Service::LocateProtocol, 2},
          {Service::GetVariable, 1},
          {Service::SmbiosGetEntryPoint, 1},
          {Service::LegacyRegionUnLock, 1},
          {Service::LegacyRegionLock, 1}};
}

inline CALL_COUNTS Sum(std::initializer_list<CALL_COUNTS> Parts) {
  CALL_COUNTS Total;
  for (const CALL_COUNTS &Part : Parts) {
    for (const auto &[Which, Count] : Part) {
      if (Count != 0) {
        Total[Which] += Count;
      }
    }
  }
  return Total;
}

/** The plan the budget is counted on, and each boot's required calls. **/
inline constexpr char             PLAN[] = "10-";
inline std::array<CALL_COUNTS, 3> RequiredCalls() {
  return {Sum({Startup(false), FeatureReady(false), ReadyToBoot()}),  // state recorded as 1
          Sum({Startup(true), FeatureReady(true), ReadyToBoot()}),    // option forced, then reset
          Sum({Startup(false), ReadyToBoot()})};                      // nothing to record
}

}  // namespace Budget
