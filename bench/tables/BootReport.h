// SPDX-License-Identifier: BSD-2-Clause-Patent
// One boot as a report shows it: the outcome the rules' model words
// (BOOT_OUTCOME, a field per outcome key of ReportLines.def), and what the
// host platform saw besides (the variables and the table before and after,
// the faults injected, the entry status); the report's values, key by key,
// as the firmware's report and the host run print them; and the small
// readers of a variable's bytes and a table's feature bits that every side
// values them with.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/tables/DriverCalls.h"
#include "bench/tables/ReportLines.h"
#include "bench/tables/RunPlan.h"

namespace Oracle {

// A variable's attributes and bytes.
struct VARIABLE {
  UINT32             Attributes = 0;
  std::vector<UINT8> Data;
  bool               operator==(const VARIABLE &) const = default;
};

/** The variable's one byte, -1 when it is absent or not one byte long. **/
inline int OneByte(const std::optional<VARIABLE> &Variable) {
  return Variable && Variable->Data.size() == 1 ? Variable->Data[0] : -1;
}

/** Setup byte Offset, -1 when Setup does not reach it. **/
inline int SetupByte(const std::optional<VARIABLE> &Setup, UINTN Offset) {
  return Setup && Setup->Data.size() > Offset ? Setup->Data[Offset] : -1;
}

/** The variable's attributes, 0 when it is absent. **/
inline int AttributesOf(const std::optional<VARIABLE> &Variable) {
  return Variable ? static_cast<int>(Variable->Attributes) : 0;
}

// The first signature structure's two bits (0 or 1) in a table, and whether it has one.
struct FEATURE_BITS {
  bool Signature  = false;
  int  Capability = 0, StateBit = 0;
};

/** The feature bits of Table's first signature structure (bench/tables/ReferenceScan.h). **/
FEATURE_BITS FeatureBits(const std::vector<UINT8> &Table);

/** Calls counted by kind; a kind that was not called may be absent. **/
using CALL_COUNTS = std::map<DRIVER_CALL, unsigned>;

struct BOOT_OUTCOME {
#define OUTCOME_KEY(Key, Field, Default, Pair, Meaning) int Field = Default;
#include "bench/tables/ReportLines.def"
  bool operator==(const BOOT_OUTCOME &) const = default;
};

struct OUTCOME_FIELD {
  const char *Key;
  int         Value;
};
constexpr UINTN OUTCOME_FIELD_COUNT = sizeof(BOOT_OUTCOME) / sizeof(int);

/** The outcome's fields under their report keys, in the table's order. **/
std::array<OUTCOME_FIELD, OUTCOME_FIELD_COUNT> OutcomeFields(const BOOT_OUTCOME &Outcome);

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
  // The 3.x table around ready-to-boot; empty when the platform publishes
  // none, or an entry point that gives none (bench/tables/ReferenceSmbios3.h).
  std::vector<UINT8> Table3Before, Table3After;
  bool                        RegionLockedAtEnd = true;
  // An input the platform could not plant (Boot 0: none); the boot was then not run.
  PLATFORM_INPUT_REFUSAL Refused{};
};

/**
  Fills the outcome's fields that follow from the report's variables and
  tables: the state bytes and attributes, Setup's two options, the feature
  bits of both tables before and after ready-to-boot (the 3.x table's -1
  when there is none, or no signature structure in it).
**/
VOID SummarizeVariablesAndTable(BOOT_REPORT *Report);

// A boot's report values, key by key, as the report lines carry them.
using REPORT_VALUES = std::map<std::string, std::string>;

struct REPORT_VALUE {
  const char *Key;
  std::string Value;
};

/**
  The report's values for Report, valued as the firmware's report values
  them: every outcome key, then every observed key, in the table's order.
**/
std::vector<REPORT_VALUE> ReportValues(const BOOT_REPORT &Report);

/** ReportValues as a map, for the checks that look keys up. **/
REPORT_VALUES ValuesOf(const BOOT_REPORT &Report);

}  // namespace Oracle
