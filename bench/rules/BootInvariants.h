// SPDX-License-Identifier: BSD-2-Clause-Patent
// What must hold after every boot, whatever the firmware services did and
// whatever the variables and the tables held: the driver never damages
// Setup, never stores a malformed state, edits nothing in either table (the
// 2.x one and the 3.x one) but its two bits, never leaves the two tables
// telling the operating system different stories where both had the
// structure to settle, and leaves the legacy region locked. Each invariant is stated
// once, over what a boot's report values say (the sizes, attributes and
// digests of the variables and the table, and the bytes the driver may
// change), so that real firmware's report lines and a host boot's bytes
// are judged by the same statement: a host boot is valued as the firmware
// values it (bench/tables/BootReport.h).
#pragma once

#include <string>
#include <vector>

#include "bench/tables/BootReport.h"

namespace Oracle {

// Setup at one moment (before start-up, or at the end of a boot). Size 0
// means absent; attributes 0 unread; the options -1 when Setup does not
// reach them.
struct SETUP_VIEW {
  INT64 Size = 0, Attributes = 0, Digest = 0, Enable = -1, Option = -1;
  bool  operator==(const SETUP_VIEW &) const = default;
};

// The state variable at one moment; Byte -1 when absent or not one byte.
struct STATE_VIEW {
  INT64 Size = 0, Attributes = 0, Byte = -1;
  bool  operator==(const STATE_VIEW &) const = default;
};

// A table at one moment: its digest (the feature bits read as zero) and
// the first signature structure's bits (the 3.x table's -1 when there is no
// table or no structure in it).
struct TABLE_VIEW {
  INT64 Digest = 0, Capability = 0, StateBit = 0;
};

SETUP_VIEW SetupView(const std::optional<VARIABLE> &Setup);
STATE_VIEW StateView(const std::optional<VARIABLE> &State);
TABLE_VIEW TableView(const std::vector<UINT8> &Table);

// Which of a boot's two looks at the variables a view takes.
enum class LOOK : UINT8 { AtStart, AtEnd };

/**
  The views a boot's report values give of Setup and the state variable
  (the start keys, or their end pairs), and of the table before and after
  ready-to-boot. A key the values lack is added to *Missing.
**/
SETUP_VIEW SetupViewOf(const REPORT_VALUES &Values, LOOK Look, std::vector<std::string> *Missing);
STATE_VIEW StateViewOf(const REPORT_VALUES &Values, LOOK Look, std::vector<std::string> *Missing);

/**
  Setup kept its presence, length, attributes and every byte but the
  feature-enable byte (only set to 1) and the state-dependent option (only
  reset to 0).
**/
VOID CheckSetup(const SETUP_VIEW &Before, const SETUP_VIEW &After,
                std::vector<std::string> *Problems);

/**
  The state variable is unchanged, or one byte of 0 or 1 with attributes
  NV|BS; the driver's own record (NV|BS) is never deleted, one with other
  attributes may be.
**/
VOID CheckState(const STATE_VIEW &Before, const STATE_VIEW &After,
                std::vector<std::string> *Problems);

/**
  The table (Which names it in a problem: "the table", "the 3.x table")
  changed at most in the capability bit (cleared) and the state bit (set)
  of its first signature structure.
**/
VOID CheckTable(const TABLE_VIEW &Before, const TABLE_VIEW &After,
                std::vector<std::string> *Problems, const char *Which = "the table");

/**
  Where the 2.x and the 3.x table both had their first signature structure
  with the capability bit set, both took the same edits or none: the
  capability bits agree after, and a state bit set in one is set in the other.
**/
VOID CheckTablesAgree(const TABLE_VIEW &Before, const TABLE_VIEW &After,
                      const TABLE_VIEW &Before3, const TABLE_VIEW &After3,
                      std::vector<std::string> *Problems);

/**
  All of the above for one completed boot's report values (both tables), and the legacy
  region locked at its end unless a Lock was the failed call, each UnLock
  followed by a Lock. Returns the problems found; a key the values lack is
  one.
**/
std::vector<std::string> CheckBoot(const REPORT_VALUES &Values);

/** CheckBoot for a host boot, valued as the firmware values it. **/
std::vector<std::string> CheckBoot(const BOOT_REPORT &Report);

/**
  What may change between one look at the variables and a later one when
  nothing but the driver ran in between: only what a boot itself may change.
**/
std::vector<std::string> CheckBetween(const SETUP_VIEW &SetupBefore, const STATE_VIEW &StateBefore,
                                      const SETUP_VIEW &SetupAfter, const STATE_VIEW &StateAfter);

}  // namespace Oracle
