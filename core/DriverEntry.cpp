// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The image entry point and start-up: carries the state recorded on an
  earlier boot into Setup, settles DRIVER_CONTEXT, and registers the
  feature-ready and ready-to-boot callbacks.
**/
#include "core/FeatureSyncDxe.h"
#include "platform/FeatureProtocols.h"
#include "platform/UefiEventGroups.h"
#include "recording/OnFeatureReady.h"
#include "smbios/OnReadyToBoot.h"

DRIVER_CONTEXT *mDriverContext = nullptr;
// The ready-to-boot event lives as long as the image and is never closed,
// so nothing reads its handle: it is kept where the driver's rules keep it.
EFI_EVENT mReadyToBootEvent = nullptr;

/**
  Forces the feature-enable option on when the recorded state is 1, then
  returns the ClearCapability value: 0 when Setup has the feature enabled,
  1 otherwise, and 1 whenever a variable could not be read or written.
**/
static UINT8 SettleClearCapability() {
  SETUP_RECORD     Setup;
  const EFI_STATUS SetupStatus = ReadSetupRecord(&Setup, SETUP_FEATURE_ENABLE_OFFSET);
  UINT8            State       = 0;
  const EFI_STATUS StateStatus = ReadFeatureState(&State);
  if (EFI_ERROR(SetupStatus) || EFI_ERROR(StateStatus)) {
    return 1;
  }
  if (State == 1) {
    // Rewritten even when the option already holds 1.
    Setup.Data[SETUP_FEATURE_ENABLE_OFFSET] = 1;
    if (EFI_ERROR(WriteSetupRecord(&Setup))) {
      return 1;
    }
  }
  return Setup.Data[SETUP_FEATURE_ENABLE_OFFSET] == 1 ? 0 : 1;
}

EFI_STATUS DriverStartup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitServiceTables(ImageHandle, SystemTable);

  VOID *Block = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof(DRIVER_CONTEXT), &Block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  mDriverContext                  = static_cast<DRIVER_CONTEXT *>(Block);
  mDriverContext->ClearCapability = SettleClearCapability();

  // The feature-ready registration may fail unnoticed: the state is then not
  // recorded this boot, and everything else still works.
  EFI_EVENT FeatureReadyEvent = nullptr;
  VOID     *Registration      = nullptr;
  (void)RegisterProtocolCallback(&gFeatureReadyProtocolGuid, OnFeatureReady, nullptr,
                                 &FeatureReadyEvent, &Registration);

  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr,
                                         &gEfiEventReadyToBootGuid, &mReadyToBootEvent);
  if (EFI_ERROR(Status) && FeatureReadyEvent != nullptr) {
    // The firmware unloads a driver whose entry point fails; a notify left
    // registered would later call into freed memory.
    (void)gBS->CloseEvent(FeatureReadyEvent);
  }
  return Status;
}

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return DriverStartup(ImageHandle, SystemTable);
}
