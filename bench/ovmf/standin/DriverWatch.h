// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The platform's view of FeatureSyncDxe while the DXE core runs it: finds the
  driver's image when the core loads it from the firmware volume, attributes
  each firmware call to the driver by its return address, counts the calls,
  and, when the run asks for it, fails the calls its fault list names and
  cuts the power right after the one its cut list names.
**/
#pragma once

#include "bench/ovmf/efi/RunProtocol.h"
#include "platform/UefiLoadedImage.h"

/**
  Starts watching: registers for loaded images and puts the call wrappers into
  the boot- and runtime-services tables (their CRCs resealed). Watch lives
  until StopDriverWatch. Returns the first failing status.
**/
EFI_STATUS StartDriverWatch(EFI_SYSTEM_TABLE *SystemTable, DRIVER_WATCH *Watch);

/** Puts the firmware's own services back, before anything else is started. **/
VOID EFIAPI StopDriverWatch();

/**
  Notes whether the driver's loaded image still exists; called once DXE is
  done, after the driver's entry point has returned, and again at the end of
  the boot.
**/
VOID EFIAPI CheckDriverResidency();

/**
  Begins a call of Which made from ReturnAddress (Join: it is the
  CreateEventEx into the ready-to-boot group). Returns true when the call is
  the driver's and must fail; *Status then holds the failure.
**/
BOOLEAN BeginWatchedCall(DRIVER_CALL Which, const VOID *ReturnAddress, EFI_STATUS *Status,
                         BOOLEAN Join = false);

/** Ends a call of Which begun by BeginWatchedCall, which returned Status (the power cut happens
 * here). **/
VOID EndWatchedCall(DRIVER_CALL Which, const VOID *ReturnAddress, EFI_STATUS Status);

/** True when Address lies in the driver's loaded image. **/
BOOLEAN IsDriverAddress(const VOID *Address);
