// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The Secure Boot check: the boot option of a machine whose firmware
  enforces Secure Boot, itself signed. It reports, as Secure Boot check
  lines on the debug console (bench/tables/ReportLines.def), the SecureBoot
  and SetupMode variables, what LoadImage and StartImage make of the signed
  driver on its own device and whether the driver's start-up and
  feature-ready callback really ran, and what LoadImage makes of the copies
  the firmware must refuse. It never starts a refused copy, and shuts the
  machine down whatever it saw: the host side judges the lines.
**/
#include "bench/ovmf/efi/DebugConsole.h"
#include "bench/ovmf/efi/DevicePath.h"
#include "bench/ovmf/efi/VariableReport.h"
#include "bench/tables/ReportLines.h"
#include "platform/FeatureProtocols.h"
#include "platform/FeatureSyncRecords.h"

static EFI_BOOT_SERVICES    *mBs;
static EFI_RUNTIME_SERVICES *mRt;

static FEATURE_STATE_PROTOCOL mFeatureState;
static UINT8                  mFeatureReady;

// Copies of the driver that a Secure Boot machine must not load, each next
// to this application, and the key its LoadImage status is reported under.
struct REFUSED_COPY {
  const CHAR16 *FileName;
  const CHAR8  *Key;
};

static constexpr REFUSED_COPY mRefusedCopies[] = {
    {u"\\FeatureSyncDxe.unsigned.efi", "unsigned-load"},
    {u"\\FeatureSyncDxe.altered.efi", "altered-load"},
    {u"\\FeatureSyncDxe.other-key.efi", "other-key-load"},
};

/** Prints a Secure Boot check line, Key and Value in decimal. **/
static VOID ReportValue(const CHAR8 *Key, INT64 Value) {
  DebugPrint(SECURE_BOOT_LINE_PREFIX);
  DebugPrint(" ");
  DebugPrint(Key);
  DebugPrint(" ");
  DebugPrintDecimal(Value);
  DebugPrint("\n");
}

/** Prints a Secure Boot check line, Key and Status in hexadecimal. **/
static VOID ReportStatus(const CHAR8 *Key, EFI_STATUS Status) {
  DebugPrint(SECURE_BOOT_LINE_PREFIX);
  DebugPrint(" ");
  DebugPrint(Key);
  DebugPrint(" ");
  DebugPrintHex(Status);
  DebugPrint("\n");
}

/** Returns the driver's state variable, or -1 when it is absent or not one byte. **/
static INT64 ReadFeatureState() {
  return ReadByteVariable(mRt, FEATURE_STATE_VARIABLE_NAME, &gFeatureStateVariableGuid);
}

/**
  Loads FileName from this application's device. Returns LoadImage's status;
  *Image is the handle LoadImage gave back, or NULL.
**/
static EFI_STATUS LoadSibling(EFI_HANDLE ImageHandle, const CHAR16 *FileName, EFI_HANDLE *Image) {
  *Image                         = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Path = SiblingFilePath(mBs, ImageHandle, FileName);
  if (Path == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_STATUS Status = mBs->LoadImage(false, ImageHandle, Path, nullptr, 0, Image);
  (void)mBs->FreePool(Path);
  return Status;
}

/** Installs Interface for Protocol on a new handle; returns InstallProtocolInterface's status. **/
static EFI_STATUS Install(const EFI_GUID &Protocol, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  return mBs->InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface);
}

/**
  Loads and starts the signed driver, then makes the feature ready with the
  feature on: the state variable reads 1 afterwards only if the driver's
  start-up registered for feature-ready and its callback ran.
**/
static VOID CheckSignedDriver(EFI_HANDLE ImageHandle) {
  ReportValue("state-before", ReadFeatureState());
  EFI_HANDLE Driver = nullptr;
  EFI_STATUS Status = LoadSibling(ImageHandle, u"\\FeatureSyncDxe.signed.efi", &Driver);
  ReportStatus("signed-load", Status);
  if (!EFI_ERROR(Status)) {
    ReportStatus("signed-start", mBs->StartImage(Driver, nullptr, nullptr));
  }
  mFeatureState.FeatureState = 1;
  Status                     = Install(gFeatureStateProtocolGuid, &mFeatureState);
  if (!EFI_ERROR(Status)) {
    Status = Install(gFeatureReadyProtocolGuid, &mFeatureReady);
  }
  ReportStatus("feature-ready", Status);
  ReportValue("state-after", ReadFeatureState());
}

/** Tries each copy the firmware must refuse; none is ever started. **/
static VOID CheckRefusedCopies(EFI_HANDLE ImageHandle) {
  for (const REFUSED_COPY &Copy : mRefusedCopies) {
    EFI_HANDLE Image = nullptr;
    ReportStatus(Copy.Key, LoadSibling(ImageHandle, Copy.FileName, &Image));
    // Firmware may hand back a handle for an image it will not start; it is
    // unloaded unstarted, as is one that loaded when it should not have.
    if (Image != nullptr) {
      (void)mBs->UnloadImage(Image);
    }
  }
}

extern "C" EFI_STATUS EFIAPI SecureBootCheckEntry(EFI_HANDLE        ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable) {
  mBs = SystemTable->BootServices;
  mRt = SystemTable->RuntimeServices;

  ReportValue("secure-boot", ReadByteVariable(mRt, u"SecureBoot", &gEfiGlobalVariableGuid));
  ReportValue("setup-mode", ReadByteVariable(mRt, u"SetupMode", &gEfiGlobalVariableGuid));
  CheckSignedDriver(ImageHandle);
  CheckRefusedCopies(ImageHandle);
  ReportValue("done", 1);
  mRt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
