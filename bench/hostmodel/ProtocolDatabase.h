// SPDX-License-Identifier: BSD-2-Clause-Patent
// Handles and protocol interfaces as the DXE core keeps them, with protocol
// notification: a registered event is signalled on every later installation
// of its protocol, once per installation.
#pragma once

#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "bench/hostmodel/EventDispatcher.h"

namespace HostModel {

class ProtocolDatabase {
 public:
  explicit ProtocolDatabase(EventDispatcher &Events) : mEvents(Events) {}

  /** Installs Interface for Protocol on *Handle, or on a new handle when *Handle is null. **/
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface);
  /** Registers Event for later installations of Protocol; *Registration gets the key. **/
  EFI_STATUS RegisterNotify(const EFI_GUID &Protocol, EFI_EVENT Event, VOID **Registration);
  /** Finds the first installed interface of Protocol, or the next one for Registration. **/
  EFI_STATUS Locate(const EFI_GUID &Protocol, VOID *Registration, VOID **Interface);
  /** Drops the registrations of a closed event. **/
  VOID  ForgetEvent(EFI_EVENT Event);
  UINTN NotifyCount() const { return mNotifies.size(); }
  /** Forgets every handle and registration, as the end of a boot does. **/
  VOID Reset();

 private:
  struct INSTALLED_INTERFACE {
    EFI_GUID Protocol;
    VOID    *Interface;
  };
  struct MODEL_HANDLE {
    std::vector<INSTALLED_INTERFACE> Interfaces;
  };
  struct PROTOCOL_NOTIFY {
    EFI_GUID           Protocol;
    EFI_EVENT          Event;
    std::deque<VOID *> Pending;  // interfaces installed since the last locate by this key
  };

  MODEL_HANDLE *FindHandle(EFI_HANDLE Handle);

  EventDispatcher                            &mEvents;
  std::list<std::unique_ptr<MODEL_HANDLE>>    mHandles;  // in installation order
  std::list<std::unique_ptr<PROTOCOL_NOTIFY>> mNotifies;
};

}  // namespace HostModel
