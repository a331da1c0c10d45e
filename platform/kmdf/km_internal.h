// Internal records of the kernel layer (not for drivers).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io_manager.h"
#include "km_bus.h"
#include "km_kernel.h"
#include "km_trace.h"
#include "km_wdf.h"

// A process: its handle table and the mappings made into it.
struct KPROCESS : kio::KernelObject {
  KPROCESS() : kio::KernelObject(kio::ObjectKind::Other) {}
  struct Entry {
    kio::KernelObject* object;
    uint32_t access;
  };
  struct Mapping {
    uintptr_t base;  // page-aligned start of the mmap
    size_t length;
    const MDL* mdl;
  };
  kio::ProcessId id = 0;
  std::mutex mu;
  std::map<kio::Handle, Entry> handles;
  kio::Handle next_handle = 4;
  std::vector<Mapping> mappings;
};

struct OBJECT_TYPE {
  kio::ObjectKind kind;
  const char* name;
};

namespace kmdf::impl {

// --- failure injection and tracing ---
bool ShouldFail(const char* point, NTSTATUS* status);
void Trace(UCHAR level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// --- processes ---
KPROCESS* ProcessById(kio::ProcessId id);  // no reference taken; null if unknown
KPROCESS* CurrentProcessObject();          // honours attachment

// --- objects ---
enum class Kind {
  Driver,
  Device,
  Queue,
  Request,
  File,
  Interrupt,
  DmaEnabler,
  CommonBuffer,
  ResList,
  SpinLock,
  WaitLock
};

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object();
  static constexpr uint32_t kMagic = 0x4B4D4F42;
  uint32_t magic = kMagic;
  Kind kind;
  Object* parent = nullptr;
  std::vector<Object*> children;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup = nullptr;
  PFN_WDF_OBJECT_CONTEXT_DESTROY destroy = nullptr;
  struct Context {
    PCWDF_OBJECT_CONTEXT_TYPE_INFO info;
    void* memory;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup;
    PFN_WDF_OBJECT_CONTEXT_DESTROY destroy;
  };
  std::vector<Context> contexts;
  bool deleting = false;
};

Object* FromHandle(WDFOBJECT handle, Kind expected);
template <class T>
T* As(WDFOBJECT handle, Kind k) {
  return static_cast<T*>(FromHandle(handle, k));
}
inline WDFOBJECT ToHandle(Object* o) {
  return static_cast<WDFOBJECT>(o);
}
// Applies attributes: parent (or the default), callbacks and the context.
void InitObject(Object* o, PWDF_OBJECT_ATTRIBUTES attributes, Object* default_parent);
void DeleteObject(Object* o);

struct Device;
struct File;

struct Driver : Object {
  Driver() : Object(Kind::Driver) {}
  WDF_DRIVER_CONFIG config{};
  DRIVER_OBJECT* driver_object = nullptr;
};

struct Queue : Object {
  Queue() : Object(Kind::Queue) {}
  Device* device = nullptr;
  WDF_IO_QUEUE_CONFIG config{};
};

struct Request : Object {
  Request() : Object(Kind::Request) {}
  File* file = nullptr;
  uint8_t* buffer = nullptr;
  size_t input_length = 0;
  size_t output_length = 0;
  ULONG code = 0;
  KPROCESS* requestor = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool completed = false;
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;
};

struct FileHandleObject;
struct File : Object {
  File() : Object(Kind::File) {}
  Device* device = nullptr;
  bool cleaned_up = false;
  FileHandleObject* handle_object = nullptr;
};

// What a handle table holds for an open file.
struct FileHandleObject : kio::KernelObject {
  FileHandleObject() : kio::KernelObject(kio::ObjectKind::File) {}
  ~FileHandleObject() override;
  File* file = nullptr;  // null once the device removed it
  int handle_count = 0;
};

struct Interrupt : Object {
  Interrupt() : Object(Kind::Interrupt) {}
  Device* device = nullptr;
  WDF_INTERRUPT_CONFIG config{};
  ULONG message = 0;
  bool dpc_queued = false;  // guarded by device->dpc_mu
  std::mutex isr_mu;
};

struct CommonBuffer;
struct DmaEnabler : Object {
  DmaEnabler() : Object(Kind::DmaEnabler) {}
  Device* device = nullptr;
  WDF_DMA_ENABLER_CONFIG config{};
};

struct CommonBuffer : Object {
  CommonBuffer() : Object(Kind::CommonBuffer) {}
  ~CommonBuffer() override;
  Device* device = nullptr;
  int fd = -1;
  uint8_t* address = nullptr;
  size_t length = 0;
  size_t mapped_length = 0;
  uint64_t bus_address = 0;
};

struct ResList : Object {
  ResList() : Object(Kind::ResList) {}
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> descriptors;
  std::vector<bool> present;
};

class DeviceDma : public DmaSpace {
 public:
  uint8_t* Translate(uint64_t bus_address, uint64_t length) override;
  void Add(CommonBuffer* b);
  void Remove(CommonBuffer* b);

