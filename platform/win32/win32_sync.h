// Events, recursive mutexes and counting semaphores named by handles.
// Objects are unnamed: a name is refused with ERROR_NOT_SUPPORTED.
#pragma once

#include "win32_handles.h"

namespace win32 {

HANDLE CreateEventA(void* security, BOOL manual_reset, BOOL initial_state, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateMutexA(void* security, BOOL initial_owner, const char* name);
BOOL ReleaseMutex(HANDLE mutex);

// A release of 0 (or less) fails with ERROR_INVALID_PARAMETER, one past the
// maximum with ERROR_TOO_MANY_POSTS; neither changes the count.
HANDLE CreateSemaphoreA(void* security, LONG initial_count, LONG maximum_count, const char* name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);

// The event object itself, so that another layer holding a reference taken
// by handle can set it after the handle is closed.
class EventObject : public KernelObject {
 public:
  EventObject(bool manual_reset, bool initial)
      : KernelObject(ObjectType::Event), manual_(manual_reset), state_(initial) {}
  bool Waitable() const override { return true; }
  bool Signalled(DWORD) const override { return state_; }
  void Acquire(DWORD) override {
    if (!manual_) state_ = false;
  }
  void Set();
  void Reset();
  bool IsSet() const;

 private:
  bool manual_;
  bool state_;  // guarded by the dispatcher lock
};

// Reference to the event a handle names, checked for type and access.
std::shared_ptr<EventObject> ReferenceEvent(HANDLE event, ACCESS_MASK desired, DWORD* error);

}  // namespace win32
