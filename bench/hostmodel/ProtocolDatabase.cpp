// SPDX-License-Identifier: BSD-2-Clause-Patent
// Protocol installation, location and installation notifies.
#include "bench/hostmodel/ProtocolDatabase.h"

namespace HostModel {

// Compares addresses without dereferencing Handle, so a value that is no handle of this database
// gives null.
ProtocolDatabase::MODEL_HANDLE *ProtocolDatabase::FindHandle(EFI_HANDLE Handle) {
  for (const auto &Candidate : mHandles) {
    if (Candidate.get() == Handle) {
      return Candidate.get();
    }
  }
  return nullptr;
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE *Handle, const EFI_GUID &Protocol,
                                     VOID *Interface) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  MODEL_HANDLE *Target = nullptr;
  if (*Handle == nullptr) {
    // The handle given out is the MODEL_HANDLE's own address, and the unique_ptr keeps it fixed as
    // the list grows.
    mHandles.push_back(std::make_unique<MODEL_HANDLE>());
    Target = mHandles.back().get();
  } else {
    Target = FindHandle(*Handle);
    if (Target == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (const auto &Installed : Target->Interfaces) {
      if (CompareGuid(Installed.Protocol, Protocol)) {
        return EFI_INVALID_PARAMETER;  // a handle carries a protocol once
      }
    }
  }
  // The database lock holds the TPL at TPL_NOTIFY; callback notifies run as it is released.
  const EFI_TPL Old = mEvents.Raise(TPL_NOTIFY);
  // Stored before any event is signalled, so a notify that calls Locate already finds the new
  // interface.
  Target->Interfaces.push_back({Protocol, Interface});
  *Handle = Target;
  for (const auto &Notify : mNotifies) {
    // Each matching registration has its own queue, so one taking the interface does not take it
    // from another.
    if (CompareGuid(Notify->Protocol, Protocol)) {
      Notify->Pending.push_back(Interface);
      (void)mEvents.Signal(Notify->Event);
    }
  }
  mEvents.Restore(Old);
  return EFI_SUCCESS;
}

// Interfaces installed earlier are not queued: Pending starts empty, and they are found only by a
// Locate without a key.
EFI_STATUS ProtocolDatabase::RegisterNotify(const EFI_GUID &Protocol, EFI_EVENT Event,
                                            VOID **Registration) {
  if (Event == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The key is the record's address, good until ForgetEvent or Reset drops the record.
  mNotifies.push_back(std::make_unique<PROTOCOL_NOTIFY>(PROTOCOL_NOTIFY{Protocol, Event, {}}));
  *Registration = mNotifies.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Locate(const EFI_GUID &Protocol, VOID *Registration,
                                    VOID **Interface) {
  if (Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  // With a key, each call consumes one queued interface and Protocol is not looked at. After
  // installs of A and B, the calls return A, then B, then EFI_NOT_FOUND.
  if (Registration != nullptr) {
    for (const auto &Notify : mNotifies) {
      if (Notify.get() == Registration && !Notify->Pending.empty()) {
        *Interface = Notify->Pending.front();
        Notify->Pending.pop_front();
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  // Without a key nothing is consumed, so repeated calls give the same interface while the
  // database is unchanged.
  for (const auto &Handle : mHandles) {
    for (const auto &Installed : Handle->Interfaces) {
      if (CompareGuid(Installed.Protocol, Protocol)) {
        *Interface = Installed.Interface;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

// Without this, a later Install would signal an event that is closed. All registrations of the
// event go, and their keys with them.
VOID ProtocolDatabase::ForgetEvent(EFI_EVENT Event) {
  mNotifies.remove_if([Event](const auto &Notify) { return Notify->Event == Event; });
}

VOID ProtocolDatabase::Reset() {
  // Frees the records behind the handles and keys given out, so none may be used as a pointer
  // afterwards.
  mHandles.clear();
  mNotifies.clear();
}

}  // namespace HostModel
