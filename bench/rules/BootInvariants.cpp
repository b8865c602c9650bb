// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot invariants, each stated once over a boot's views.
#include "bench/rules/BootInvariants.h"

#include <cstdlib>

#include "bench/tables/ReportDigests.h"
#include "platform/FeatureSyncRecords.h"

namespace Oracle {

namespace {

// The keys of the looks before start-up; the looks at the end are their pairs.
constexpr const CHAR8 *SETUP_START_KEYS[] = {
    ReportKey::setup_start_size, ReportKey::setup_start_attr, ReportKey::setup_start_crc,
    ReportKey::setup_start_enable, ReportKey::setup_start_option};
constexpr const CHAR8 *STATE_START_KEYS[] = {ReportKey::state_start_size,
                                             ReportKey::state_start_attr, ReportKey::state_start};
static_assert(EndKeyOf(ReportKey::setup_start_option) != nullptr &&
                  EndKeyOf(ReportKey::state_start) != nullptr,
              "the variables' start keys pair with end keys (ReportLines.def)");

/** The number a report value spells (0x... hex), or Missing when it spells none. **/
INT64 Number(const REPORT_VALUES &Values, const CHAR8 *Key, std::vector<std::string> *Missing) {
  const auto Found = Values.find(Key);
  if (Found != Values.end() && !Found->second.empty()) {
    const std::string &Word  = Found->second;
    char              *End   = nullptr;
    const INT64        Value = Word.rfind("0x", 0) == 0 ? std::strtoll(Word.c_str() + 2, &End, 16)
                                                        : std::strtoll(Word.c_str(), &End, 10);
    if (*End == 0) {
      return Value;
    }
  }
  Missing->push_back(Key);
  return 0;
}

/** The key of a view's field: the start key, or at the end its pair. **/
const CHAR8 *KeyAt(const CHAR8 *StartKey, LOOK Look) {
  return Look == LOOK::AtStart ? StartKey : EndKeyOf(StartKey);
}

std::string Text(INT64 Value) {
  return std::to_string(Value);
}

}  // namespace

SETUP_VIEW SetupView(const std::optional<VARIABLE> &Setup) {
  if (!Setup) {
    return {};
  }
  return {static_cast<INT64>(Setup->Data.size()), Setup->Attributes,
          SetupDigest(Setup->Data.data(), Setup->Data.size()),
          SetupByte(Setup, SETUP_FEATURE_ENABLE_OFFSET),
          SetupByte(Setup, SETUP_STATE_OPTION_OFFSET)};
}

STATE_VIEW StateView(const std::optional<VARIABLE> &State) {
  if (!State) {
    return {};
  }
  return {static_cast<INT64>(State->Data.size()), State->Attributes, OneByte(State)};
}

TABLE_VIEW TableView(const std::vector<UINT8> &Table) {
  const FEATURE_BITS Bits = FeatureBits(Table);
  return {TableDigest(Table.data(), Table.size()), Bits.Capability, Bits.StateBit};
}

SETUP_VIEW SetupViewOf(const REPORT_VALUES &Values, LOOK Look, std::vector<std::string> *Missing) {
  INT64 Fields[5];
  for (UINTN Index = 0; Index < 5; Index++) {
    Fields[Index] = Number(Values, KeyAt(SETUP_START_KEYS[Index], Look), Missing);
  }
  return {Fields[0], Fields[1], Fields[2], Fields[3], Fields[4]};
}

STATE_VIEW StateViewOf(const REPORT_VALUES &Values, LOOK Look, std::vector<std::string> *Missing) {
  INT64 Fields[3];
  for (UINTN Index = 0; Index < 3; Index++) {
    Fields[Index] = Number(Values, KeyAt(STATE_START_KEYS[Index], Look), Missing);
  }
  return {Fields[0], Fields[1], Fields[2]};
}

VOID CheckSetup(const SETUP_VIEW &Before, const SETUP_VIEW &After,
                std::vector<std::string> *Problems) {
  if (Before.Size == 0) {
    if (After.Size != 0) {
      Problems->push_back("Setup was created");
    }
    return;
  }
  if (After.Size == 0) {
    Problems->push_back("Setup was deleted");
    return;
  }
  if (After.Attributes != Before.Attributes) {
    Problems->push_back("Setup changed its attributes from " + Text(Before.Attributes) + " to " +
                        Text(After.Attributes));
  }
  if (After.Size != Before.Size) {
    Problems->push_back("Setup changed its length from " + Text(Before.Size) + " to " +
                        Text(After.Size));
    return;
  }
  if (After.Digest != Before.Digest) {
    Problems->push_back("a Setup byte other than its two options changed");
  }
  if (After.Enable != Before.Enable && After.Enable != 1) {
    Problems->push_back("Setup's feature-enable byte changed from " + Text(Before.Enable) + " to " +
                        Text(After.Enable));
  }
  if (After.Option != Before.Option && After.Option != 0) {
    Problems->push_back("Setup's state-dependent option changed from " + Text(Before.Option) +
                        " to " + Text(After.Option));
  }
}

VOID CheckState(const STATE_VIEW &Before, const STATE_VIEW &After,
                std::vector<std::string> *Problems) {
  if (After.Size == 0) {
    // The driver's own record must never go; one with other attributes is
    // not its record, and the driver deletes it to record the state.
    if (Before.Size != 0 && Before.Attributes == FEATURE_STATE_VARIABLE_ATTRIBUTES) {
      Problems->push_back("the state variable was deleted");
    }
    return;
  }
  if (After == Before) {
    return;
  }
  if (After.Size != 1 || After.Attributes != FEATURE_STATE_VARIABLE_ATTRIBUTES ||
      (After.Byte != 0 && After.Byte != 1)) {
    Problems->push_back("the state variable is malformed: " + Text(After.Size) +
                        " byte(s), attributes " + Text(After.Attributes) + ", value " +
                        Text(After.Byte));
  }
}

VOID CheckTable(const TABLE_VIEW &Before, const TABLE_VIEW &After,
                std::vector<std::string> *Problems, const char *Which) {
  const std::string Table = Which;
  const std::string Whose = Table == "the table" ? "the" : Table + "'s";
  if (After.Digest != Before.Digest) {
    Problems->push_back(Table + " changed beyond the capability and state bits");
  }
  if (After.Capability > Before.Capability) {
    Problems->push_back(Whose + " capability bit was set");
  }
  if (After.StateBit < Before.StateBit) {
    Problems->push_back(Whose + " state bit was cleared");
  }
}

VOID CheckTablesAgree(const TABLE_VIEW &Before, const TABLE_VIEW &After,
                      const TABLE_VIEW &Before3, const TABLE_VIEW &After3,
                      std::vector<std::string> *Problems) {
  if (Before.Capability != 1 || Before3.Capability != 1) {
    return;  // a table without the structure to settle is left as it is
  }
  const bool StateSet  = After.StateBit == 1 && Before.StateBit == 0;
  const bool StateSet3 = After3.StateBit == 1 && Before3.StateBit == 0;
  if (After.Capability != After3.Capability || (StateSet && After3.StateBit != 1) ||
      (StateSet3 && After.StateBit != 1)) {
    Problems->push_back("the two tables took different edits: the 2.x table's bits went from " +
                        Text(Before.Capability) + ", " + Text(Before.StateBit) + " to " +
                        Text(After.Capability) + ", " + Text(After.StateBit) + ", the 3.x table's from " +
                        Text(Before3.Capability) + ", " + Text(Before3.StateBit) + " to " +
                        Text(After3.Capability) + ", " + Text(After3.StateBit));
  }
}

std::vector<std::string> CheckBoot(const REPORT_VALUES &Values) {
  std::vector<std::string> Problems, Missing;
  CheckSetup(SetupViewOf(Values, LOOK::AtStart, &Missing),
             SetupViewOf(Values, LOOK::AtEnd, &Missing), &Problems);
  CheckState(StateViewOf(Values, LOOK::AtStart, &Missing),
             StateViewOf(Values, LOOK::AtEnd, &Missing), &Problems);
  // A table's view under its digest, capability and state keys.
  const auto View = [&](const CHAR8 *Digest, const CHAR8 *Capability, const CHAR8 *StateBit) {
    return TABLE_VIEW{Number(Values, Digest, &Missing), Number(Values, Capability, &Missing),
                      Number(Values, StateBit, &Missing)};
  };
  const TABLE_VIEW TableBefore =
      View(ReportKey::table_before, ReportKey::cap_before, ReportKey::statebit_before);
  const TABLE_VIEW TableAfter =
      View(ReportKey::table_after, ReportKey::cap_after, ReportKey::statebit_after);
  const TABLE_VIEW Table3Before =
      View(ReportKey::table3_before, ReportKey::cap3_before, ReportKey::statebit3_before);
  const TABLE_VIEW Table3After =
      View(ReportKey::table3_after, ReportKey::cap3_after, ReportKey::statebit3_after);
  CheckTable(TableBefore, TableAfter, &Problems);
  CheckTable(Table3Before, Table3After, &Problems, "the 3.x table");
  CheckTablesAgree(TableBefore, TableAfter, Table3Before, Table3After, &Problems);
  // Every UnLock, failed or not, is followed by its Lock; the region ends
  // locked unless a Lock was among the failed calls.
  const auto Failed = Values.find(ReportKey::failed_letters);
  if (Failed == Values.end()) {
    Missing.push_back(ReportKey::failed_letters);
  }
  const bool LockFailed =
      Failed != Values.end() &&
      Failed->second.find(DriverCallLetter(DRIVER_CALL::LegacyRegionLock)) != std::string::npos;
  const INT64 Region  = Number(Values, ReportKey::region_after, &Missing);
  const INT64 Unlocks = Number(Values, ReportKey::unlocks, &Missing);
  const INT64 Locks   = Number(Values, ReportKey::locks, &Missing);
  if (Region != 0 && !LockFailed) {
    Problems.push_back("the legacy region was left unlocked");
  }
  if (Unlocks != Locks) {
    Problems.push_back(Text(Unlocks) + " UnLock calls but " + Text(Locks) + " Lock calls");
  }
  for (const std::string &Key : Missing) {
    Problems.push_back("the report lacks " + Key);
  }
  return Problems;
}

std::vector<std::string> CheckBoot(const BOOT_REPORT &Report) {
  return CheckBoot(ValuesOf(Report));
}

std::vector<std::string> CheckBetween(const SETUP_VIEW &SetupBefore, const STATE_VIEW &StateBefore,
                                      const SETUP_VIEW &SetupAfter, const STATE_VIEW &StateAfter) {
  std::vector<std::string> Problems;
  CheckSetup(SetupBefore, SetupAfter, &Problems);
  CheckState(StateBefore, StateAfter, &Problems);
  for (std::string &Problem : Problems) {
    Problem = "between boots: " + Problem;
  }
  return Problems;
}

}  // namespace Oracle
