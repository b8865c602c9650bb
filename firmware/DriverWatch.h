/** @file
  The platform's view of FeatureSyncDxe while the DXE core runs it: finds the
  driver's image when the core loads it from the firmware volume, attributes
  each firmware call to the driver by its return address, counts the calls,
  and, when the run asks for it, fails one of them or cuts the power right
  after one returns.
**/
#pragma once

#include "platform/UefiLoadedImage.h"
#include "tests/DriverCalls.h"

// The calls of one boot the watch keeps by kind, one letter each (see
// DRIVER_CALL_LETTERS), for the report and for choosing faults.
constexpr UINT32 DRIVER_WATCH_KEPT_CALLS = 96;

struct DRIVER_WATCH {
  UINT32   Boot;   // the run's boot number, for the trace lines
  BOOLEAN  Found;  // the DXE core loaded the driver's file
  EFI_GUID FvName;
  EFI_GUID FileName;
  UINT64   ImageBase;
  UINT64   ImageSize;
  BOOLEAN  Unloaded;          // its loaded image was gone by the end of DXE
  BOOLEAN  RangeReused;       // another image was loaded where it lay: it was unloaded
  UINT32   Calls;             // its firmware calls this boot
  UINT32   CallsAfterUnload;  // calls from its range once it was unloaded
  UINT32   Injected;          // the call that was failed, 0 when none
  CHAR8    InjectedLetter;    // its kind's letter, 0 when none
  BOOLEAN  InjectedJoin;      // it was the CreateEventEx into the ready-to-boot group
  UINT32   SetupWrites;       // its SetVariable calls on Setup
  CHAR8    CallLetters[DRIVER_WATCH_KEPT_CALLS + 1];  // the first calls' kinds, NUL-terminated
  UINT32   KindCalls[DRIVER_CALL_KINDS];              // its calls this boot by kind
  // What the run asks for this boot.
  UINT32  FaultAt;              // fail this call of the boot (1 is the first), 0 never
  CHAR8   FaultLetter;          // when not 0: FaultAt counts only the calls of this kind
  UINT32  CutAfter;             // end the machine right after this call returns, 0 never
  BOOLEAN FailReadyToBootJoin;  // fail its CreateEventEx into the ready-to-boot group
  // Print a line as each driver call begins and ends, and around every other
  // SetVariable: the runner reads where the machine was when it cut the power.
  BOOLEAN Trace;
};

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

/** Ends a call begun by BeginWatchedCall (the power cut happens here). **/
VOID EndWatchedCall(const VOID *ReturnAddress);

/** True when Address lies in the driver's loaded image. **/
BOOLEAN IsDriverAddress(const VOID *Address);
