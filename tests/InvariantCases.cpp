// Boots that keep or break each boot invariant, for the test that holds the
// Python runner's invariants (ovmf/runner/invariants.py) equal to the C++
// ones (oracle/BootInvariants.cpp). Each case starts from a real host boot
// and changes what that boot left behind, then prints
//
//   case <name> <kept|broken> <problems the C++ invariants find>
//   problem <text>                      (one line per problem)
//   <the boot's report lines, as the host run prints them>
//
// "broken" cases must break exactly what their name says; the test requires
// both sides to find a problem in each broken case and none in a kept one.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hostplatform/HostPlatform.h"
#include "hostplatform/HostReport.h"
#include "oracle/BootInvariants.h"
#include "oracle/ReferenceScan.h"

using namespace HostModel;
using Oracle::BOOT_REPORT;
using Oracle::VARIABLE;

namespace {

/** Takes the outcome's fields that follow from the raw material again, after a case changed it. **/
VOID Resummarize(BOOT_REPORT *Report) {
  const auto Byte = [](const std::optional<VARIABLE> &Variable) {
    return Variable && Variable->Data.size() == 1 ? Variable->Data[0] : -1;
  };
  const auto SetupByte = [](const std::optional<VARIABLE> &Setup, UINTN Offset) {
    return Setup && Setup->Data.size() > Offset ? Setup->Data[Offset] : -1;
  };
  const auto Bits = [](const std::vector<UINT8> &Table, int *Capability, int *State) {
    const INT32 Signature = ReferenceScan(Table.data(), Table.size());
    *Capability           = Signature >= 0 ? ReferenceCapabilityBit(Table.data(), Signature) : 0;
    *State                = Signature >= 0 ? ReferenceStateBit(Table.data(), Signature) : 0;
  };
  Oracle::BOOT_OUTCOME &Out = Report->Outcome;
  Out.StateStart            = Byte(Report->StateAtStart);
  Out.StateEnd              = Byte(Report->StateAtEnd);
  Out.StateStartAttributes =
      Report->StateAtStart ? static_cast<int>(Report->StateAtStart->Attributes) : 0;
  Out.StateEndAttributes =
      Report->StateAtEnd ? static_cast<int>(Report->StateAtEnd->Attributes) : 0;
  Out.Setup123 = SetupByte(Report->SetupAtEnd, SETUP_FEATURE_ENABLE_OFFSET);
  Out.Setup124 = SetupByte(Report->SetupAtEnd, SETUP_STATE_OPTION_OFFSET);
  Bits(Report->TableBefore, &Out.CapBefore, &Out.StateBitBefore);
  Bits(Report->TableAfter, &Out.CapAfter, &Out.StateBitAfter);
}

/** The table offsets of the first signature structure's capability byte (bit 13) and state byte.
 * **/
UINTN CapabilityByte(const std::vector<UINT8> &Table) {
  return static_cast<UINTN>(ReferenceScan(Table.data(), Table.size())) - CAPABILITY_DWORD_DISTANCE +
         1;
}
UINTN StateByte(const std::vector<UINT8> &Table) {
  return static_cast<UINTN>(ReferenceScan(Table.data(), Table.size())) - STATE_BYTE_DISTANCE;
}
constexpr UINT8 CAPABILITY_BIT_IN_BYTE = static_cast<UINT8>(CAPABILITY_BIT >> 8);

struct CASE {
  const char                        *Name;
  bool                               Broken;
  std::function<VOID(BOOT_REPORT *)> Change;
};

}  // namespace

