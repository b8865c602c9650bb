// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Helpers for events: a callback on protocol installation, and the notify
  function of events that exist only to be signalled.
**/
#include "core/FeatureSyncDxe.h"

EFI_STATUS RegisterProtocolCallback(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY NotifyFunction,
                                    VOID *NotifyContext, EFI_EVENT *Event, VOID **Registration) {
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyFunction, NotifyContext, Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The event is not signalled here: an instance installed before now does
  // not run the callback.
  return gBS->RegisterProtocolNotify(Protocol, *Event, Registration);
}

VOID EFIAPI EmptyNotify(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  (void)Context;
}
