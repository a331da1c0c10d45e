// Handle-based Windows user-mode services: the handle table, last error and
// the kernel-object base that events, mutexes, semaphores, threads and device
// files derive from. Handles are opaque pointer-sized values that are never
// reused within a process, so a stale handle is refused instead of reaching a
// newer object.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace win32 {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using HANDLE = void*;
using ACCESS_MASK = std::uint32_t;
using NTSTATUS = std::int32_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Windows error codes used by this layer and its callers.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_COMMAND = 22;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr DWORD ERROR_BAD_CONFIGURATION = 1610;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr DWORD ERROR_THREAD_WAS_TERMINATED = 0x20000001;  // private: waits of a terminated thread

// Access rights.
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
constexpr ACCESS_MASK MUTANT_QUERY_STATE = 0x0001;
constexpr ACCESS_MASK SEMAPHORE_MODIFY_STATE = 0x0002;
constexpr ACCESS_MASK THREAD_TERMINATE = 0x0001;
constexpr ACCESS_MASK THREAD_QUERY_INFORMATION = 0x0040;
constexpr ACCESS_MASK GENERIC_READ = 0x80000000u;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000u;
constexpr ACCESS_MASK ALL_ACCESS = 0x001F0FFF;

DWORD GetLastError();
void SetLastError(DWORD error);
// Small process-unique number of the calling thread, never 0.
DWORD GetCurrentThreadId();

enum class ObjectType { Event, Mutex, Semaphore, Thread, File };

struct Waiter;

// Base of every object a handle can name. Waitable objects override the
// signal protocol; it is always called under the dispatcher lock.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
 public:
  explicit KernelObject(ObjectType type) : type_(type) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectType Type() const { return type_; }
  virtual bool Waitable() const { return false; }
  // True if a wait by thread `tid` would be satisfied now.
  virtual bool Signalled(DWORD tid) const {
    (void)tid;
    return false;
  }
  // Takes what the satisfied wait consumes (auto-reset, count, ownership).
  virtual void Acquire(DWORD tid) { (void)tid; }

  // Waiters parked on this object; guarded by the dispatcher lock.
  std::vector<Waiter*> waiters;

  // Wakes every waiter parked on this object; caller holds the dispatcher lock.
  void WakeWaiters();

 private:
  ObjectType type_;
};

// The one lock under which signal states change and waits decide.
std::mutex& DispatcherLock();

// Where handles live. By default a table of this layer; when a system side
// is present in the process (a kernel layer with its own object manager), it
// installs a backend so that one handle names one object for user mode and
// for the kernel alike.
class HandleBackend {
 public:
  virtual ~HandleBackend() = default;
  // Returns the new handle, or null with *error set.
  virtual HANDLE Insert(std::shared_ptr<KernelObject> object, ACCESS_MASK granted,
                        DWORD* error) = 0;
  // False for an unknown handle or one that names no object of this layer.
  virtual bool Lookup(HANDLE handle, std::shared_ptr<KernelObject>* object,
                      ACCESS_MASK* granted) = 0;
  virtual bool Close(HANDLE handle, DWORD* error) = 0;
  // Handles open, of every type (type null) or of one.
  virtual std::size_t Count(const ObjectType* type) = 0;
  // Carried from a creating thread into the threads it creates.
  virtual std::uintptr_t CaptureThreadContext() { return 0; }
  virtual void EnterThreadContext(std::uintptr_t context) { (void)context; }
};

// Installs the backend (null: back to the layer's own table). Done once,
// before handles are made; handles of the previous backend stay there.
void InstallHandleBackend(HandleBackend* backend);
HandleBackend& CurrentHandleBackend();

// Puts an object in the handle table with the granted access; null with the
// last error set when no entry can be made.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object, ACCESS_MASK granted);

// Looks a handle up: its type must match and `desired` must be granted.
// Fails with ERROR_INVALID_HANDLE (bad handle or wrong type) or
// ERROR_ACCESS_DENIED and returns null.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle, ObjectType type, ACCESS_MASK desired,
                                              DWORD* error);
// Same, for any waitable type.
std::shared_ptr<KernelObject> ReferenceWaitable(HANDLE handle, DWORD* error);

template <class T>
std::shared_ptr<T> ReferenceAs(HANDLE handle, ObjectType type, ACCESS_MASK desired, DWORD* error) {
  return std::static_pointer_cast<T>(ReferenceHandle(handle, type, desired, error));
}

BOOL CloseHandle(HANDLE handle);

// Handles open in this process (all types), and of one type.
std::size_t OpenHandleCount();
std::size_t OpenHandleCount(ObjectType type);

// Failure injection for tests: the `nth` creation (1 = the next one) of an
// object of `type` from now on fails with `error`. Disarm with nth = 0.
void InjectCreateFailure(ObjectType type, unsigned nth, DWORD error);
// Consumes one creation of `type`; returns the injected error or 0.
DWORD TakeInjectedFailure(ObjectType type);

}  // namespace win32
