// The host boot's report values, key by key.
#include "hostplatform/HostReport.h"

#include <cstdio>
#include <map>

#include "oracle/ReportDigests.h"
#include "oracle/ReportLines.h"

namespace HostModel {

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

SETUP_VALUES SetupValues(const std::optional<Oracle::VARIABLE> &Setup) {
  SETUP_VALUES Values;
  if (Setup) {
    Values.Size       = Setup->Data.size();
    Values.Attributes = Setup->Attributes;
    Values.Digest     = SetupDigest(Setup->Data.data(), Setup->Data.size());
    if (Values.Size > SETUP_FEATURE_ENABLE_OFFSET) {
      Values.Enable = Setup->Data[SETUP_FEATURE_ENABLE_OFFSET];
    }
    if (Values.Size > SETUP_STATE_OPTION_OFFSET) {
      Values.Option = Setup->Data[SETUP_STATE_OPTION_OFFSET];
    }
  }
  return Values;
}

}  // namespace

std::vector<REPORT_VALUE> ReportValues(const Oracle::BOOT_REPORT &Report) {
  std::vector<REPORT_VALUE> Values;
  for (const Oracle::OUTCOME_FIELD &Field : Oracle::OutcomeFields(Report.Outcome)) {
    Values.push_back({Field.Key, std::to_string(Field.Value)});
  }
  const SETUP_VALUES Start = SetupValues(Report.SetupAtStart), End = SetupValues(Report.SetupAtEnd);
  const auto         Size = [](const std::optional<Oracle::VARIABLE> &Variable) {
    return std::to_string(Variable ? Variable->Data.size() : 0);
  };
  const Oracle::INJECTED_FAULT *Fault = Report.Faults.empty() ? nullptr : &Report.Faults.front();
  const std::map<std::string, std::string> Observed = {
      {ReportKey::setup_start_size, std::to_string(Start.Size)},
      {ReportKey::setup_start_attr, std::to_string(Start.Attributes)},
      {ReportKey::setup_start_crc, Hex(Start.Digest)},
      {ReportKey::setup_start123, std::to_string(Start.Enable)},
      {ReportKey::setup_start124, std::to_string(Start.Option)},
      {ReportKey::state_start_size, Size(Report.StateAtStart)},
      {ReportKey::setup_size, std::to_string(End.Size)},
      {ReportKey::setup_attr, std::to_string(End.Attributes)},
      {ReportKey::setup_crc, Hex(End.Digest)},
      {ReportKey::state_end_size, Size(Report.StateAtEnd)},
      {ReportKey::table_before,
       Hex(TableDigest(Report.TableBefore.data(), Report.TableBefore.size()))},
      {ReportKey::table_after,
       Hex(TableDigest(Report.TableAfter.data(), Report.TableAfter.size()))},
      {ReportKey::region_after, Report.RegionLockedAtEnd ? "0" : "1"},
      {ReportKey::call_letters, Report.CallLetters.empty() ? "-" : Report.CallLetters},
      {ReportKey::injected, std::to_string(Fault ? Fault->Position : 0)},
      {ReportKey::injected_letter, Fault ? std::string(1, DriverCallLetter(Fault->Which)) : "-"},
      {ReportKey::injected_join, Fault && Fault->ReadyToBootJoin ? "1" : "0"},
  };
  // In the table's order; a key of the table that is not valued here shows as missing.
#define LINE_PROTOCOL(Name, Prefix, Meaning)
#define OUTCOME_KEY(Key, Field, Default, Meaning)
#define REPORT_KEY(Key, Group, Meaning)                                                \
  if (std::string(#Group) == "Observed") {                                             \
    const auto Found = Observed.find(#Key);                                            \
    Values.push_back({ReportKey::Key, Found != Observed.end() ? Found->second : "?"}); \
  }
#include "oracle/ReportLines.def"
#undef LINE_PROTOCOL
#undef OUTCOME_KEY
#undef REPORT_KEY
  return Values;
}

// Prints a boot's report on standard output as lines of prefix, boot number, key and value: the
// standin line first, then the values in ReportValues' order, and the done line last.
VOID PrintReportLine(unsigned Boot, const char *Key, const std::string &Value) {
  std::printf("%s %u %s %s\n", REPORT_LINE_PREFIX, Boot, Key, Value.c_str());
}

VOID PrintReport(const Oracle::BOOT_REPORT &Report) {
  PrintReportLine(Report.Boot, ReportKey::standin, "1");
  for (const REPORT_VALUE &Value : ReportValues(Report)) {
    PrintReportLine(Report.Boot, Value.Key, Value.Value);
  }
  PrintReportLine(Report.Boot, ReportKey::done, "1");
}

}  // namespace HostModel
