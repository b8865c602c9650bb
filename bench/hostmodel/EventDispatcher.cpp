// SPDX-License-Identifier: BSD-2-Clause-Patent
// Event creation, signalling and TPL-ordered dispatch.
#include "bench/hostmodel/EventDispatcher.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace HostModel {

EventDispatcher::EventDispatcher() = default;

EFI_STATUS EventDispatcher::Create(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                   VOID *Context, const EFI_GUID *Group, EFI_EVENT *Event) {
  if (Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 NotifyTypes = EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
  if ((Type & NotifyTypes) == NotifyTypes) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Type & NotifyTypes) != 0) {
    // The DXE core accepts any notify TPL strictly between application and high level.
    if (Notify == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (Group != nullptr && (Type & EVT_NOTIFY_SIGNAL) == 0) {
    // Only signal events can belong to a group.
    return EFI_INVALID_PARAMETER;
  }
  auto Created = std::make_unique<MODEL_EVENT>(
      MODEL_EVENT{Type, NotifyTpl, Notify, Context, Group != nullptr,
                  Group != nullptr ? *Group : EFI_GUID{}, false, false});
  *Event = Created.get();
  mEvents.push_front(std::move(Created));
  return EFI_SUCCESS;
}

MODEL_EVENT *EventDispatcher::Find(EFI_EVENT Event) const {
  for (const auto &Candidate : mEvents) {
    if (Candidate.get() == Event) {
      return Candidate.get();
    }
  }
  return nullptr;
}

bool EventDispatcher::IsLive(EFI_EVENT Event) const {
  return Find(Event) != nullptr;
}

VOID EventDispatcher::Queue(MODEL_EVENT *Event) {
  if ((Event->Type & EVT_NOTIFY_SIGNAL) == 0) {
    return;
  }
  // Re-signalling a queued event moves it to the back, as the DXE core does.
  Dequeue(Event);
  mQueues[Event->NotifyTpl].push_back(Event);
  Event->Queued = true;
}

VOID EventDispatcher::Dequeue(MODEL_EVENT *Event) {
  if (!Event->Queued) {
    return;
  }
  auto &Queue = mQueues[Event->NotifyTpl];
  Queue.erase(std::remove(Queue.begin(), Queue.end(), Event), Queue.end());
  Event->Queued = false;
}

EFI_STATUS EventDispatcher::Signal(EFI_EVENT Event) {
  MODEL_EVENT *Target = Find(Event);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Target->Queued) {
    return EFI_SUCCESS;  // already pending: a second signal adds nothing
  }
  if (Target->InGroup) {
    SignalGroup(Target->Group);
    return EFI_SUCCESS;
  }
  const EFI_TPL Old = Raise(TPL_HIGH_LEVEL);
  Queue(Target);
  Restore(Old);
  return EFI_SUCCESS;
}

VOID EventDispatcher::SignalGroup(const EFI_GUID &Group) {
  const EFI_TPL Old = Raise(TPL_HIGH_LEVEL);
  for (const auto &Member : mEvents) {
    if (Member->InGroup && CompareGuid(Member->Group, Group)) {
      Queue(Member.get());
    }
  }
  Restore(Old);
}

EFI_STATUS EventDispatcher::Close(EFI_EVENT Event) {
  MODEL_EVENT *Target = Find(Event);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Dequeue(Target);
  mEvents.remove_if([Target](const auto &Candidate) { return Candidate.get() == Target; });
  return EFI_SUCCESS;
}

EFI_TPL EventDispatcher::Raise(EFI_TPL NewTpl) {
  if (NewTpl < mCurrentTpl) {
    std::fprintf(stderr, "host model: RaiseTPL to %llu below the current TPL %llu\n",
                 static_cast<unsigned long long>(NewTpl),
                 static_cast<unsigned long long>(mCurrentTpl));
    std::abort();
  }
  const EFI_TPL Old = mCurrentTpl;
  mCurrentTpl       = NewTpl;
  return Old;
}

VOID EventDispatcher::Restore(EFI_TPL OldTpl) {
  if (OldTpl > mCurrentTpl) {
    std::fprintf(stderr, "host model: RestoreTPL to %llu above the current TPL %llu\n",
                 static_cast<unsigned long long>(OldTpl),
                 static_cast<unsigned long long>(mCurrentTpl));
    std::abort();
  }
  mCurrentTpl = OldTpl;
  Dispatch();
}

VOID EventDispatcher::Dispatch() {
  for (;;) {
    EFI_TPL Highest = TPL_HIGH_LEVEL;
    while (Highest > mCurrentTpl && mQueues[Highest].empty()) {
      Highest--;
    }
    if (Highest <= mCurrentTpl) {
      return;
    }
    MODEL_EVENT *Next = mQueues[Highest].front();
    mQueues[Highest].pop_front();
    Next->Queued = false;
    if (Next->Dangling) {
      std::fprintf(stderr,
                   "host model: a notify of an unloaded image was signalled; real firmware "
                   "would jump into freed memory here\n");
      std::abort();
    }
    const EFI_TPL Old = mCurrentTpl;
    mCurrentTpl       = Highest;
    Next->Notify(Next, Next->Context);
    mCurrentTpl = Old;
  }
}

UINTN EventDispatcher::MarkDangling(const VOID *Begin, const VOID *End) {
  UINTN Count = 0;
  for (const auto &Event : mEvents) {
    const auto Notify = reinterpret_cast<const char *>(Event->Notify);
    if (Notify >= static_cast<const char *>(Begin) && Notify < static_cast<const char *>(End)) {
      Event->Dangling = true;
      Count++;
    }
  }
  return Count;
}

VOID EventDispatcher::Reset() {
  for (auto &Queue : mQueues) {
    Queue.clear();
  }
  mEvents.clear();
  mCurrentTpl = TPL_APPLICATION;
}

}  // namespace HostModel
