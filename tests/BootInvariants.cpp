/*
 * Judges one recorded boot by comparing snapshots from before and after it, and collects a
 * sentence for each broken rule instead of stopping at the first. CheckBoot drives the work: it
 * derives the expected entry status from the faults in the model's trace, then passes the same
 * problem list through the Setup, state and table checks. An empty list means the boot kept the
 * rules. Nothing here changes the model or the report.
 */
#include "tests/BootInvariants.h"

#include "platform/UefiEventGroups.h"

namespace Invariants {

using HostModel::CALL_RECORD;
using HostModel::Service;
using HostModel::VARIABLE;

// The first deciding fault in trace order wins. Injected faults on other services are passed over,
// so the entry point is still expected to succeed after them.
EFI_STATUS ExpectedEntryStatus(const HostModel::FirmwareModel &Model, unsigned Boot) {
  for (const CALL_RECORD &Call : Model.Trace()) {
    if (Call.Boot != Boot || !Call.Injected) {
      continue;
    }
    // A failed allocation maps to this one status, whatever status was injected; the event case
    // below passes the injected status through.
    if (Call.Which == Service::AllocatePool) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Call.Which == Service::CreateEventEx && CompareGuid(Call.Guid, gEfiEventReadyToBootGuid)) {
      return Call.Status;
    }
  }
  return EFI_SUCCESS;
}

VOID CheckSetup(const std::optional<VARIABLE> &Before, const std::optional<VARIABLE> &After,
                std::vector<std::string> *Problems) {
  if (!Before) {
    if (After) {
      Problems->push_back("Setup was created");
    }
    return;
  }
  if (!After) {
    Problems->push_back("Setup was deleted");
    return;
  }
  if (After->Attributes != Before->Attributes) {
    Problems->push_back("Setup changed its attributes");
  }
  // Differing attributes still let the bytes be compared, but a differing length must end the
  // check, because the loop indexes After by Before's size.
  if (After->Data.size() != Before->Data.size()) {
    Problems->push_back("Setup changed its length");
    return;
  }
  for (size_t Index = 0; Index < Before->Data.size(); Index++) {
    const UINT8 Old = Before->Data[Index], New = After->Data[Index];
    if (Old == New) {
      continue;
    }
    // Only the new value counts: byte 123 going from 0 to 1 passes and from 1 to 0 is reported,
    // while byte 124 may go from any value to 0.
    if (!(Index == 123 && New == 1) && !(Index == 124 && New == 0)) {
      Problems->push_back("Setup byte " + std::to_string(Index) + " changed from " +
                          std::to_string(Old) + " to " + std::to_string(New));
    }
  }
}

VOID CheckState(const std::optional<VARIABLE> &Before, const std::optional<VARIABLE> &After,
                std::vector<std::string> *Problems) {
  if (!After) {
    if (Before) {
      Problems->push_back("the state variable was deleted");
    }
    return;
  }
  // This comes before the format test so that a malformed variable already present is accepted if
  // the boot left it alone.
  if (Before && After->Attributes == Before->Attributes && After->Data == Before->Data) {
    return;
  }
  // The size test must precede Data[0], which an empty variable does not have.
  if (After->Attributes != 3 || After->Data.size() != 1 || After->Data[0] > 1) {
    Problems->push_back("the state variable is malformed");
  }
}

VOID CheckTable(const std::vector<UINT8> &Before, const std::vector<UINT8> &After,
                std::vector<std::string> *Problems) {
  if (Before.size() != After.size()) {
    Problems->push_back("the table changed its length");
    return;
  }
  // The first "wZel" with room for its capability dword before it.
  size_t Signature = 0;
  // Starting at 32 also lets a Signature of 0 mean that none was found; every changed byte is then
  // a problem.
  for (size_t Offset = 32; Offset + 4 <= Before.size(); Offset++) {
    if (Before[Offset] == 'w' && Before[Offset + 1] == 'Z' && Before[Offset + 2] == 'e' &&
        Before[Offset + 3] == 'l') {
      Signature = Offset;
      break;
    }
  }
  for (size_t Index = 0; Index < Before.size(); Index++) {
    // The XOR leaves just the flipped bits, so 0x20 means bit 5 changed alone. With the signature
    // at 40, the capability byte is 9 and the state byte 20.
    const UINT8 Changed = Before[Index] ^ After[Index];
    if (Changed == 0) {
      continue;
    }
    // Bit 13 of the capability dword is bit 5 of its second byte.
    const bool CapabilityCleared =
        Signature != 0 && Index == Signature - 31 && Changed == 0x20 && (After[Index] & 0x20) == 0;
    const bool StateSet =
        Signature != 0 && Index == Signature - 20 && Changed == 0x20 && (After[Index] & 0x20) != 0;
    if (!CapabilityCleared && !StateSet) {
      Problems->push_back("table byte " + std::to_string(Index) + " changed");
    }
  }
}

std::vector<std::string> CheckBoot(const HostModel::FirmwareModel &Model,
                                   const HostModel::BOOT_REPORT   &Report,
                                   const std::optional<VARIABLE>  &StateBefore) {
  std::vector<std::string> Problems;
  const EFI_STATUS         Expected = ExpectedEntryStatus(Model, Report.Boot);
  if (Report.EntryStatus != Expected) {
    Problems.push_back("entry status " + std::to_string(Report.EntryStatus) + ", expected " +
                       std::to_string(Expected));
  }
  CheckSetup(Report.SetupAtStart, Report.SetupAtEnd, &Problems);
  CheckState(StateBefore, Report.StateVariableAtEnd, &Problems);
  CheckTable(Report.TableBefore, Report.TableAfter, &Problems);
  // An injected failure of the lock call in this boot excuses a region left unlocked. The trace
  // can hold other boots' calls, hence the match on Boot.
  bool LockFailed = false;
  for (const CALL_RECORD &Call : Model.Trace()) {
    LockFailed |=
        Call.Boot == Report.Boot && Call.Which == Service::LegacyRegionLock && Call.Injected;
  }
  if (!Report.RegionLockedAtEnd && !LockFailed) {
    Problems.push_back("the legacy region was left unlocked");
  }
  return Problems;
}

}  // namespace Invariants
