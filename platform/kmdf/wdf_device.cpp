// Driver and device objects, device interfaces, the default queue, requests,
// file objects and resource lists.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "km_internal.h"

namespace kmdf::impl {

// Implements the driver, device, queue, request, file and resource list calls; each handle is
// resolved by As, which is given the kind it expects. Device settings collect in a WDFDEVICE_INIT
// until WdfDeviceCreate builds the device from them and starts its deferred-call thread. A request
// ends in CompleteRequest, which wakes WaitCompleted. A file ends in CleanupFile and then
// ReleaseFile, and may be closed while its device is being removed. Where both locks are needed,
// g_system_mu is taken before the device's mu.
std::recursive_mutex g_system_mu;
std::vector<Device*>& g_devices() {
  static auto* p = new std::vector<Device*>();  // never destroyed
  return *p;
}
// Guarded by g_system_mu. WdfDriverCreate refuses a second driver while this is set.
Driver* g_driver = nullptr;

// Stores the result under the request's lock before waking the waiter, which therefore sees status
// and information together.
void CompleteRequest(Request* r, NTSTATUS status, ULONG_PTR information) {
  std::lock_guard lock(r->mu);
  if (r->completed)
    KeBugCheckEx(0x10D, reinterpret_cast<ULONG_PTR>(r), 1 /* completed twice */, 0, 0);
  r->completed = true;
  r->status = status;
  // A failed request reports 0 bytes whatever the driver passed.
  r->information = NT_SUCCESS(status) ? information : 0;
  // Notified with the lock held, so the waiter cannot return and dispose of the request before
  // this call is made.
  r->cv.notify_all();
}

void WaitCompleted(Request* r) {
  std::unique_lock lock(r->mu);
  // The predicate covers spurious wakeups and a request that was completed before the wait began.
  r->cv.wait(lock, [r] { return r->completed; });
}

// May be called more than once for a file: the flag is tested and set under the lock, so only the
// first caller goes on to the driver's callback, which runs after this lock is released.
void CleanupFile(File* f) {
  Device* d = f->device;
  {
    std::lock_guard lock(g_system_mu);
    if (f->cleaned_up) return;
    f->cleaned_up = true;
  }
  if (d->has_file_config && d->file_config.EvtFileCleanup) {
    d->file_config.EvtFileCleanup(reinterpret_cast<WDFFILEOBJECT>(ToHandle(f)));
  }
}

// Comes after CleanupFile. The close callback runs first because the handle it receives must still
// be valid, and DeleteObject ends that.
void ReleaseFile(File* f) {
  Device* d = f->device;
  if (d->has_file_config && d->file_config.EvtFileClose) {
    d->file_config.EvtFileClose(reinterpret_cast<WDFFILEOBJECT>(ToHandle(f)));
  }
  {
    std::lock_guard lock(d->mu);
    // Finds nothing when the handle's destructor has already taken the file off the list.
    for (auto it = d->files.begin(); it != d->files.end(); ++it) {
      if (*it == f) {
        d->files.erase(it);
        break;
      }
    }
  }
  DeleteObject(f);
}

FileHandleObject::~FileHandleObject() {
  File* f;
  Device* d = nullptr;
  {
    // The file leaves its device's list here, so a removal running at the
    // same time does not close it twice; the device waits for it instead.
    std::lock_guard lock(g_system_mu);
    // Null when the file has already been detached from this handle, and then there is nothing
    // left to do.
    f = file;
    if (f) {
      f->handle_object = nullptr;
      d = f->device;
      std::lock_guard dl(d->mu);
      d->files.erase(std::remove(d->files.begin(), d->files.end(), f), d->files.end());
      // Raised under the same lock as the erase, so a removal sees either the file in the list or
      // a count to wait for, never neither.
      ++d->releasing;
    }
  }
  // The driver's callbacks run with neither lock held by this function. The count drops only after
  // ReleaseFile, since the device is still in use until then.
  if (f) {
    CleanupFile(f);
    ReleaseFile(f);
    std::lock_guard lock(d->mu);
    --d->releasing;
    d->cv.notify_all();
  }
}

}  // namespace kmdf::impl

using namespace kmdf::impl;

struct WDFDEVICE_INIT : kmdf::impl::DeviceSetup {};

struct DRIVER_OBJECT {
  WDFDRIVER wdf_driver = nullptr;
};

