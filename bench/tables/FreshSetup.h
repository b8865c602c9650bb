// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The Setup record as the test platform first creates it, on the host and in
  real firmware alike: 1609 bytes, all zero but the state-dependent option
  (set to 1), so the feature is off; attributes NV|BS|RT, as a platform's
  Setup is (the OS can rewrite it). Freestanding.
**/
#pragma once

#include "platform/FeatureSyncRecords.h"

constexpr UINT32 FRESH_SETUP_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT8 FRESH_SETUP_FEATURE_ENABLE = 0;
constexpr UINT8 FRESH_SETUP_STATE_OPTION   = 1;

/** Fills Setup (SETUP_RECORD_SIZE bytes) with the fresh record. **/
constexpr VOID FillFreshSetup(UINT8 *Setup) {
  for (UINTN Index = 0; Index < SETUP_RECORD_SIZE; Index++) {
    Setup[Index] = 0;
  }
  Setup[SETUP_FEATURE_ENABLE_OFFSET] = FRESH_SETUP_FEATURE_ENABLE;
  Setup[SETUP_STATE_OPTION_OFFSET]   = FRESH_SETUP_STATE_OPTION;
}
