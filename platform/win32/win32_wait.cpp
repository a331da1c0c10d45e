/*
 * Blocks a thread until one or all of a set of kernel objects are signalled, the timeout passes or
 * the thread is terminated. Handles are first turned into shared references, then a loop under the
 * dispatcher lock checks the conditions and sleeps on the waiter's condition variable. Code that
 * changes a state does so under the same lock and notifies the parked waiters, after which the
 * loop decides afresh.
 */
#include "win32_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "win32_handle_threads.h"
#include "win32_wait_internal.h"

namespace win32 {

namespace detail {
// Set by the thread layer: the calling thread's termination flag and the slot
// where it publishes the waiter it is parked on (both under the dispatcher lock).
bool* CurrentTerminatedFlag();
Waiter** CurrentWaitSlot();
}  // namespace detail

namespace {

void Unpark(std::vector<std::shared_ptr<KernelObject>>& objects, Waiter* w) {
  // The waiter lives on the waiting thread's stack, so it must leave every list before the wait
  // returns, or a later wake would use a dangling pointer.
  for (auto& o : objects)
    o->waiters.erase(std::remove(o->waiters.begin(), o->waiters.end(), w), o->waiters.end());
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                             DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    DWORD error = 0;
    auto o = ReferenceWaitable(handles[i], &error);
    if (!o) {
      SetLastError(error);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(o));
  }

  const DWORD tid = GetCurrentThreadId();
  bool* terminated = detail::CurrentTerminatedFlag();
  Waiter** wait_slot = detail::CurrentWaitSlot();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  Waiter waiter;
  bool parked = false;

  std::unique_lock<std::mutex> lock(DispatcherLock());
  for (;;) {
    // Tested before the objects, so a terminated thread consumes no signal.
    if (terminated && *terminated) {
      if (parked) Unpark(objects, &waiter);
      if (wait_slot) *wait_slot = nullptr;
      SetLastError(ERROR_THREAD_WAS_TERMINATED);
      return WAIT_FAILED;
    }
    if (!wait_all) {
      for (DWORD i = 0; i < count; ++i) {
        // The lowest signalled index wins and only it is acquired: with 1 and 2 both signalled,
        // the result is WAIT_OBJECT_0 + 1 and object 2 is untouched.
        if (objects[i]->Signalled(tid)) {
          objects[i]->Acquire(tid);
          if (parked) Unpark(objects, &waiter);
          if (wait_slot) *wait_slot = nullptr;
          return WAIT_OBJECT_0 + i;
        }
      }
    } else if (std::all_of(objects.begin(), objects.end(),
                           [&](auto& o) { return o->Signalled(tid); })) {
      // Nothing is acquired until all are signalled, so a wait-all does not hold some objects
      // while it waits for the rest.
      for (auto& o : objects) o->Acquire(tid);
      if (parked) Unpark(objects, &waiter);
      if (wait_slot) *wait_slot = nullptr;
      return WAIT_OBJECT_0;
    }
    // Follows the signal checks, so a timeout of 0 polls and still takes a signalled object.
    bool timed_out = milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline;
    if (timed_out) {
      if (parked) Unpark(objects, &waiter);
      if (wait_slot) *wait_slot = nullptr;
      return WAIT_TIMEOUT;
    }
    if (!parked) {
      for (auto& o : objects) o->waiters.push_back(&waiter);
      if (wait_slot) *wait_slot = &waiter;
      parked = true;
    }
    // Sleeping releases the lock atomically, so a change made after the checks above still finds
    // this waiter parked; a spurious wake only repeats the loop.
    if (milliseconds == INFINITE)
      waiter.cv.wait(lock);
    else
      waiter.cv.wait_until(lock, deadline);
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace win32
