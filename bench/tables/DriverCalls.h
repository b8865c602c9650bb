// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The firmware calls FeatureSyncDxe makes, from the table in
  DriverCalls.def: their kinds, letters, names and the failure each one
  really returns when injected. Freestanding, so that the stand-in's call
  watch in real firmware includes it as the host model does.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

// The failure column's word for a call that cannot fail where the driver
// makes it: no fault is offered there.
constexpr EFI_STATUS NEVER_FAILS = EFI_SUCCESS;

enum class DRIVER_CALL : UINT8 {
#define DRIVER_CALL(Kind, Letter, Failure, Name) Kind,
#include "bench/tables/DriverCalls.def"
};

// One letter per DRIVER_CALL, in its order, for compact call logs.
inline constexpr CHAR8 DRIVER_CALL_LETTERS[] = {
#define DRIVER_CALL(Kind, Letter, Failure, Name) Letter,
#include "bench/tables/DriverCalls.def"
    0};
constexpr UINTN DRIVER_CALL_KINDS = sizeof(DRIVER_CALL_LETTERS) - 1;

/** The kind whose letter is Letter; returns false when no kind has it. **/
constexpr BOOLEAN DriverCallOfLetter(CHAR8 Letter, DRIVER_CALL *Which) {
  for (UINTN Index = 0; Index < DRIVER_CALL_KINDS; Index++) {
    if (Letter != 0 && DRIVER_CALL_LETTERS[Index] == Letter) {
      *Which = static_cast<DRIVER_CALL>(Index);
      return true;
    }
  }
  return false;
}

/** The letter of Which. **/
constexpr CHAR8 DriverCallLetter(DRIVER_CALL Which) {
  return DRIVER_CALL_LETTERS[static_cast<UINTN>(Which)];
}

/** The service's name as the UEFI and PI specifications spell it. **/
constexpr const CHAR8 *DriverCallName(DRIVER_CALL Which) {
  switch (Which) {
#define DRIVER_CALL(Kind, Letter, Failure, Name) \
  case DRIVER_CALL::Kind:                        \
    return Name;
#include "bench/tables/DriverCalls.def"
  }
  return "?";
}

/**
  The status the service really returns on failure where the driver calls it
  (GetEntryPoint's failure is a NULL result); NEVER_FAILS when it cannot fail there.
**/
constexpr EFI_STATUS InjectedFailure(DRIVER_CALL Which) {
  switch (Which) {
#define DRIVER_CALL(Kind, Letter, Failure, Name) \
  case DRIVER_CALL::Kind:                        \
    return Failure;
#include "bench/tables/DriverCalls.def"
  }
  return EFI_DEVICE_ERROR;
}

/** Whether Which can fail where the driver calls it, so that a fault may be offered there. **/
constexpr BOOLEAN DriverCallCanFail(DRIVER_CALL Which) {
  return InjectedFailure(Which) != NEVER_FAILS;
}
