// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Base types of the UEFI specification: fixed-width integers, EFI_STATUS and
  the status values this driver meets, GUIDs, handles, events and TPLs.

  Layout only: both the PE32+ image and the host build include this header.
**/
#pragma once

#include <stddef.h>
#include <stdint.h>

// The Microsoft x64 calling convention, used by every firmware interface in
// both builds so that the host model calls the driver exactly as firmware does.
#define EFIAPI __attribute__((ms_abi))

typedef uint8_t  UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int16_t  INT16;
typedef int32_t  INT32;
typedef int64_t  INT64;
typedef uint64_t UINTN;
typedef uint8_t  BOOLEAN;
typedef char16_t CHAR16;
typedef char     CHAR8;
typedef void     VOID;

static_assert(sizeof(UINTN) == 8, "x86-64 firmware has 64-bit UINTN");

typedef UINTN  EFI_STATUS;
typedef VOID  *EFI_HANDLE;
typedef VOID  *EFI_EVENT;
typedef UINTN  EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ULL;

constexpr EFI_STATUS EFI_SUCCESS            = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR         = EFI_ERROR_BIT | 1;
constexpr EFI_STATUS EFI_INVALID_PARAMETER  = EFI_ERROR_BIT | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED        = EFI_ERROR_BIT | 3;
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE    = EFI_ERROR_BIT | 4;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL   = EFI_ERROR_BIT | 5;
constexpr EFI_STATUS EFI_NOT_READY          = EFI_ERROR_BIT | 6;
constexpr EFI_STATUS EFI_DEVICE_ERROR       = EFI_ERROR_BIT | 7;
constexpr EFI_STATUS EFI_WRITE_PROTECTED    = EFI_ERROR_BIT | 8;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES   = EFI_ERROR_BIT | 9;
constexpr EFI_STATUS EFI_NOT_FOUND          = EFI_ERROR_BIT | 14;
constexpr EFI_STATUS EFI_ACCESS_DENIED      = EFI_ERROR_BIT | 15;
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EFI_ERROR_BIT | 26;

/** Returns true when Status is a failure: exactly when its top bit is set. **/
constexpr bool EFI_ERROR(EFI_STATUS Status) {
  return (Status & EFI_ERROR_BIT) != 0;
}

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8  Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 128 bits");
static_assert(offsetof(EFI_GUID, Data4) == 8, "EFI_GUID layout");

/** Returns true when the two GUIDs are the same 128-bit value. **/
constexpr bool CompareGuid(const EFI_GUID &A, const EFI_GUID &B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) {
    return false;
  }
  for (UINTN Index = 0; Index < 8; Index++) {
    if (A.Data4[Index] != B.Data4[Index]) {
      return false;
    }
  }
  return true;
}

// Task priority levels.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK    = 8;
constexpr EFI_TPL TPL_NOTIFY      = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL  = 31;

// EFI_MEMORY_TYPE values are kept as plain integers: firmware may pass
// values outside the list the UEFI specification names.
typedef UINT32            EFI_MEMORY_TYPE;
constexpr EFI_MEMORY_TYPE EfiLoaderData          = 2;
constexpr EFI_MEMORY_TYPE EfiBootServicesCode    = 3;
constexpr EFI_MEMORY_TYPE EfiBootServicesData    = 4;
constexpr EFI_MEMORY_TYPE EfiRuntimeServicesData = 6;
