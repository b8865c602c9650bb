// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The Setup and state variables, read and reported for the run's invariants.
**/
#include "bench/ovmf/efi/VariableReport.h"

#include "bench/ovmf/efi/DebugConsole.h"
#include "bench/tables/ReportDigests.h"
#include "bench/tables/ReportLines.h"
#include "platform/FeatureSyncRecords.h"

const VARIABLE_REPORT_KEYS VARIABLES_AT_START = {
    .SetupSize       = ReportKey::setup_start_size,
    .SetupAttributes = ReportKey::setup_start_attr,
    .SetupDigest     = ReportKey::setup_start_crc,
    .SetupEnable     = ReportKey::setup_start_enable,
    .SetupOption     = ReportKey::setup_start_option,
    .State           = ReportKey::state_start,
    .StateSize       = ReportKey::state_start_size,
    .StateAttributes = ReportKey::state_start_attr,
};

const VARIABLE_REPORT_KEYS VARIABLES_AT_END = {
    .SetupSize       = ReportKey::setup_size,
    .SetupAttributes = ReportKey::setup_attr,
    .SetupDigest     = ReportKey::setup_crc,
    .SetupEnable     = ReportKey::setup_enable,
    .SetupOption     = ReportKey::setup_option,
    .State           = ReportKey::state_end,
    .StateSize       = ReportKey::state_end_size,
    .StateAttributes = ReportKey::state_end_attr,
};

INT32 ReadByteVariable(EFI_RUNTIME_SERVICES *Rt, const CHAR16 *Name, const EFI_GUID *Guid) {
  UINT8 Value = 0;
  UINTN Size  = sizeof(Value);
  if (EFI_ERROR(Rt->GetVariable(Name, Guid, nullptr, &Size, &Value)) || Size != sizeof(Value)) {
    return -1;
  }
  return Value;
}

// One variable read whole into pool memory.
struct WHOLE_VARIABLE {
  BOOLEAN Read;        // its bytes are in Data
  UINTN   Size;        // its size, when the firmware told it; 0 when absent
  UINT32  Attributes;  // 0 unless read
  UINT8  *Data;        // pool memory the caller frees, or NULL
};

/** Reads Name of Guid whole: asks for its size, then reads it into a pool block of that size. **/
static WHOLE_VARIABLE ReadWhole(EFI_SYSTEM_TABLE *SystemTable, const CHAR16 *Name,
                                const EFI_GUID *Guid) {
  WHOLE_VARIABLE Variable   = {false, 0, 0, nullptr};
  UINT32         Attributes = 0;
  UINTN          Size       = 0;
  if (SystemTable->RuntimeServices->GetVariable(Name, Guid, &Attributes, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return Variable;
  }
  Variable.Size = Size;
  VOID *Block   = nullptr;
  if (EFI_ERROR(SystemTable->BootServices->AllocatePool(EfiBootServicesData, Size, &Block))) {
    return Variable;
  }
  Variable.Data = static_cast<UINT8 *>(Block);
  if (!EFI_ERROR(
          SystemTable->RuntimeServices->GetVariable(Name, Guid, &Attributes, &Size, Block))) {
    Variable.Read       = true;
    Variable.Size       = Size;
    Variable.Attributes = Attributes;
  }
  return Variable;
}

static VOID Release(EFI_SYSTEM_TABLE *SystemTable, const WHOLE_VARIABLE &Variable) {
  if (Variable.Data != nullptr) {
    (void)SystemTable->BootServices->FreePool(Variable.Data);
  }
}

VOID ReportVariables(EFI_SYSTEM_TABLE *SystemTable, UINT32 Boot, const VARIABLE_REPORT_KEYS &Keys) {
  const WHOLE_VARIABLE Setup = ReadWhole(SystemTable, SETUP_VARIABLE_NAME, &gSetupVariableGuid);
  ReportLine(Boot, Keys.SetupSize, static_cast<INT64>(Setup.Size));
  ReportLine(Boot, Keys.SetupAttributes, Setup.Attributes);
  ReportHexLine(Boot, Keys.SetupDigest, Setup.Read ? SetupDigest(Setup.Data, Setup.Size) : 0);
  ReportLine(Boot, Keys.SetupEnable,
             Setup.Read && Setup.Size > SETUP_FEATURE_ENABLE_OFFSET
                 ? Setup.Data[SETUP_FEATURE_ENABLE_OFFSET]
                 : -1);
  ReportLine(Boot, Keys.SetupOption,
             Setup.Read && Setup.Size > SETUP_STATE_OPTION_OFFSET
                 ? Setup.Data[SETUP_STATE_OPTION_OFFSET]
                 : -1);
  Release(SystemTable, Setup);

  const WHOLE_VARIABLE State =
      ReadWhole(SystemTable, FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid);
  ReportLine(Boot, Keys.State, State.Read && State.Size == 1 ? State.Data[0] : -1);
  ReportLine(Boot, Keys.StateSize, static_cast<INT64>(State.Size));
  ReportLine(Boot, Keys.StateAttributes, State.Attributes);
  Release(SystemTable, State);
}
