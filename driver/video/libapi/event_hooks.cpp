// Host callbacks on their own threads, woken by the dispatch thread.
#include <cstdio>
#include <new>

#include "device_state.h"
#include "win32_wait.h"

namespace pyrrhite {

// The thread runs the callback each time its wait reports the hook's event, and ends when the
// callback returns 0, the stop event is reported or the wait fails. EventHookCreate starts it on a
// filled record; EventHookDestroy stops it before closing what it waits on.
DWORD EventHookThread(void* parameter) {
  // Copies, so that a thread terminated inside a slow callback never touches
  // the record after its release freed it: its next wait simply fails.
  const EventHook hook = *static_cast<EventHook*>(parameter);
  // When both are signalled the wait reports the lower index, so a pending event still gets its
  // callback before the stop is seen.
  HANDLE list[2] = {hook.event, hook.stop_event};
  for (;;) {
    DWORD r = win32::WaitForMultipleObjects(2, list, win32::FALSE, win32::INFINITE);
    if (r == win32::WAIT_OBJECT_0) {
      // Only the thread ends: the record stays in its slot, so registering again still gives
      // kAlready.
      if (hook.callback(hook.user) == 0) return 0;
    } else if (r == win32::WAIT_OBJECT_0 + 1) {
      return 0;
    } else {
      return r;
    }
  }
}

// Also undoes a record that EventHookCreate left half built, where no thread may be running. A
// slot that points to the record is not cleared here; that is left to the caller.
void EventHookDestroy(EventHook* hook) {
  if (!hook) return;
  if (hook->thread) {
    ThreadStop(hook->thread, hook->stop_event);
    CloseIfOpen(&hook->thread);
  }
  CloseIfOpen(&hook->event);
  CloseIfOpen(&hook->stop_event);
  delete hook;
}

// Each step runs only if the one before it succeeded, and the first error is the one returned.
DWORD EventHookCreate(std::atomic<EventHook*>* slot, KESTREL_EventCallback callback, void* user) {
  EventHook* hook =
      TakeAllocationFailure(Allocation::HookRecord) ? nullptr : new (std::nothrow) EventHook;
  if (!hook) return kNoMemory;
  DWORD result = EventCreate(&hook->event);
  if (result == kOk) result = EventCreate(&hook->stop_event);
  // Set before the thread starts: it copies the record on entry, so a later change would not reach
  // it.
  hook->callback = callback;
  hook->user = user;
  if (result == kOk) result = ThreadStart(&hook->thread, EventHookThread, hook);
  if (result != kOk) {
    EventHookDestroy(hook);
    return result;
  }
  // Stored last, so a reader of the slot finds null or a complete hook, and a failed attempt
  // leaves the slot free for another try.
  slot->store(hook);
  return kOk;
}

namespace {

KESTREL_STATUS RegisterHook(const char* name, KESTREL_HANDLE device, HookSlot slot,
                            KESTREL_EventCallback callback, void* user) {
  DeviceState* s = device ? DeviceGetState(device) : nullptr;
  // A null callback would be called from the hook's thread: refused.
  if (!s || !callback) return kInvalid;
  // Held from the check to the store: two threads registering the same slot cannot both find it
  // empty, and the later one gets kAlready.
  std::lock_guard<std::mutex> lock(s->hook_mutex);
  if (s->hooks[slot].load()) return kAlready;
  DWORD result = EventHookCreate(&s->hooks[slot], callback, user);
  if (result != kOk) {
    std::printf("%s: Failed creating an event.\nError: 0x%lx\n", name,
                static_cast<unsigned long>(result));
    std::fflush(stdout);
  }
  return result;
}

}  // namespace

}  // namespace pyrrhite

using namespace pyrrhite;

extern "C" {

KESTREL_API KESTREL_STATUS KESTREL_GenlockStateEvent(KESTREL_HANDLE device,
                                                     KESTREL_EventCallback callback, void* user) {
  return RegisterHook("KESTREL_GenlockStateEvent", device, kHookGenlockState, callback, user);
}

KESTREL_API KESTREL_STATUS KESTREL_ReferenceSourceEvent(KESTREL_HANDLE device,
                                                        KESTREL_EventCallback callback,
                                                        void* user) {
  return RegisterHook("KESTREL_ReferenceSourceEvent", device, kHookReferenceSource, callback, user);
}

KESTREL_API KESTREL_STATUS KESTREL_VidmodeChangeEvent(KESTREL_HANDLE device,
                                                      KESTREL_EventCallback callback, void* user) {
  return RegisterHook("KESTREL_VidmodeChangeEvent", device, kHookVidmodeChange, callback, user);
}

KESTREL_API KESTREL_STATUS KESTREL_VerticalEvent(KESTREL_HANDLE device,
                                                 KESTREL_EventCallback callback, void* user) {
  return RegisterHook("KESTREL_VerticalEvent", device, kHookVertical, callback, user);
}

KESTREL_API KESTREL_STATUS KESTREL_FieldEvent(KESTREL_HANDLE device, KESTREL_EventCallback callback,
                                              void* user) {
  return RegisterHook("KESTREL_FieldEvent", device, kHookField, callback, user);
}

}  // extern "C"
