/*
 * Maps handle values to shared kernel objects and checks kind and access when one is referenced.
 * Handle operations go through the current backend, either the installed one or the local table,
 * and failures are reported through a per-thread last error. A successful lookup yields a shared
 * reference, so an object outlives the closing of its handle while a caller still uses it. The
 * local table, the injected failures and the objects' signal states each have their own lock.
 */
#include "win32_handles.h"

#include <array>
#include <unordered_map>

#include "win32_wait_internal.h"

namespace win32 {

namespace {
thread_local DWORD t_last_error = 0;

// The layer's own table: handle values step by 4 from 4 and are never
// reused, so a stale handle is refused instead of naming a newer object.
class LocalHandleBackend : public HandleBackend {
 public:
  HANDLE Insert(std::shared_ptr<KernelObject> object, ACCESS_MASK granted, DWORD*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Incremented before use, so the first handle is 4 and null is not handed out.
    next_ += 4;
    entries_.emplace(next_, Entry{std::move(object), granted});
    return reinterpret_cast<HANDLE>(next_);
  }

  bool Lookup(HANDLE handle, std::shared_ptr<KernelObject>* object, ACCESS_MASK* granted) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == entries_.end()) return false;
    *object = it->second.object;
    *granted = it->second.granted;
    return true;
  }

  bool Close(HANDLE handle, DWORD* error) override {
    // Locals are destroyed in reverse order, so declaring this before the lock lets the reference
    // drop after mutex_ is free. A destructor that closed handles would otherwise lock mutex_
    // again on the same thread.
    std::shared_ptr<KernelObject> object;  // released outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == entries_.end()) {
      *error = ERROR_INVALID_HANDLE;
      return false;
    }
    object = std::move(it->second.object);
    entries_.erase(it);
    return true;
  }

  std::size_t Count(const ObjectType* type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!type) return entries_.size();
    std::size_t n = 0;
    for (auto& [value, entry] : entries_)
      if (entry.object->Type() == *type) ++n;
    return n;
  }

 private:
  struct Entry {
    std::shared_ptr<KernelObject> object;
    ACCESS_MASK granted;
  };
  std::mutex mutex_;
  std::uintptr_t next_ = 0;
  std::unordered_map<std::uintptr_t, Entry> entries_;
};

// Never destroyed: threads still running at exit may close handles.
LocalHandleBackend& Local() {
  static LocalHandleBackend* local = new LocalHandleBackend;
  return *local;
}

std::atomic<HandleBackend*> g_backend{nullptr};

struct InjectedFailure {
  unsigned countdown = 0;
  DWORD error = 0;
};
std::mutex& g_failure_mutex = *new std::mutex;  // never destroyed, as the table
// Indexed by the numeric value of ObjectType, so a new enumerator needs a larger array.
std::array<InjectedFailure, 5> g_failures{};

}  // namespace

DWORD GetLastError() {
  return t_last_error;
}
void SetLastError(DWORD error) {
  t_last_error = error;
}

std::mutex& DispatcherLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Wakes all rather than one: each waiter rechecks its own condition under the dispatcher lock, and
// those that find it unmet sleep again.
void KernelObject::WakeWaiters() {
  for (Waiter* w : waiters) w->cv.notify_one();
}

void InstallHandleBackend(HandleBackend* backend) {
  g_backend.store(backend);
}

HandleBackend& CurrentHandleBackend() {
  HandleBackend* b = g_backend.load();
  return b ? *b : Local();
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object, ACCESS_MASK granted) {
  // Default for a backend that returns null without setting an error.
  DWORD error = ERROR_NOT_ENOUGH_MEMORY;
  HANDLE h = CurrentHandleBackend().Insert(std::move(object), granted, &error);
  SetLastError(h ? 0 : error);
  return h;
}

// The object a handle names, when it is of the kind `fits` accepts and the
// handle grants the access wanted; null with the error otherwise.
template <class Fits>
static std::shared_ptr<KernelObject> Reference(HANDLE handle, Fits fits, ACCESS_MASK desired,
                                               DWORD* error) {
  std::shared_ptr<KernelObject> object;
  ACCESS_MASK granted = 0;
  if (!CurrentHandleBackend().Lookup(handle, &object, &granted) || !fits(*object)) {
    if (error) *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  // Every desired bit must be granted: wanting 0x3 with only 0x1 granted leaves 0x1 and is
  // refused, while a desired mask of 0 passes for any handle.
  if ((granted & desired) != desired) {
    if (error) *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return object;
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle, ObjectType type, ACCESS_MASK desired,
                                              DWORD* error) {
  return Reference(
      handle, [type](const KernelObject& o) { return o.Type() == type; }, desired, error);
}

std::shared_ptr<KernelObject> ReferenceWaitable(HANDLE handle, DWORD* error) {
  return Reference(
      handle, [](const KernelObject& o) { return o.Waitable(); }, SYNCHRONIZE, error);
}

BOOL CloseHandle(HANDLE handle) {
  DWORD error = ERROR_INVALID_HANDLE;
  if (!CurrentHandleBackend().Close(handle, &error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

std::size_t OpenHandleCount() {
  return CurrentHandleBackend().Count(nullptr);
}
std::size_t OpenHandleCount(ObjectType type) {
  return CurrentHandleBackend().Count(&type);
}

void InjectCreateFailure(ObjectType type, unsigned nth, DWORD error) {
  std::lock_guard<std::mutex> lock(g_failure_mutex);
  g_failures[static_cast<std::size_t>(type)] = {nth, error};
}

DWORD TakeInjectedFailure(ObjectType type) {
  std::lock_guard<std::mutex> lock(g_failure_mutex);
  auto& f = g_failures[static_cast<std::size_t>(type)];
  // The zero test comes first so that a disarmed counter does not wrap around. Armed with nth = 3,
  // two calls take it to 2 and 1 and return 0, the third reaches 0 and returns the error, and
  // later calls find it disarmed.
  if (f.countdown == 0 || --f.countdown != 0) return 0;
  return f.error;
}

}  // namespace win32
