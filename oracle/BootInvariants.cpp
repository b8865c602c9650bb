// The boot invariants, checked on a boot's report.
#include "oracle/BootInvariants.h"

#include "oracle/ReferenceScan.h"
#include "platform/FeatureSyncRecords.h"

namespace Oracle {

EFI_STATUS ExpectedEntryStatus(const std::vector<INJECTED_FAULT> &Faults) {
  // The entry point fails only when its context cannot be allocated, or
  // when it cannot join ready-to-boot.
  for (const INJECTED_FAULT &Fault : Faults) {
    if (Fault.Which == DRIVER_CALL::AllocatePool) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Fault.ReadyToBootJoin) {
      return Fault.Status;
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
  if (After->Data.size() != Before->Data.size()) {
    Problems->push_back("Setup changed its length");
    return;
  }
  for (size_t Index = 0; Index < Before->Data.size(); Index++) {
    const UINT8 Old = Before->Data[Index], New = After->Data[Index];
    if (Old == New) {
      continue;
    }
    if (!(Index == SETUP_FEATURE_ENABLE_OFFSET && New == 1) &&
        !(Index == SETUP_STATE_OPTION_OFFSET && New == 0)) {
      Problems->push_back("Setup byte " + std::to_string(Index) + " changed from " +
                          std::to_string(Old) + " to " + std::to_string(New));
    }
  }
}

VOID CheckState(const std::optional<VARIABLE> &Before, const std::optional<VARIABLE> &After,
                std::vector<std::string> *Problems) {
  if (!After) {
    // The driver's own record must never go; one with other attributes is
    // not its record, and the driver deletes it to record the state.
    if (Before && Before->Attributes == FEATURE_STATE_VARIABLE_ATTRIBUTES) {
      Problems->push_back("the state variable was deleted");
    }
    return;
  }
  if (Before && After->Attributes == Before->Attributes && After->Data == Before->Data) {
    return;
  }
  if (After->Attributes != FEATURE_STATE_VARIABLE_ATTRIBUTES || After->Data.size() != 1 ||
      After->Data[0] > 1) {
    Problems->push_back("the state variable is malformed");
  }
}

VOID CheckTable(const std::vector<UINT8> &Before, const std::vector<UINT8> &After,
                std::vector<std::string> *Problems) {
  if (Before.size() != After.size()) {
    Problems->push_back("the table changed its length");
    return;
  }
  // The bits that may change: in the first signature structure, the
  // capability bit (only cleared) and the state bit (only set).
  std::vector<UINT8> MayClear(Before.size(), 0), MaySet(Before.size(), 0);
  if (const INT32 Signature = ReferenceScan(Before.data(), Before.size()); Signature >= 0) {
    for (UINTN Byte = 0; Byte < sizeof(CAPABILITY_BIT); Byte++) {
      MayClear[Signature - CAPABILITY_DWORD_DISTANCE + Byte] =
          static_cast<UINT8>(CAPABILITY_BIT >> (8 * Byte));
    }
    MaySet[Signature - STATE_BYTE_DISTANCE] = STATE_BIT;
  }
  for (size_t Index = 0; Index < Before.size(); Index++) {
    const UINT8 Old = Before[Index], New = After[Index];
    const UINT8 Allowed =
        static_cast<UINT8>((MayClear[Index] & Old & ~New) | (MaySet[Index] & ~Old & New));
    if (((Old ^ New) & ~Allowed) != 0) {
      Problems->push_back("table byte " + std::to_string(Index) + " changed");
    }
  }
}

std::vector<std::string> CheckBoot(const BOOT_REPORT &Report) {
  std::vector<std::string> Problems;
  const EFI_STATUS         Expected = ExpectedEntryStatus(Report.Faults);
  if (Report.EntryStatus != Expected) {
    Problems.push_back("entry status " + std::to_string(Report.EntryStatus) + ", expected " +
                       std::to_string(Expected));
  }
  CheckSetup(Report.SetupAtStart, Report.SetupAtEnd, &Problems);
  CheckState(Report.StateAtStart, Report.StateAtEnd, &Problems);
  CheckTable(Report.TableBefore, Report.TableAfter, &Problems);
  bool LockFailed = false;
  for (const INJECTED_FAULT &Fault : Report.Faults) {
    LockFailed |= Fault.Which == DRIVER_CALL::LegacyRegionLock;
  }
  if (!Report.RegionLockedAtEnd && !LockFailed) {
    Problems.push_back("the legacy region was left unlocked");
  }
  // Every UnLock, failed or not, is followed by its Lock.
  if (Report.Outcome.Unlocks != Report.Outcome.Locks) {
    Problems.push_back(std::to_string(Report.Outcome.Unlocks) + " UnLock calls but " +
                       std::to_string(Report.Outcome.Locks) + " Lock calls");
  }
  return Problems;
}

}  // namespace Oracle
