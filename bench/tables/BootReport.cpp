// SPDX-License-Identifier: BSD-2-Clause-Patent
// A boot report's outcome fields and report values.
#include "bench/tables/BootReport.h"

#include <cstdio>

#include "bench/tables/ReferenceScan.h"
#include "bench/tables/ReportDigests.h"

namespace Oracle {

namespace {

std::string Hex(UINT32 Value) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%08x", Value);
  return Text;
}

/** Size, attributes, digest and the two option bytes of a Setup as the firmware reports them. **/
struct SETUP_VALUES {
  UINTN  Size       = 0;
  UINT32 Attributes = 0;
  UINT32 Digest     = 0;
  int    Enable = -1, Option = -1;
};

SETUP_VALUES SetupValues(const std::optional<VARIABLE> &Setup) {
  SETUP_VALUES Values;
  if (Setup) {
    Values.Size       = Setup->Data.size();
    Values.Attributes = Setup->Attributes;
    Values.Digest     = SetupDigest(Setup->Data.data(), Setup->Data.size());
    Values.Enable     = SetupByte(Setup, SETUP_FEATURE_ENABLE_OFFSET);
    Values.Option     = SetupByte(Setup, SETUP_STATE_OPTION_OFFSET);
  }
  return Values;
}

}  // namespace

FEATURE_BITS FeatureBits(const std::vector<UINT8> &Table) {
  const INT32 Signature = ReferenceScan(Table.data(), Table.size());
  if (Signature < 0) {
    return {};
  }
  return {true, ReferenceCapabilityBit(Table.data(), Signature),
          ReferenceStateBit(Table.data(), Signature)};
}

std::array<OUTCOME_FIELD, OUTCOME_FIELD_COUNT> OutcomeFields(const BOOT_OUTCOME &Outcome) {
  return {{
#define OUTCOME_KEY(Key, Field, Default, Pair, Meaning) {ReportKey::Key, Outcome.Field},
#include "bench/tables/ReportLines.def"
  }};
}

VOID SummarizeVariablesAndTable(BOOT_REPORT *Report) {
  BOOT_OUTCOME &Out         = Report->Outcome;
  Out.StateStart            = OneByte(Report->StateAtStart);
  Out.StateEnd              = OneByte(Report->StateAtEnd);
  Out.StateStartAttributes  = AttributesOf(Report->StateAtStart);
  Out.StateEndAttributes    = AttributesOf(Report->StateAtEnd);
  Out.SetupEnable           = SetupByte(Report->SetupAtEnd, SETUP_FEATURE_ENABLE_OFFSET);
  Out.SetupOption           = SetupByte(Report->SetupAtEnd, SETUP_STATE_OPTION_OFFSET);
  const FEATURE_BITS Before = FeatureBits(Report->TableBefore);
  const FEATURE_BITS After  = FeatureBits(Report->TableAfter);
  Out.CapBefore             = Before.Capability;
  Out.StateBitBefore        = Before.StateBit;
  Out.CapAfter              = After.Capability;
  Out.StateBitAfter         = After.StateBit;
  const FEATURE_BITS Before3 = FeatureBits(Report->Table3Before);
  const FEATURE_BITS After3  = FeatureBits(Report->Table3After);
  Out.Cap3Before             = Before3.Signature ? Before3.Capability : -1;
  Out.StateBit3Before        = Before3.Signature ? Before3.StateBit : -1;
  Out.Cap3After              = After3.Signature ? After3.Capability : -1;
  Out.StateBit3After         = After3.Signature ? After3.StateBit : -1;
}

std::vector<REPORT_VALUE> ReportValues(const BOOT_REPORT &Report) {
  std::vector<REPORT_VALUE> Values;
  for (const OUTCOME_FIELD &Field : OutcomeFields(Report.Outcome)) {
    Values.push_back({Field.Key, std::to_string(Field.Value)});
  }
  const SETUP_VALUES Start = SetupValues(Report.SetupAtStart), End = SetupValues(Report.SetupAtEnd);
  const auto         Size = [](const std::optional<VARIABLE> &Variable) {
    return std::to_string(Variable ? Variable->Data.size() : 0);
  };
  const INJECTED_FAULT *Fault = Report.Faults.empty() ? nullptr : &Report.Faults.front();
  std::string           FailedLetters;
  for (const INJECTED_FAULT &Failed : Report.Faults) {
    FailedLetters += DriverCallLetter(Failed.Which);
  }
  const std::map<std::string, std::string> Observed = {
      {ReportKey::setup_start_size, std::to_string(Start.Size)},
      {ReportKey::setup_start_attr, std::to_string(Start.Attributes)},
      {ReportKey::setup_start_crc, Hex(Start.Digest)},
      {ReportKey::setup_start_enable, std::to_string(Start.Enable)},
      {ReportKey::setup_start_option, std::to_string(Start.Option)},
      {ReportKey::state_start_size, Size(Report.StateAtStart)},
      {ReportKey::setup_size, std::to_string(End.Size)},
      {ReportKey::setup_attr, std::to_string(End.Attributes)},
      {ReportKey::setup_crc, Hex(End.Digest)},
      {ReportKey::state_end_size, Size(Report.StateAtEnd)},
      {ReportKey::table_before,
       Hex(TableDigest(Report.TableBefore.data(), Report.TableBefore.size()))},
      {ReportKey::table_after,
       Hex(TableDigest(Report.TableAfter.data(), Report.TableAfter.size()))},
      {ReportKey::table3_before,
       Hex(TableDigest(Report.Table3Before.data(), Report.Table3Before.size()))},
      {ReportKey::table3_after,
       Hex(TableDigest(Report.Table3After.data(), Report.Table3After.size()))},
      {ReportKey::region_after, Report.RegionLockedAtEnd ? "0" : "1"},
      {ReportKey::call_letters, Report.CallLetters.empty() ? "-" : Report.CallLetters},
      {ReportKey::injected, std::to_string(Fault ? Fault->Position : 0)},
      {ReportKey::injected_letter, Fault ? std::string(1, DriverCallLetter(Fault->Which)) : "-"},
      {ReportKey::injected_join, Fault && Fault->ReadyToBootJoin ? "1" : "0"},
      {ReportKey::failed_letters, FailedLetters.empty() ? "-" : FailedLetters},
  };
  // In the table's order; a key of the table that is not valued here shows as missing.
  static constexpr struct {
    const char *Key;
    const char *Group;
  } ReportKeys[] = {
#define REPORT_KEY(Key, Group, Pair, Meaning) {ReportKey::Key, #Group},
#include "bench/tables/ReportLines.def"
  };
  for (const auto &Row : ReportKeys) {
    if (SameText(Row.Group, "Observed")) {
      const auto Found = Observed.find(Row.Key);
      Values.push_back({Row.Key, Found != Observed.end() ? Found->second : "?"});
    }
  }
  return Values;
}

REPORT_VALUES ValuesOf(const BOOT_REPORT &Report) {
  REPORT_VALUES Values;
  for (const REPORT_VALUE &Value : ReportValues(Report)) {
    Values[Value.Key] = Value.Value;
  }
  return Values;
}

}  // namespace Oracle
