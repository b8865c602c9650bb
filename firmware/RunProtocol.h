/** @file
  What the platform stand-in saw during one boot, published for the run's
  report application, and the run's own variables.
**/
#pragma once

#include "firmware/DriverWatch.h"

inline constexpr EFI_GUID gFeatureSyncRunProtocolGuid = {
    0x3D1E5C7A, 0x8B42, 0x4F0E, {0x9A, 0x61, 0x2C, 0x77, 0xE0, 0x4B, 0x19, 0xD3}};

// Vendor GUID of the run's boot counter, "FeatureSyncRunBoot" (UINT32, NV|BS),
// which the report application advances before each reset.
inline constexpr EFI_GUID gFeatureSyncRunVariableGuid = {
    0x3D1E5C7A, 0x8B42, 0x4F0E, {0x9A, 0x61, 0x2C, 0x77, 0xE0, 0x4B, 0x19, 0xD4}};
inline constexpr CHAR16 RUN_BOOT_VARIABLE_NAME[] = u"FeatureSyncRunBoot";

constexpr UINT32 RUN_PLAN_MAX = 16;

typedef VOID(EFIAPI *FEATURESYNC_RUN_STOP_WATCH)();
typedef VOID(EFIAPI *FEATURESYNC_RUN_CHECK_RESIDENCY)();

struct FEATURESYNC_RUN_PROTOCOL {
  UINT32       Boot;  // 1 for the first boot of a fresh machine
  CHAR8        Plan[RUN_PLAN_MAX + 1];
  CHAR8        Readiness;  // this boot's plan letter: '1', '0', '-' or 'x'
  DRIVER_WATCH Driver;
  INT32        StateAtStart;  // the state variable before start-up, -1 when absent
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
  UINT64       ShadowEntryPoint;
  INT32        CapabilityBefore;  // -1 when the signature structure was not found
  INT32        StateBitBefore;
  UINT32       TableDigestBefore;  // TableDigest of the published table before ready-to-boot
  FEATURESYNC_RUN_STOP_WATCH      StopWatch;       // puts the firmware's services back
  FEATURESYNC_RUN_CHECK_RESIDENCY CheckResidency;  // notes whether the driver is still loaded
};
