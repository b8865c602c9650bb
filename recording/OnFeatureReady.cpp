// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Records the feature state in the state variable when the platform installs
  FEATURE_READY_PROTOCOL, and tells the platform that it has done so.
**/
#include "recording/OnFeatureReady.h"

#include "core/FeatureSyncDxe.h"
#include "platform/FeatureProtocols.h"

/** Signals FEATURE_STATE_RECORDED_GROUP through a short-lived member event. **/
static VOID SignalFeatureStateRecorded() {
  EFI_EVENT Event = nullptr;
  // Each member's notify is queued at the member's own TPL, whatever this
  // event's TPL: members above TPL_CALLBACK run inside SignalEvent, members
  // at TPL_CALLBACK only once this callback returns, because it runs at
  // TPL_CALLBACK itself.
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, EmptyNotify, nullptr,
                                   &gFeatureStateRecordedGroupGuid, &Event))) {
    return;  // no event: nothing to signal or close
  }
  (void)gBS->SignalEvent(Event);
  (void)gBS->CloseEvent(Event);
}

VOID EFIAPI OnFeatureReady(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  (void)Context;

  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gFeatureStateProtocolGuid, nullptr, &Interface))) {
    return;
  }
  // The record belongs to the platform, whose code runs inside the variable
  // services and in notifies above TPL_CALLBACK: each read goes to memory.
  const volatile FEATURE_STATE_PROTOCOL *Record =
      static_cast<const volatile FEATURE_STATE_PROTOCOL *>(Interface);
  const UINT8 State = Record->FeatureState != 0 ? 1 : 0;

  if (EFI_ERROR(WriteFeatureState(State))) {
    return;
  }

  SETUP_RECORD Setup;
  if (EFI_ERROR(ReadSetupRecord(&Setup, SETUP_STATE_OPTION_OFFSET))) {
    return;
  }
  // The option follows the state as it is now, which may have changed since
  // it was recorded.
  if (Record->FeatureState == 0 && Setup.Data[SETUP_STATE_OPTION_OFFSET] != 0) {
    Setup.Data[SETUP_STATE_OPTION_OFFSET] = 0;
    // A failed write still lets the platform know the state was recorded.
    (void)WriteSetupRecord(&Setup);
  }

  SignalFeatureStateRecorded();
}
