/** @file
  The Setup and state variables, read and reported for the run's invariants.
**/
#include "firmware/VariableReport.h"

#include "firmware/DebugConsole.h"
#include "platform/FeatureSyncRecords.h"

/**
  The CRC32 of Size bytes of Setup with the two options the driver may
  change (123 and 124) read as zero: it must never change. Setup is left as
  it was. Returns 0 when the CRC cannot be computed.
**/
static UINT32 SetupDigest(EFI_BOOT_SERVICES *Bs, UINT8 *Setup, UINTN Size) {
  UINT8 Options[2] = {0, 0};
  for (UINTN Index = 0; Index < 2; Index++) {
    if (SETUP_FEATURE_ENABLE_OFFSET + Index < Size) {
      Options[Index]                             = Setup[SETUP_FEATURE_ENABLE_OFFSET + Index];
      Setup[SETUP_FEATURE_ENABLE_OFFSET + Index] = 0;
    }
  }
  UINT32 Crc = 0;
  if (EFI_ERROR(Bs->CalculateCrc32(Setup, Size, &Crc))) {
    Crc = 0;
  }
  for (UINTN Index = 0; Index < 2; Index++) {
    if (SETUP_FEATURE_ENABLE_OFFSET + Index < Size) {
      Setup[SETUP_FEATURE_ENABLE_OFFSET + Index] = Options[Index];
    }
  }
  return Crc;
}

VOID ReportVariables(EFI_SYSTEM_TABLE *SystemTable, UINT32 Boot, const VARIABLE_REPORT_KEYS &Keys) {
  EFI_RUNTIME_SERVICES *Rt = SystemTable->RuntimeServices;
  // Twice the record's size: a longer Setup still reports its size.
  static UINT8 Setup[2 * SETUP_RECORD_SIZE];
  UINTN        Size       = sizeof(Setup);
  UINT32       Attributes = 0;
  EFI_STATUS   Status =
      Rt->GetVariable(SETUP_VARIABLE_NAME, &gSetupVariableGuid, &Attributes, &Size, Setup);
  const BOOLEAN Read = !EFI_ERROR(Status);
  ReportLine(Boot, Keys.SetupSize, Read || Status == EFI_BUFFER_TOO_SMALL ? Size : 0);
  ReportLine(Boot, Keys.SetupAttributes, Read ? Attributes : 0);
  ReportHexLine(Boot, Keys.SetupDigest,
                Read ? SetupDigest(SystemTable->BootServices, Setup, Size) : 0);
  ReportLine(Boot, Keys.SetupEnable,
             Read && Size > SETUP_FEATURE_ENABLE_OFFSET ? Setup[SETUP_FEATURE_ENABLE_OFFSET] : -1);
  ReportLine(Boot, Keys.SetupOption,
             Read && Size > SETUP_STATE_OPTION_OFFSET ? Setup[SETUP_STATE_OPTION_OFFSET] : -1);

  UINT8 State[8];
  Size       = sizeof(State);
  Attributes = 0;
  Status     = Rt->GetVariable(FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid, &Attributes,
                               &Size, State);
  ReportLine(Boot, Keys.State, EFI_ERROR(Status) || Size != 1 ? -1 : State[0]);
  ReportLine(Boot, Keys.StateSize, !EFI_ERROR(Status) || Status == EFI_BUFFER_TOO_SMALL ? Size : 0);
  ReportLine(Boot, Keys.StateAttributes, EFI_ERROR(Status) ? 0 : Attributes);
}
