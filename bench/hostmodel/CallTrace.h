// SPDX-License-Identifier: BSD-2-Clause-Patent
// The record of each firmware call the driver makes through the model's
// tables or protocols, for tests that assert arguments or order.
#pragma once

#include <string>
#include <vector>

#include "bench/tables/DriverCalls.h"
#include "platform/UefiBaseTypes.h"

namespace HostModel {

// The driver's calls, as the stand-in's watch in real firmware names them
// (bench/tables/DriverCalls.def).
using Service = DRIVER_CALL;

struct CALL_RECORD {
  Service            Which;
  unsigned           Boot;  // 1 for the first boot of the model
  EFI_TPL            Tpl;   // the TPL the caller ran at
  EFI_STATUS         Status = EFI_SUCCESS;
  EFI_GUID           Guid{};        // protocol, event group or vendor GUID
  std::u16string     VariableName;  // GetVariable and SetVariable
  UINT32             Attributes          = 0;
  bool               AttributesRequested = false;  // GetVariable asked for them
  UINTN              Size                = 0;      // pool size, or the variable size passed in
  std::vector<UINT8> Data;                         // SetVariable's bytes
  UINT32             EventType      = 0;
  EFI_TPL            NotifyTpl      = 0;
  bool               HasContext     = false;
  UINT32             Start          = 0;  // legacy region calls
  UINT32             Length         = 0;
  bool               HasGranularity = false;
  bool               Injected       = false;  // the status is an injected fault
};

}  // namespace HostModel
