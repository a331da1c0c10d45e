/*
 * Runs each created thread as a detached std::thread whose state lives in an object shared by the
 * handle table and the running closure. CreateThread makes the object and its handle first, then
 * starts the thread and waits for its id; the thread ends by recording its exit code.
 * TerminateThread records one early and wakes the thread if it is parked in a wait, which then
 * sees the flag through the detail accessors. Once the thread runs, its state is read and changed
 * under the dispatcher lock.
 */
#include "win32_handle_threads.h"

#include <future>
#include <system_error>
#include <thread>

#include "tl_message_queue.h"
#include "win32_wait_internal.h"

namespace win32 {

namespace {

class ThreadObject : public KernelObject {
 public:
  ThreadObject() : KernelObject(ObjectType::Thread) {}
  bool Waitable() const override { return true; }
  bool Signalled(DWORD) const override { return done; }

  // All guarded by the dispatcher lock.
  bool done = false;
  bool terminated = false;
  DWORD exit_code = STILL_ACTIVE;
  Waiter* waiting = nullptr;

  // Caller holds the dispatcher lock.
  void Finish(DWORD code) {
    // The first finish wins: after TerminateThread(h, 7), a routine that later returns 0 leaves
    // exit_code at 7.
    if (done) return;
    done = true;
    exit_code = code;
    WakeWaiters();
  }
};

// Null on threads not made by CreateThread. The closure's reference keeps the object alive while
// this is set.
thread_local ThreadObject* t_self = nullptr;

}  // namespace

namespace detail {
bool* CurrentTerminatedFlag() {
  return t_self ? &t_self->terminated : nullptr;
}
Waiter** CurrentWaitSlot() {
  return t_self ? &t_self->waiting : nullptr;
}
}  // namespace detail

// The same ids as the plug-in's threads and message queues.
DWORD GetCurrentThreadId() {
  return CurrentThreadId();
}

bool CurrentThreadTerminated() {
  if (!t_self) return false;
  std::lock_guard<std::mutex> lock(DispatcherLock());
  return t_self->terminated;
}

HANDLE CreateThread(void*, std::size_t, LPTHREAD_START_ROUTINE routine, void* parameter,
                    DWORD flags, DWORD* thread_id) {
  if (!routine || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (DWORD injected = TakeInjectedFailure(ObjectType::Thread)) {
    SetLastError(injected);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  // Inserted before the thread exists, so a failed insertion leaves no running thread to undo.
  HANDLE handle = InsertHandle(object, ALL_ACCESS);
  if (!handle) return nullptr;
  // Captured here because it belongs to the creating thread; the new thread enters it before its
  // routine runs.
  const std::uintptr_t context = CurrentHandleBackend().CaptureThreadContext();
  // Shared, so the promise outlives this frame if the thread is slow to let go.
  auto started = std::make_shared<std::promise<DWORD>>();
  auto id_future = started->get_future();
  try {
    std::thread([object, routine, parameter, started, context] {
      CurrentHandleBackend().EnterThreadContext(context);
      t_self = object.get();
      started->set_value(GetCurrentThreadId());
      DWORD code = routine(parameter);
      std::lock_guard<std::mutex> lock(DispatcherLock());
      object->Finish(code);
      t_self = nullptr;
    }).detach();
  } catch (const std::system_error&) {
    // Closed before SetLastError, since a failing CloseHandle would overwrite the error.
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Blocks until the new thread has published its id, by which time its context and t_self are
  // set.
  const DWORD id = id_future.get();
  if (thread_id) *thread_id = id;
  SetLastError(0);
  return handle;
}

BOOL TerminateThread(HANDLE thread, DWORD exit_code) {
  DWORD error = 0;
  auto object = ReferenceAs<ThreadObject>(thread, ObjectType::Thread, THREAD_TERMINATE, &error);
  if (!object) {
    SetLastError(error);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(DispatcherLock());
  if (!object->done) {
    object->terminated = true;
    object->Finish(exit_code);
    // Finish wakes those waiting for this thread; this wakes the thread itself, which could
    // otherwise sleep on in an INFINITE wait without seeing the flag.
    if (object->waiting) object->waiting->cv.notify_one();
  }
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code) {
  DWORD error = 0;
  auto object =
      ReferenceAs<ThreadObject>(thread, ObjectType::Thread, THREAD_QUERY_INFORMATION, &error);
  if (!object || !exit_code) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : error);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(DispatcherLock());
  *exit_code = object->exit_code;
  return TRUE;
}

}  // namespace win32
