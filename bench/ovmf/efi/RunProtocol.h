// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  What the platform stand-in saw during one boot, published for the run's
  report application, and the run's own variables.
**/
#pragma once

#include "bench/tables/CallItems.h"
#include "bench/tables/DriverCalls.h"
#include "bench/tables/RunPlan.h"
#include "platform/UefiBaseTypes.h"

inline constexpr EFI_GUID gFeatureSyncRunProtocolGuid = {
    0x3D1E5C7A, 0x8B42, 0x4F0E, {0x9A, 0x61, 0x2C, 0x77, 0xE0, 0x4B, 0x19, 0xD3}};

// Vendor GUID of the run's boot counter, "FeatureSyncRunBoot" (UINT32, NV|BS),
// which the report application advances before each reset.
inline constexpr EFI_GUID gFeatureSyncRunVariableGuid = {
    0x3D1E5C7A, 0x8B42, 0x4F0E, {0x9A, 0x61, 0x2C, 0x77, 0xE0, 0x4B, 0x19, 0xD4}};
inline constexpr CHAR16 RUN_BOOT_VARIABLE_NAME[] = u"FeatureSyncRunBoot";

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
  UINT32   Injected;          // the first call that was failed, 0 when none
  CHAR8    InjectedLetter;    // its kind's letter, 0 when none
  BOOLEAN  InjectedJoin;      // it was the CreateEventEx into the ready-to-boot group
  // Every failed call's letter, in order, NUL-terminated: the fault items'
  // and the failing join.
  CHAR8  FailedLetters[CALL_LIST_MAX + 2];
  UINT32 SetupWrites;                               // its SetVariable calls on Setup
  CHAR8  CallLetters[DRIVER_WATCH_KEPT_CALLS + 1];  // the first calls' kinds, NUL-terminated
  UINT32 KindCalls[DRIVER_CALL_KINDS];              // its calls this boot by kind
  // What the run asks for this boot: the calls its fault items fail and the
  // call its cut ends the machine after (bench/tables/CallItems.h), and the items
  // it could not apply.
  BOOT_RUN_ITEMS Items;
  BOOLEAN        FailReadyToBootJoin;  // fail its CreateEventEx into the ready-to-boot group
  // Runs inside the driver's first SetVariable of the state variable, before
  // the firmware's own service does: the platform's record may change there.
  VOID(EFIAPI *DuringStateWrite)();
  // Print a line as each driver call begins and ends, and around every other
  // SetVariable: the runner reads where the machine was when it cut the power.
  BOOLEAN Trace;
};

typedef VOID(EFIAPI *FEATURESYNC_RUN_STOP_WATCH)();
typedef VOID(EFIAPI *FEATURESYNC_RUN_CHECK_RESIDENCY)();

struct FEATURESYNC_RUN_PROTOCOL {
  UINT32       Boot;  // 1 for the first boot of a fresh machine
  RUN_PLAN     Plan;
  PLANNED_BOOT Planned;  // this boot's letter, inputs and stage (bench/tables/RunPlan.def)
  DRIVER_WATCH Driver;
  BOOLEAN      StartupWroteSetup;
  BOOLEAN      Recorded;           // FEATURE_STATE_RECORDED_GROUP was signalled
  INT32        StateSeenByMember;  // what the group member read, -1 when absent
  UINT32       ReadyToBootSignals;
  UINT32       Unlocks;
  UINT32       Locks;
  UINT32       UnlocksHeld;  // UnLocks after which the chipset really had the region writable
  UINT32       LocksHeld;    // Locks after which it really had it read-only
  BOOLEAN      RangesOk;     // every UnLock and Lock covered E0000h-FFFFFh exactly
  INT32        RegionBeforeReadyToBoot;  // PAM_REGION_STATE of E0000h-FFFFFh, -1 when not seen
  EFI_STATUS   ShadowStatus;  // keeping the table in shadow RAM, the locked-write check included
  INT32        CapabilityBefore;  // -1 when the signature structure was not found
  INT32        StateBitBefore;
  UINT32       TableDigestBefore;  // ReadTableDigest of the published table before ready-to-boot
  INT32        Capability3Before;  // the 3.x table's, -1 when it has no signature structure or is none
  INT32        StateBit3Before;
  UINT32       Table3DigestBefore;  // ReadTable3Digest before ready-to-boot
  FEATURESYNC_RUN_STOP_WATCH      StopWatch;       // puts the firmware's services back
  FEATURESYNC_RUN_CHECK_RESIDENCY CheckResidency;  // notes whether the driver is still loaded
};
