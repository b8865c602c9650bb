/** @file
  Reports the Setup and state variables as the platform finds them, for the
  run's invariants: sizes, attributes, Setup's two options and a digest of
  every other byte, the state byte.
**/
#pragma once

#include "platform/UefiSystemTable.h"

// The report keys one look at the variables is printed under.
struct VARIABLE_REPORT_KEYS {
  const CHAR8 *SetupSize;
  const CHAR8 *SetupAttributes;
  const CHAR8 *SetupDigest;  // CRC32 of Setup with bytes 123 and 124 read as zero
  const CHAR8 *SetupEnable;  // byte 123, -1 when unread
  const CHAR8 *SetupOption;  // byte 124, -1 when unread
  const CHAR8 *State;        // the state byte, -1 when absent or not one byte
  const CHAR8 *StateSize;
  const CHAR8 *StateAttributes;
};

/** Reads both variables through SystemTable's runtime services and prints them under Keys. **/
VOID ReportVariables(EFI_SYSTEM_TABLE *SystemTable, UINT32 Boot, const VARIABLE_REPORT_KEYS &Keys);
