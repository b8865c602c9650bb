// SPDX-License-Identifier: BSD-2-Clause-Patent
// Events and task priority levels as the DXE core runs them: a signalled
// event's notify is queued at its own TPL and runs at once when the current
// TPL is lower, otherwise when the TPL falls below it, highest TPL first and
// in signal order within a TPL. Signalling a member of an event group queues
// every member of the group before any notify runs.
#pragma once

#include <array>
#include <deque>
#include <list>
#include <memory>

#include "platform/UefiBootServices.h"

namespace HostModel {

struct MODEL_EVENT {
  UINT32           Type;
  EFI_TPL          NotifyTpl;
  EFI_EVENT_NOTIFY Notify;
  VOID            *Context;
  bool             InGroup;
  EFI_GUID         Group;
  bool             Queued;
  bool             Dangling;  // its notify lies in an image that was unloaded
};

class EventDispatcher {
 public:
  EventDispatcher();

  /** Creates an event with UEFI's validation. Returns its status. **/
  EFI_STATUS Create(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                    const EFI_GUID *Group, EFI_EVENT *Event);
  /** Signals Event (every member when it is in a group), then dispatches. **/
  EFI_STATUS Signal(EFI_EVENT Event);
  /** Closes Event: it is taken off every queue and never runs again. **/
  EFI_STATUS Close(EFI_EVENT Event);
  /** Signals every member of Group, as a signal of any one member would. **/
  VOID SignalGroup(const EFI_GUID &Group);

  EFI_TPL CurrentTpl() const { return mCurrentTpl; }
  EFI_TPL Raise(EFI_TPL NewTpl);
  VOID    Restore(EFI_TPL OldTpl);

  bool IsLive(EFI_EVENT Event) const;
  /** Marks every live event whose notify lies in [Begin, End) as dangling. Returns how many. **/
  UINTN MarkDangling(const VOID *Begin, const VOID *End);
  UINTN LiveCount() const { return mEvents.size(); }
  /** Forgets every event, as the end of a boot does. **/
  VOID Reset();

 private:
  MODEL_EVENT *Find(EFI_EVENT Event) const;
  VOID         Queue(MODEL_EVENT *Event);
  VOID         Dequeue(MODEL_EVENT *Event);
  VOID         Dispatch();

  EFI_TPL mCurrentTpl = TPL_APPLICATION;
  // Newest first, as the DXE core keeps its signal list.
  std::list<std::unique_ptr<MODEL_EVENT>>                   mEvents;
  std::array<std::deque<MODEL_EVENT *>, TPL_HIGH_LEVEL + 1> mQueues;
};

}  // namespace HostModel
