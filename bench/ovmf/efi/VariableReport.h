// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The Setup and state variables as the bench reads them: one byte variable
  read, and a report of both variables for the run's invariants (sizes,
  attributes, Setup's two options and its digest, the state byte).
**/
#pragma once

#include "platform/UefiSystemTable.h"

// The report keys one look at the variables is printed under.
struct VARIABLE_REPORT_KEYS {
  const CHAR8 *SetupSize;
  const CHAR8 *SetupAttributes;
  const CHAR8 *SetupDigest;  // SetupDigest (bench/tables/ReportDigests.h)
  const CHAR8 *SetupEnable;  // the feature-enable byte, -1 when unread
  const CHAR8 *SetupOption;  // the state-dependent option, -1 when unread
  const CHAR8 *State;        // the state byte, -1 when absent or not one byte
  const CHAR8 *StateSize;
  const CHAR8 *StateAttributes;
};

// The keys of the look before start-up, and of the one at the end of a boot.
extern const VARIABLE_REPORT_KEYS VARIABLES_AT_START;
extern const VARIABLE_REPORT_KEYS VARIABLES_AT_END;

/** Returns the one-byte variable Name of Guid, or -1 when it is absent or not one byte long. **/
INT32 ReadByteVariable(EFI_RUNTIME_SERVICES *Rt, const CHAR16 *Name, const EFI_GUID *Guid);

/**
  Reads both variables whole, whatever their sizes, through SystemTable's
  services and prints them under Keys. A variable that cannot be read whole
  reports its size, if known, and zero attributes.
**/
VOID ReportVariables(EFI_SYSTEM_TABLE *SystemTable, UINT32 Boot, const VARIABLE_REPORT_KEYS &Keys);
