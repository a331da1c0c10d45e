/*
 * Holds the signal state of mutexes, semaphores and events, and the calls that create and change
 * them by handle. The modifying calls resolve the handle to a shared object, then change its state
 * under the dispatcher lock; the wait code reads the same state through Signalled and consumes it
 * through Acquire. A change that can satisfy a wait calls WakeWaiters before the lock is released,
 * so a parked waiter does not miss it.
 */
#include "win32_sync.h"

namespace win32 {

namespace {

class MutexObject : public KernelObject {
 public:
  MutexObject() : KernelObject(ObjectType::Mutex) {}
  bool Waitable() const override { return true; }
  // Thread ids are never 0, so 0 marks a free mutex. The owner also sees it as signalled, which
  // lets it wait again without blocking on itself.
  bool Signalled(DWORD tid) const override { return owner_ == 0 || owner_ == tid; }
  void Acquire(DWORD tid) override {
    owner_ = tid;
    // Each satisfied wait adds a level: a thread that waits twice must release twice before owner_
    // returns to 0.
    ++recursion_;
  }
  // Caller holds the dispatcher lock.
  bool Release(DWORD tid) {
    if (owner_ != tid || recursion_ == 0) return false;
    if (--recursion_ == 0) {
      owner_ = 0;
      WakeWaiters();
    }
    return true;
  }

 private:
  DWORD owner_ = 0;
  unsigned recursion_ = 0;
};

class SemaphoreObject : public KernelObject {
 public:
  SemaphoreObject(LONG initial, LONG maximum)
      : KernelObject(ObjectType::Semaphore), count_(initial), maximum_(maximum) {}
  bool Waitable() const override { return true; }
  bool Signalled(DWORD) const override { return count_ > 0; }
  void Acquire(DWORD) override { --count_; }
  // Caller holds the dispatcher lock.
  DWORD Release(LONG n, LONG* previous) {
    if (n <= 0) return ERROR_INVALID_PARAMETER;
    // Written as a subtraction because count_ + n could overflow: with count_ and maximum_ both at
    // 2147483647, n = 1 gives 1 > 0 and is refused.
    if (n > maximum_ - count_) return ERROR_TOO_MANY_POSTS;
    // Stored before the addition, so the caller gets the old count; a refused release leaves it
    // untouched.
    if (previous) *previous = count_;
    count_ += n;
    WakeWaiters();
    return 0;
  }

 private:
  LONG count_;
  LONG maximum_;
};

// Common start of every creation: names are not supported, and a test may
// have armed a failure.
bool CreationAllowed(ObjectType type, const char* name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  // Comes after the name check, so a refused name does not use up an armed failure.
  if (DWORD injected = TakeInjectedFailure(type)) {
    SetLastError(injected);
    return false;
  }
  return true;
}

}  // namespace

void EventObject::Set() {
  std::lock_guard<std::mutex> lock(DispatcherLock());
  state_ = true;
  // All waiters wake, but with an auto-reset event the first to be satisfied clears state_ in
  // Acquire and the rest sleep again. With nobody waiting, state_ stays true for a later wait.
  WakeWaiters();
}

void EventObject::Reset() {
  std::lock_guard<std::mutex> lock(DispatcherLock());
  state_ = false;
}

bool EventObject::IsSet() const {
  std::lock_guard<std::mutex> lock(DispatcherLock());
  return state_;
}

std::shared_ptr<EventObject> ReferenceEvent(HANDLE event, ACCESS_MASK desired, DWORD* error) {
  return ReferenceAs<EventObject>(event, ObjectType::Event, desired, error);
}

HANDLE CreateEventA(void*, BOOL manual_reset, BOOL initial_state, const char* name) {
  if (!CreationAllowed(ObjectType::Event, name)) return nullptr;
  SetLastError(0);
  return InsertHandle(std::make_shared<EventObject>(manual_reset != FALSE, initial_state != FALSE),
                      ALL_ACCESS);
}

// Set and reset: both need the right to modify the event's state.
static BOOL ModifyEvent(HANDLE event, void (EventObject::*change)()) {
  DWORD error = 0;
  // The shared reference keeps the event alive through the change even if another thread closes
  // the handle meanwhile.
  auto object = ReferenceEvent(event, EVENT_MODIFY_STATE, &error);
  if (!object) {
    SetLastError(error);
    return FALSE;
  }
  (object.get()->*change)();
  return TRUE;
}

BOOL SetEvent(HANDLE event) {
  return ModifyEvent(event, &EventObject::Set);
}

BOOL ResetEvent(HANDLE event) {
  return ModifyEvent(event, &EventObject::Reset);
}

HANDLE CreateMutexA(void*, BOOL initial_owner, const char* name) {
  if (!CreationAllowed(ObjectType::Mutex, name)) return nullptr;
  auto object = std::make_shared<MutexObject>();
  // Done without the dispatcher lock, as no other thread can reach the object until it is
  // inserted.
  if (initial_owner) object->Acquire(GetCurrentThreadId());
  SetLastError(0);
  return InsertHandle(std::move(object), ALL_ACCESS);
}

BOOL ReleaseMutex(HANDLE mutex) {
  DWORD error = 0;
  // Desired access 0 asks for no right; what decides is ownership, tested in Release.
  auto object = ReferenceAs<MutexObject>(mutex, ObjectType::Mutex, 0, &error);
  if (!object) {
    SetLastError(error);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(DispatcherLock());
  if (!object->Release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateSemaphoreA(void*, LONG initial_count, LONG maximum_count, const char* name) {
  // Checked first, so bad counts do not consume an armed failure either.
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!CreationAllowed(ObjectType::Semaphore, name)) return nullptr;
  SetLastError(0);
  return InsertHandle(std::make_shared<SemaphoreObject>(initial_count, maximum_count), ALL_ACCESS);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
  DWORD error = 0;
  auto object = ReferenceAs<SemaphoreObject>(semaphore, ObjectType::Semaphore,
                                             SEMAPHORE_MODIFY_STATE, &error);
  if (!object) {
    SetLastError(error);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(DispatcherLock());
  if (DWORD e = object->Release(release_count, previous_count)) {
    SetLastError(e);
    return FALSE;
  }
  return TRUE;
}

}  // namespace win32
