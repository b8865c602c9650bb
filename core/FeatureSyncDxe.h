// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  FeatureSyncDxe's shared declarations: the driver context, the Setup record
  as read, the service-table globals, and the start-up, variable-access and
  callback-registration routines.
**/
#pragma once

#include "platform/FeatureSyncRecords.h"
#include "platform/UefiSystemTable.h"

//
// The driver's record in boot-services pool memory. Only ClearCapability is
// used; the other bytes are the record's fixed size and are never read.
//
struct DRIVER_CONTEXT {
  UINT8 Reserved0;
  UINT8 ClearCapability;  // 1: clear the SMBIOS capability bit at ready-to-boot
  UINT8 Reserved[33];
};
static_assert(sizeof(DRIVER_CONTEXT) == 35, "DRIVER_CONTEXT is a 35-byte pool block");
static_assert(offsetof(DRIVER_CONTEXT, ClearCapability) == 1, "ClearCapability is byte 1");

//
// A Setup record as read: its bytes, how many of them the firmware returned,
// and the attributes to write it back with.
//
struct SETUP_RECORD {
  UINT8  Data[SETUP_RECORD_SIZE];
  UINTN  Size;
  UINT32 Attributes;
};

//
// Globals, set once by InitServiceTables and DriverStartup.
//
extern EFI_SYSTEM_TABLE     *gST;
extern EFI_BOOT_SERVICES    *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern EFI_HANDLE            gImageHandle;
extern DRIVER_CONTEXT       *mDriverContext;
extern EFI_EVENT             mReadyToBootEvent;

/** Image entry point. Returns DriverStartup's status. **/
extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/**
  Stores the service tables, settles DRIVER_CONTEXT from the variables and
  registers the two callbacks. Returns EFI_OUT_OF_RESOURCES when the context
  cannot be allocated, else the status of the ready-to-boot registration.
**/
EFI_STATUS DriverStartup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/** Stores the system table, its service tables and the image handle; the first call wins. **/
VOID InitServiceTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/**
  Creates a TPL_CALLBACK signal event for NotifyFunction and registers it for
  installations of Protocol. Returns the first failing status, else success.
**/
EFI_STATUS RegisterProtocolCallback(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY NotifyFunction,
                                    VOID *NotifyContext, EFI_EVENT *Event, VOID **Registration);

/** Notify function of an event whose only job is to be signalled. **/
VOID EFIAPI EmptyNotify(EFI_EVENT Event, VOID *Context);

/**
  Reads the Setup record. Fails when the read fails or the record is too
  short to hold the byte at RequiredOffset.
**/
EFI_STATUS ReadSetupRecord(SETUP_RECORD *Record, UINTN RequiredOffset);

/**
  Writes the Setup record back at the length and with the attributes it was
  read with. Returns EFI_WRITE_PROTECTED, without a call, when those
  attributes carry an authenticated-write or append bit.
**/
EFI_STATUS WriteSetupRecord(const SETUP_RECORD *Record);

/**
  Reads the one-byte state variable. Fails when it is missing or not one
  byte long, and when its attributes are not NV|BS: then it is not this
  driver's record.
**/
EFI_STATUS ReadFeatureState(UINT8 *State);

/**
  Records State (0 or 1) in the state variable with attributes NV|BS. A
  variable of that name with other attributes is deleted first. Returns the
  first failing status, else success.
**/
EFI_STATUS WriteFeatureState(UINT8 State);
