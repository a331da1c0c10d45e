// The system side's I/O entry: what user mode calls to reach a kernel driver.
//
// Everything runs in one Linux process.  A "process" here is an identity that
// a thread carries (thread-local): it owns a handle table and the mappings the
// driver makes for it.  The I/O manager finds devices through their device
// interfaces, opens them into the caller's handle table, and sends
// device-control requests synchronously in the calling thread's context.
//
// The types are plain integers so that a user-mode layer can include this next
// to its own Windows-style typedefs without clashes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kio {

using Status = int32_t;      // NTSTATUS value; negative = error
using ProcessId = uint32_t;  // identity of a simulated process
using Handle = uint64_t;     // value in a process's handle table; 0 = none

constexpr Status kSuccess = 0;

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

// The system process (driver worker threads, the cards' clocks) and the
// process every thread starts in unless told otherwise.
constexpr ProcessId kSystemProcess = 4;
constexpr ProcessId kInitialProcess = 1;

// Creates a new process with an empty handle table.
ProcessId CreateProcess();
// Ends a process: closes every handle it holds (so open files are cleaned up
// and their mappings removed) and forgets it.  The initial and system processes
// cannot be destroyed.
void DestroyProcess(ProcessId process);
// The calling thread's process.
ProcessId CurrentProcess();
// Sets the calling thread's process (a user-mode layer calls this at the start
// of every thread it creates, with its creator's process).
void SetCurrentProcess(ProcessId process);

// Runs a scope as another process and restores the previous one.
class ProcessScope {
 public:
  explicit ProcessScope(ProcessId process) : saved_(CurrentProcess()) {
    SetCurrentProcess(process);
  }
  ~ProcessScope() { SetCurrentProcess(saved_); }
  ProcessScope(const ProcessScope&) = delete;
  ProcessScope& operator=(const ProcessScope&) = delete;

 private:
  ProcessId saved_;
};

// ---------------------------------------------------------------------------
// Objects and handles
// ---------------------------------------------------------------------------

// Kinds the object manager checks when a handle is referenced.
enum class ObjectKind { File, Event, Mutex, Semaphore, Thread, Other };

// Access rights checked by handle references.
constexpr uint32_t kAccessEventModifyState = 0x0002;
constexpr uint32_t kAccessSynchronize = 0x00100000;
constexpr uint32_t kAccessAll = 0x001F0FFF;

// A reference-counted object that handles can name.  A user-mode layer derives
// its own waitable objects from it (or from EventObject) and inserts them into
// the caller's handle table, so that the kernel can reference them by handle.
class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind Kind() const { return kind_; }
  void AddRef();
  void Release();  // deletes the object when the last reference goes

 private:
  ObjectKind kind_;
  std::atomic<uint32_t> refs_{1};  // starts with the creator's reference
};

// An event as the kernel sees it: the driver only ever sets it.  The
// user-mode layer implements Set() with its own wait machinery.
class EventObject : public KernelObject {
 public:
  EventObject() : KernelObject(ObjectKind::Event) {}
  virtual void Set() = 0;
};

// Inserts the object into the current process's handle table with the given
// granted access; takes a reference of its own.  Returns the handle, or 0 when
// the table entry cannot be allocated (an injectable failure).
Handle InsertHandle(KernelObject* object, uint32_t granted_access);
// The object a handle of the current process names, with one reference taken
// for the caller (who must Release it), or null for an unknown handle.
KernelObject* LookupHandle(Handle handle);
// Closes a handle of the current process.  Closing the last handle of an
// open file runs the driver's cleanup for it.  0xC0000008 for an unknown handle.
Status CloseHandle(Handle handle);

// ---------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  bool operator==(const Guid&) const = default;
};
// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; false on a malformed text.
bool ParseGuid(const std::string& text, Guid* out);

// One present device interface: the device's instance id and the path to open.
struct InterfaceEntry {
  std::string instance_id;
  std::string path;
};
// Present interfaces of a class, in device order (the order the devices were
// added, which for the simulated cards is the card index).
std::vector<InterfaceEntry> EnumerateInterfaces(const Guid& interface_class);

// Access and share flags as a Win32 caller passes them.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;

// Opens an interface path for the current process and inserts the new file
// object into its handle table.  The device's file-create callback decides;
// a device that is not exclusive may be opened again, each open getting its
// own file object.  0xC0000034 for an unknown path, 0xC00000BB for a device
// being removed.
Status Open(const std::string& path, uint32_t desired_access, uint32_t share_mode, Handle* file);

// Sends a buffered device-control request on an open file and waits for it.
// The input is copied into one system buffer of max(in_length, out_length)
// bytes, which the driver reads and overwrites; on completion the reported
// byte count (at most out_length) is copied back to out.  *returned gets that
// count (0 on failure); returned may be null.
// 0xC0000008 for a handle that is not an open file of the current process.
Status DeviceControl(Handle file, uint32_t code, const void* in, uint32_t in_length, void* out,
                     uint32_t out_length, uint32_t* returned);

// Closing a file handle is CloseHandle(file).

// ---------------------------------------------------------------------------
// Failure injection (tests)
// ---------------------------------------------------------------------------

// Makes the named allocation or creation fail with `status` once it has
// succeeded `skip` more times; `times` consecutive calls fail (0 = every call
// from then on).  Points are the kernel service names the driver calls, e.g.
// "WdfDeviceCreate", "WdfInterruptCreate", "WdfCommonBufferCreate",
// "IoAllocateMdl", "MmMapLockedPagesSpecifyCache", "WdfObjectAllocateContext",
// "MmMapIoSpaceEx", "WdfDmaEnablerCreate", "WdfIoQueueCreate",
// "WdfDeviceCreateDeviceInterface", "WdfSpinLockCreate", "WdfWaitLockCreate",
// "WdfDriverCreate", "ObReferenceObjectByHandle", "SystemBuffer" (the buffered
// I/O allocation), "HandleTable" (a handle table entry).
void InjectFailure(const std::string& point, unsigned skip, Status status, unsigned times = 1);
void ClearInjectedFailures();

// The trace log, newest last: errors and warnings of the layer and the driver
// (KMDF_TRACE_LEVEL=4 adds information, 5 verbose; KMDF_TRACE_FILE copies it).
std::vector<std::string> TraceLog();
void ClearTraceLog();

}  // namespace kio