 private:
  std::mutex mu_;
  std::vector<CommonBuffer*> buffers_;
};

class DeviceInterrupts : public InterruptSink {
 public:
  explicit DeviceInterrupts(Device* d) : device_(d) {}
  void RaiseMessage(unsigned message) override;

 private:
  Device* device_;
};

enum class PnpState { Added, Started, Stopped, Failed, Removed };

// What a driver sets on a device-init before it creates the device; the
// device keeps it as it was set.
struct DeviceSetup {
  HardwareFunction* hardware = nullptr;
  WDF_DEVICE_IO_TYPE io_type = WdfDeviceIoBuffered;
  WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
  WDF_FILEOBJECT_CONFIG file_config{};
  WDF_OBJECT_ATTRIBUTES file_attributes{};
  bool has_file_config = false;
  bool has_file_attributes = false;
};

struct Device : Object, DeviceSetup {
  explicit Device(const DeviceSetup& setup)
      : Object(Kind::Device), DeviceSetup(setup), interrupt_sink(this) {}
  ~Device() override;
  std::string instance_id;
  std::vector<std::pair<GUID, std::string>> interfaces;
  Queue* default_queue = nullptr;
  std::vector<Interrupt*> interrupts;
  ULONG alignment = 0;
  DeviceDma dma;
  DeviceInterrupts interrupt_sink;
  ResList* raw = nullptr;
  ResList* translated = nullptr;

  // PnP state and presented requests.
  std::mutex mu;
  std::condition_variable cv;
  PnpState state = PnpState::Added;
  int in_flight = 0;
  int entering = 0;   // requests that hold the device but are not presented yet
  int releasing = 0;  // files being closed by their last reference
  bool removing = false;
  std::vector<Request*> presented;
  std::vector<File*> files;

  // Deferred routines.
  std::mutex dpc_mu;
  std::condition_variable dpc_cv;
  std::deque<Interrupt*> dpc_queue;
  int isr_active = 0;
  bool dpc_running = false;
  bool dpc_stop = false;
  std::atomic<bool> connected{false};
  std::thread dpc_thread;
  void DpcLoop();
};

struct WaitLock : Object {
  WaitLock() : Object(Kind::WaitLock) {}
  std::timed_mutex mu;
};
struct SpinLock : Object {
  SpinLock() : Object(Kind::SpinLock) {}
  std::mutex mu;
  KIRQL old_irql = PASSIVE_LEVEL;
};

// --- memory ---
void RegisterKernelRange(const void* base, size_t length, int fd);
void UnregisterKernelRange(const void* base);
// Checks a range of the current process for the access; `fresh` re-reads the
// process's memory map, otherwise a cached one is tried first.
bool ProbeUserRange(const void* address, size_t length, bool write, bool fresh);
void UnmapProcessMappings(KPROCESS* process);

// --- devices ---
extern std::recursive_mutex g_system_mu;  // guards the device list and the driver
std::vector<Device*>& g_devices();        // in add order
extern Driver* g_driver;
void CompleteRequest(Request* r, NTSTATUS status, ULONG_PTR information);
void WaitCompleted(Request* r);
void CleanupFile(File* f);  // runs the driver's cleanup once
void ReleaseFile(File* f);  // deletes the file object
bool WaitDeviceIdle(Device* d, unsigned timeout_ms);
WDFDEVICE_INIT* NewDeviceInit(HardwareFunction* function);
void FreeDeviceInit(WDFDEVICE_INIT* init);
DRIVER_OBJECT* NewDriverObject();
void FreeDriverObject(DRIVER_OBJECT* d);

}  // namespace kmdf::impl
