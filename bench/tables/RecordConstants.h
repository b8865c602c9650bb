// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The record constants of platform/FeatureSyncRecords.h that a table row may
  name instead of a number (an OS stage's Keep argument), looked up by name
  at compile time, so that a row follows the header when a position moves.
  The Python side reads the same header lines (bench/tables/tables.py,
  RECORD_CONSTANTS). Freestanding.
**/
#pragma once

#include "bench/tables/Spelling.h"
#include "platform/FeatureSyncRecords.h"

struct RECORD_CONSTANT {
  const CHAR8 *Name;
  UINTN        Value;
};

#define RECORD_CONSTANT_ROW(Name) \
  { #Name, Name }
inline constexpr RECORD_CONSTANT RECORD_CONSTANTS[] = {
    RECORD_CONSTANT_ROW(SETUP_RECORD_SIZE),
    RECORD_CONSTANT_ROW(SETUP_FEATURE_ENABLE_OFFSET),
    RECORD_CONSTANT_ROW(SETUP_STATE_OPTION_OFFSET),
};
#undef RECORD_CONSTANT_ROW

/** The record constant called Name into *Value; returns false when there is none. **/
constexpr BOOLEAN RecordConstantOfName(const CHAR8 *Name, UINTN *Value) {
  for (const RECORD_CONSTANT &Constant : RECORD_CONSTANTS) {
    if (SameText(Constant.Name, Name)) {
      *Value = Constant.Value;
      return true;
    }
  }
  return false;
}
