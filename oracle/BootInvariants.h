// What must hold after every boot, whatever the firmware services did and
// whatever the variables and the table held: the driver never damages
// Setup, never stores a malformed state, edits nothing in the table but its
// two bits, leaves the legacy region locked, and reports failure only as
// its start-up rules say. The Python runner restates these for real
// firmware's reports (ovmf/runner/invariants.py) and is tested against them.
#pragma once

#include <string>
#include <vector>

#include "oracle/BootReport.h"

namespace Oracle {

/** The entry status the start-up rules allow, given the faults injected in the boot. **/
EFI_STATUS ExpectedEntryStatus(const std::vector<INJECTED_FAULT> &Faults);

/**
  Setup kept its length, attributes and every byte but 123 (only set to 1) and 124 (only reset).
**/
VOID CheckSetup(const std::optional<VARIABLE> &Before, const std::optional<VARIABLE> &After,
                std::vector<std::string> *Problems);

/**
  The state variable is unchanged from Before, or one byte of 0 or 1 with
  attributes 3, or absent where Before was not one with attributes 3.
**/
VOID CheckState(const std::optional<VARIABLE> &Before, const std::optional<VARIABLE> &After,
                std::vector<std::string> *Problems);

/**
  The table changed at most in the capability bit (cleared) and state bit
  (set) of its first signature structure.
**/
VOID CheckTable(const std::vector<UINT8> &Before, const std::vector<UINT8> &After,
                std::vector<std::string> *Problems);

/**
  All of the above for one boot, and the legacy region locked at its end
  unless a Lock was failed, each UnLock followed by a Lock. Returns the
  problems found.
**/
std::vector<std::string> CheckBoot(const BOOT_REPORT &Report);

}  // namespace Oracle
