/** @file
  The firmware calls FeatureSyncDxe makes and the failure each one really
  returns when injected. Kept once, outside the driver: the host model's
  trace and fault injection and the stand-in's call watch in real firmware
  both name the calls and fail them from this list. Freestanding.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

enum class DRIVER_CALL : UINT8 {
  AllocatePool,
  CreateEvent,
  CreateEventEx,
  RegisterProtocolNotify,
  SignalEvent,
  CloseEvent,
  LocateProtocol,
  GetVariable,
  SetVariable,
  LegacyRegionUnLock,
  LegacyRegionLock,
  SmbiosGetEntryPoint,
};

// One letter per DRIVER_CALL, in its order, for compact call logs.
inline constexpr CHAR8 DRIVER_CALL_LETTERS[] = "ACXRSZLGVUKE";
constexpr UINTN        DRIVER_CALL_KINDS = static_cast<UINTN>(DRIVER_CALL::SmbiosGetEntryPoint) + 1;
static_assert(sizeof(DRIVER_CALL_LETTERS) == DRIVER_CALL_KINDS + 1, "a letter per call");

/** The kind whose letter is Letter; returns false when no kind has it. **/
constexpr BOOLEAN DriverCallOfLetter(CHAR8 Letter, DRIVER_CALL *Which) {
  for (UINTN Index = 0; Index < DRIVER_CALL_KINDS; Index++) {
    if (DRIVER_CALL_LETTERS[Index] == Letter) {
      *Which = static_cast<DRIVER_CALL>(Index);
      return true;
    }
  }
  return false;
}

/** A status the service really returns on failure; GetEntryPoint's failure is a NULL result. **/
constexpr EFI_STATUS InjectedFailure(DRIVER_CALL Which) {
  switch (Which) {
    case DRIVER_CALL::AllocatePool:
    case DRIVER_CALL::CreateEvent:
    case DRIVER_CALL::CreateEventEx:
    case DRIVER_CALL::RegisterProtocolNotify: return EFI_OUT_OF_RESOURCES;
    case DRIVER_CALL::SignalEvent:
    case DRIVER_CALL::CloseEvent: return EFI_INVALID_PARAMETER;
    case DRIVER_CALL::LocateProtocol:
    case DRIVER_CALL::GetVariable:
    case DRIVER_CALL::SmbiosGetEntryPoint: return EFI_NOT_FOUND;
    case DRIVER_CALL::SetVariable: return EFI_DEVICE_ERROR;
    case DRIVER_CALL::LegacyRegionUnLock:
    case DRIVER_CALL::LegacyRegionLock: return EFI_UNSUPPORTED;
  }
  return EFI_DEVICE_ERROR;
}