namespace kmdf::impl {
WDFDEVICE_INIT* NewDeviceInit(HardwareFunction* function) {
  auto* init = new WDFDEVICE_INIT();
  init->hardware = function;
  return init;
}
void FreeDeviceInit(WDFDEVICE_INIT* init) {
  delete init;
}
DRIVER_OBJECT* NewDriverObject() {
  return new DRIVER_OBJECT();
}
void FreeDriverObject(DRIVER_OBJECT* d) {
  delete d;
}
}  // namespace kmdf::impl

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driver_object, PCUNICODE_STRING,
                         PWDF_OBJECT_ATTRIBUTES attributes, WDF_DRIVER_CONFIG* config,
                         WDFDRIVER* driver) {
  NTSTATUS st;
  // Tested before anything is created, so an injected failure leaves no state behind.
  if (ShouldFail("WdfDriverCreate", &st)) return st;
  std::lock_guard lock(g_system_mu);
  if (g_driver) return STATUS_INVALID_DEVICE_STATE;
  auto* d = new Driver();
  d->config = *config;
  d->driver_object = driver_object;
  InitObject(d, attributes, nullptr);
  g_driver = d;
  driver_object->wdf_driver = reinterpret_cast<WDFDRIVER>(ToHandle(d));
  if (driver) *driver = driver_object->wdf_driver;
  return STATUS_SUCCESS;
}

WDFDRIVER WdfGetDriver() {
  std::lock_guard lock(g_system_mu);
  return g_driver ? reinterpret_cast<WDFDRIVER>(ToHandle(g_driver)) : nullptr;
}

PDRIVER_OBJECT WdfDriverWdmGetDriverObject(WDFDRIVER driver) {
  return As<Driver>(driver, Kind::Driver)->driver_object;
}

void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE type) {
  init->io_type = type;
}

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init,
                                            WDF_PNPPOWER_EVENT_CALLBACKS* callbacks) {
  // Copied, so the caller's structure may be a local, as it is in the test driver.
  init->pnp = *callbacks;
}

void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, WDF_FILEOBJECT_CONFIG* config,
                                      PWDF_OBJECT_ATTRIBUTES file_attributes) {
  init->file_config = *config;
  // CleanupFile and ReleaseFile look at this flag before they use the callbacks in file_config.
  init->has_file_config = true;
  if (file_attributes) {
    init->file_attributes = *file_attributes;
    init->has_file_attributes = true;
  }
}

NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, PWDF_OBJECT_ATTRIBUTES attributes,
                         WDFDEVICE* device) {
  NTSTATUS st;
  // A failure here leaves *init as it was; success nulls it, which tells the caller that it has
  // been used.
  if (ShouldFail("WdfDeviceCreate", &st)) return st;
  PWDFDEVICE_INIT in = *init;
  auto* d = new Device(*in);
  d->instance_id = in->hardware ? in->hardware->InstanceId() : std::string("ROOT\\UNKNOWN\\0000");
  InitObject(d, attributes, g_driver);
  // Started after InitObject so that the loop sees a finished object. The thread keeps a plain
  // pointer to the device and must end before the device is freed.
  d->dpc_thread = std::thread([d] { d->DpcLoop(); });
  *init = nullptr;
  *device = reinterpret_cast<WDFDEVICE>(ToHandle(d));
  return STATUS_SUCCESS;
}

// Builds the path from instance id and class GUID, with backslashes in the id turned into '#'.
// TEST\FAKE\0 gives \\?\TEST#FAKE#0#{11223344-5566-7788-0102-030405060708}, and a reference string
// is added after one more backslash.
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interface_class,
                                        PCUNICODE_STRING reference) {
  auto* d = As<Device>(device, Kind::Device);
  NTSTATUS st;
  if (ShouldFail("WdfDeviceCreateDeviceInterface", &st)) return st;
  char guid[64];
  std::snprintf(guid, sizeof guid, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                interface_class->Data1, interface_class->Data2, interface_class->Data3,
                interface_class->Data4[0], interface_class->Data4[1], interface_class->Data4[2],
                interface_class->Data4[3], interface_class->Data4[4], interface_class->Data4[5],
                interface_class->Data4[6], interface_class->Data4[7]);
  std::string instance = d->instance_id;
  for (char& c : instance) {
    if (c == '\\') c = '#';
  }
  std::string path = "\\\\?\\" + instance + "#" + guid;
  if (reference && reference->Buffer) {
    path += "\\";
    // Length counts bytes, hence the division; each character is narrowed to one byte.
    for (USHORT i = 0; i < reference->Length / sizeof(wchar_t); ++i)
      path += static_cast<char>(reference->Buffer[i]);
  }
  std::lock_guard lock(d->mu);
  d->interfaces.emplace_back(*interface_class, path);
  return STATUS_SUCCESS;
}

