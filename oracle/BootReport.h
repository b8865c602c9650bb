// One boot as the host platform reports it: the outcome the rules' model
// words (BOOT_OUTCOME), and the material the boot invariants read (the
// variables and the table before and after, the faults injected, the entry
// status). The host's counterpart of a firmware boot's report lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "oracle/BootRules.h"

namespace Oracle {

// A variable's attributes and bytes.
struct VARIABLE {
  UINT32             Attributes = 0;
  std::vector<UINT8> Data;
  bool               operator==(const VARIABLE &) const = default;
};

// A driver call that failed because the bench made it fail.
struct INJECTED_FAULT {
  DRIVER_CALL Which;
  EFI_STATUS  Status;
  unsigned    Position;         // its place among the boot's calls, 1 the first
  bool        ReadyToBootJoin;  // it was the CreateEventEx into the ready-to-boot group
};

struct BOOT_REPORT {
  unsigned                    Boot = 0;  // 1 the machine's first boot
  BOOT_OUTCOME                Outcome;
  EFI_STATUS                  EntryStatus = EFI_SUCCESS;
  std::vector<INJECTED_FAULT> Faults;
  CALL_COUNTS                 Calls;  // the driver's calls by kind; Outcome.Calls is their sum
  std::string                 CallLetters;  // the driver's calls in order (DriverCalls.def)
  std::optional<VARIABLE>     SetupAtStart, SetupAtEnd, StateAtStart, StateAtEnd;
  std::vector<UINT8>          TableBefore, TableAfter;  // the structure table around ready-to-boot
  bool                        RegionLockedAtEnd = true;
};

}  // namespace Oracle