int main() {
  // The second boot of "11": start-up finds state 1 and sets Setup byte 123,
  // feature-ready records 1 again, ready-to-boot keeps the capability bit and
  // sets the state bit.
  FirmwareModel Model;
  HostPlatform  Platform(Model);
  (void)Platform.RunBoot(PLAN_LETTER::FeatureOn);
  const BOOT_REPORT Base = Platform.RunBoot(PLAN_LETTER::FeatureOn);

  const std::vector<CASE> Cases = {
      {"as-it-ran", false, [](BOOT_REPORT *) {}},
      {"setup-other-byte", true, [](BOOT_REPORT *R) { R->SetupAtEnd->Data[5] ^= 1; }},
      {"setup-123-to-2", true,
       [](BOOT_REPORT *R) { R->SetupAtEnd->Data[SETUP_FEATURE_ENABLE_OFFSET] = 2; }},
      {"setup-124-to-2", true,
       [](BOOT_REPORT *R) { R->SetupAtEnd->Data[SETUP_STATE_OPTION_OFFSET] = 2; }},
      {"setup-attributes", true, [](BOOT_REPORT *R) { R->SetupAtEnd->Attributes = 3; }},
      {"setup-length", true, [](BOOT_REPORT *R) { R->SetupAtEnd->Data.pop_back(); }},
      {"setup-deleted", true, [](BOOT_REPORT *R) { R->SetupAtEnd.reset(); }},
      {"setup-created", true, [](BOOT_REPORT *R) { R->SetupAtStart.reset(); }},
      {"state-value-2", true,
       [](BOOT_REPORT *R) {
         R->StateAtEnd = VARIABLE{3, {2}};
       }},
      {"state-two-bytes", true,
       [](BOOT_REPORT *R) {
         R->StateAtEnd = VARIABLE{3, {1, 0}};
       }},
      {"state-attributes", true,
       [](BOOT_REPORT *R) {
         R->StateAtEnd = VARIABLE{7, {0}};
       }},
      {"state-deleted", true, [](BOOT_REPORT *R) { R->StateAtEnd.reset(); }},
      {"planted-state-deleted", false,
       [](BOOT_REPORT *R) {
         R->StateAtStart = VARIABLE{7, {1}};
         R->StateAtEnd.reset();
       }},
      {"state-kept-as-found", false,
       [](BOOT_REPORT *R) {
         R->StateAtStart = R->StateAtEnd = VARIABLE{7, {1, 1}};
       }},
      {"table-other-byte", true, [](BOOT_REPORT *R) { R->TableAfter[10] ^= 1; }},
      {"capability-set", true,
       [](BOOT_REPORT *R) {
         R->TableBefore[CapabilityByte(R->TableBefore)] &= ~CAPABILITY_BIT_IN_BYTE;
       }},
      {"state-bit-cleared", true,
       [](BOOT_REPORT *R) {
         R->TableBefore[StateByte(R->TableBefore)] |= STATE_BIT;
         R->TableAfter[StateByte(R->TableAfter)] &= ~STATE_BIT;
       }},
      {"region-left-unlocked", true, [](BOOT_REPORT *R) { R->RegionLockedAtEnd = false; }},
      {"region-unlocked-after-failed-lock", false,
       [](BOOT_REPORT *R) {
         R->RegionLockedAtEnd = false;
         R->Faults            = {{DRIVER_CALL::LegacyRegionLock, EFI_UNSUPPORTED, 10, false}};
       }},
      {"unlock-without-lock", true, [](BOOT_REPORT *R) { R->Outcome.Unlocks++; }},
      {"entry-failed-unasked", true,
       [](BOOT_REPORT *R) {
         R->EntryStatus      = EFI_OUT_OF_RESOURCES;
         R->Outcome.Resident = 0;
       }},
      {"entry-kept-after-failed-allocation", true,
       [](BOOT_REPORT *R) {
         R->Faults = {{DRIVER_CALL::AllocatePool, EFI_OUT_OF_RESOURCES, 1, false}};
       }},
      {"entry-failed-on-failed-join", false,
       [](BOOT_REPORT *R) {
         R->Faults           = {{DRIVER_CALL::CreateEventEx, EFI_OUT_OF_RESOURCES, 7, true}};
         R->EntryStatus      = EFI_OUT_OF_RESOURCES;
         R->Outcome.Resident = 0;
       }},
  };
  for (const CASE &Case : Cases) {
    BOOT_REPORT Report = Base;
    Case.Change(&Report);
    Resummarize(&Report);
    const std::vector<std::string> Problems = Oracle::CheckBoot(Report);
    std::printf("case %s %s %zu\n", Case.Name, Case.Broken ? "broken" : "kept", Problems.size());
    for (const std::string &Problem : Problems) {
      std::printf("problem %s\n", Problem.c_str());
    }
    PrintReport(Report);
  }
  return 0;
}