void WdfDeviceSetAlignmentRequirement(WDFDEVICE device, ULONG alignment) {
  As<Device>(device, Kind::Device)->alignment = alignment;
}

ULONG WdfDeviceGetAlignmentRequirement(WDFDEVICE device) {
  return As<Device>(device, Kind::Device)->alignment;
}

NTSTATUS WdfIoQueueCreate(WDFDEVICE device, WDF_IO_QUEUE_CONFIG* config,
                          PWDF_OBJECT_ATTRIBUTES attributes, WDFQUEUE* queue) {
  auto* d = As<Device>(device, Kind::Device);
  NTSTATUS st;
  if (ShouldFail("WdfIoQueueCreate", &st)) return st;
  // A device has at most one default queue; further queues must not ask to be the default.
  if (config->DefaultQueue && d->default_queue) return STATUS_INVALID_DEVICE_STATE;
  if (config->DispatchType != WdfIoQueueDispatchParallel &&
      config->DispatchType != WdfIoQueueDispatchSequential) {
    return STATUS_NOT_SUPPORTED;
  }
  auto* q = new Queue();
  q->device = d;
  q->config = *config;
  InitObject(q, attributes, d);
  // Set after InitObject, so the device does not point to a half-built queue.
  if (config->DefaultQueue) d->default_queue = q;
  if (queue) *queue = reinterpret_cast<WDFQUEUE>(ToHandle(q));
  return STATUS_SUCCESS;
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue) {
  return reinterpret_cast<WDFDEVICE>(ToHandle(As<Queue>(queue, Kind::Queue)->device));
}

// Input and output share one buffer and differ only in length. The results are cleared first, so a
// failure leaves null and 0. An empty side fails even with a minimum of 0, and a 4-byte output
// fails a minimum of 8.
static NTSTATUS Retrieve(WDFREQUEST request, size_t minimum, PVOID* buffer, size_t* length,
                         bool input) {
  auto* r = As<Request>(request, Kind::Request);
  size_t have = input ? r->input_length : r->output_length;
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  if (have == 0 || have < minimum || !r->buffer) return STATUS_BUFFER_TOO_SMALL;
  if (buffer) *buffer = r->buffer;
  if (length) *length = have;
  return STATUS_SUCCESS;
}

NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer,
                                       size_t* length) {
  return Retrieve(request, minimum, buffer, length, true);
}

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer,
                                        size_t* length) {
  return Retrieve(request, minimum, buffer, length, false);
}

void WdfRequestComplete(WDFREQUEST request, NTSTATUS status) {
  CompleteRequest(As<Request>(request, Kind::Request), status, 0);
}

void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information) {
  CompleteRequest(As<Request>(request, Kind::Request), status, information);
}

WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request) {
  auto* r = As<Request>(request, Kind::Request);
  // Null for a request that carries no file.
  return r->file ? reinterpret_cast<WDFFILEOBJECT>(ToHandle(r->file)) : nullptr;
}

PEPROCESS WdfRequestGetRequestorProcess(WDFREQUEST request) {
  return As<Request>(request, Kind::Request)->requestor;
}

WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT file) {
  return reinterpret_cast<WDFDEVICE>(ToHandle(As<File>(file, Kind::File)->device));
}

ULONG WdfCmResourceListGetCount(WDFCMRESLIST list) {
  // Counts absent entries too, so a loop up to this count can still get null from
  // WdfCmResourceListGetDescriptor.
  return static_cast<ULONG>(As<ResList>(list, Kind::ResList)->descriptors.size());
}

PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST list, ULONG index) {
  auto* l = As<ResList>(list, Kind::ResList);
  if (index >= l->descriptors.size() || !l->present[index]) return nullptr;
  // Points into the list itself, so it is good only as long as the list is.
  return &l->descriptors[index];
}
