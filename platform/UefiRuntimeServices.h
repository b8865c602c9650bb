// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  EFI_RUNTIME_SERVICES with every member in the UEFI specification's order,
  and the variable attributes.
**/
#pragma once

#include "platform/UefiBootServices.h"

// Declares the binary interface through which a driver calls firmware services that remain
// available after ExitBootServices. The function pointer types fix each slot's arguments and
// calling convention, the table places them behind a common header, and the assertions stop a
// build in which a checked slot has moved. Callers reach the table through the system table's
// RuntimeServices pointer; the attributes are bits to be or-ed for SetVariable.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE                          = 0x00000001;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS                    = 0x00000002;
// Valid only together with EFI_VARIABLE_BOOTSERVICE_ACCESS; SetVariable refuses it alone.
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS                        = 0x00000004;
constexpr UINT32 EFI_VARIABLE_HARDWARE_ERROR_RECORD                 = 0x00000008;
constexpr UINT32 EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS            = 0x00000010;
constexpr UINT32 EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x00000020;
// Modifies one SetVariable call and is not kept with the variable, so GetVariable does not report
// it.
constexpr UINT32 EFI_VARIABLE_APPEND_WRITE                          = 0x00000040;
constexpr UINT32 EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS         = 0x00000080;

// A fixed-width integer keeps the argument at four bytes whatever size the compiler gives enums,
// but other integers convert to it unchecked.
typedef UINT32           EFI_RESET_TYPE;
constexpr EFI_RESET_TYPE EfiResetCold     = 0;
constexpr EFI_RESET_TYPE EfiResetWarm     = 1;
constexpr EFI_RESET_TYPE EfiResetShutdown = 2;

// Incomplete types are enough while only pointers to them appear here; reading a field or taking a
// size needs the full definition.
struct EFI_TIME;
struct EFI_TIME_CAPABILITIES;
struct EFI_MEMORY_DESCRIPTOR;
struct EFI_CAPSULE_HEADER;

typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(BOOLEAN Enable, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        UINT32                 DescriptorVersion,
                                                        EFI_MEMORY_DESCRIPTOR *VirtualMap);
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(UINTN DebugDisposition, VOID **Address);
// DataSize goes in as the buffer's capacity in bytes and comes out as the data's size; with
// EFI_BUFFER_TOO_SMALL it holds the size to retry with.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             UINT32 *Attributes, UINTN *DataSize, VOID *Data);
// The name and GUID are both input and output: each call takes the previous pair and overwrites it
// with the next, starting from an empty name.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN  *VariableNameSize,
                                                       CHAR16 *VariableName, EFI_GUID *VendorGuid);
// A DataSize of 0 without EFI_VARIABLE_APPEND_WRITE deletes the variable.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             UINT32 Attributes, UINTN DataSize, const VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(UINT32 *HighCount);
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                       UINTN DataSize, const VOID *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_UPDATE_CAPSULE)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                               UINTN                CapsuleCount,
                                               EFI_PHYSICAL_ADDRESS ScatterGatherList);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                           UINTN                CapsuleCount,
                                                           UINT64              *MaximumCapsuleSize,
                                                           EFI_RESET_TYPE      *ResetType);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(UINT32  Attributes,
                                                    UINT64 *MaximumVariableStorageSize,
                                                    UINT64 *RemainingVariableStorageSize,
                                                    UINT64 *MaximumVariableSize);

constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ULL;  // "RUNTSERV"

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_GET_TIME        GetTime;
  EFI_SET_TIME        SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;

  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER         ConvertPointer;

  EFI_GET_VARIABLE           GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE           SetVariable;

  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM             ResetSystem;

  EFI_UPDATE_CAPSULE             UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;
  EFI_QUERY_VARIABLE_INFO        QueryVariableInfo;
};
// The header takes 24 bytes and the fourteen pointers 8 each: 24 + 14 * 8 = 136.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136, "EFI_RUNTIME_SERVICES size");
// Six pointers precede it: 24 + 6 * 8 = 72. A member inserted above would make calls land in the
// wrong service.
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72, "GetVariable slot");
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88, "SetVariable slot");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104, "ResetSystem slot");
