// Driver entry, device creation, the default queue and file objects.
#include "driver.h"

#include <cstring>
#include <initializer_list>

#include "trace.h"

// Brings the driver up and ties each resource to the object whose end releases it. DriverEntry
// registers the device-add callback, which has DeviceCreate build the device step by step and
// hands the first failure back to the framework. Each open handle gets its own context with a lock
// and up to two buffer mappings, and file cleanup removes those in the process that owns them. The
// mappings use the device's MDLs, so they must be gone before device cleanup frees these.
const GUID GUID_DEVINTERFACE_KESTREL = {KESTREL_INTERFACE_GUID_DATA1, KESTREL_INTERFACE_GUID_DATA2,
                                        KESTREL_INTERFACE_GUID_DATA3, KESTREL_INTERFACE_GUID_DATA4};

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  // Tracing has to be set up before the first TraceEvents call, and each way out needs one
  // matching WPP_CLEANUP.
  WPP_INIT_TRACING(DriverObject, RegistryPath);
  TraceEvents(TRACE_LEVEL_INFORMATION, TRACE_DRIVER, "entry");

  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.EvtCleanupCallback = EvtDriverContextCleanup;

  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, EvtDriverDeviceAdd);

  NTSTATUS status =
      WdfDriverCreate(DriverObject, RegistryPath, &attributes, &config, WDF_NO_HANDLE);
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_DRIVER, "WdfDriverCreate failed 0x%08X",
                static_cast<unsigned>(status));
    // Without a driver object the cleanup callback never runs, so tracing is ended here, after the
    // last trace.
    WPP_CLEANUP(DriverObject);
    return status;
  }
  return status;
}

void EvtDriverContextCleanup(WDFOBJECT DriverObject) {
  TraceEvents(TRACE_LEVEL_INFORMATION, TRACE_DRIVER, "cleanup");
  // Comes after the trace above, since nothing can be traced once WPP is shut down. WPP wants the
  // WDM driver object, not the framework handle.
  WPP_CLEANUP(WdfDriverWdmGetDriverObject(static_cast<WDFDRIVER>(DriverObject)));
}

NTSTATUS EvtDriverDeviceAdd(WDFDRIVER Driver, PWDFDEVICE_INIT DeviceInit) {
  UNREFERENCED_PARAMETER(Driver);
  TraceEvents(TRACE_LEVEL_INFORMATION, TRACE_DRIVER, "device add");
  // When this fails, the framework deletes the device and its child objects, so DeviceCreate has
  // no undo code of its own.
  NTSTATUS status = DeviceCreate(DeviceInit);
  TraceEvents(NT_SUCCESS(status) ? TRACE_LEVEL_INFORMATION : TRACE_LEVEL_ERROR, TRACE_DRIVER,
              "device add result 0x%08X", static_cast<unsigned>(status));
  return status;
}

// The buffer MDLs live as long as the device object.
void EvtDeviceContextCleanup(WDFOBJECT Device) {
  DEVICE_CONTEXT* context = DeviceGetContext(Device);
  for (PMDL* mdl : {&context->OutputBufferMdl, &context->InputBufferMdl}) {
    // Null when creation failed before the buffers were made, since DeviceCreate zeroes the
    // context first.
    if (*mdl) {
      // Pages may be unlocked only if they were locked through this MDL, and that has to happen
      // before the MDL is freed.
      if ((*mdl)->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(*mdl);
      IoFreeMdl(*mdl);
      *mdl = nullptr;
    }
  }
}

NTSTATUS DeviceCreate(PWDFDEVICE_INIT DeviceInit) {
  // Applies to read and write requests; a device control request follows the transfer method in
  // its own control code. Like the other DeviceInit settings, it must be made before
  // WdfDeviceCreate, which takes DeviceInit over.
  WdfDeviceInitSetIoType(DeviceInit, WdfDeviceIoDirect);

  WDF_PNPPOWER_EVENT_CALLBACKS pnp;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
  pnp.EvtDevicePrepareHardware = EvtDevicePrepareHardware;
  pnp.EvtDeviceReleaseHardware = EvtDeviceReleaseHardware;
  WdfDeviceInitSetPnpPowerEventCallbacks(DeviceInit, &pnp);

  WDF_FILEOBJECT_CONFIG file_config;
  WDF_FILEOBJECT_CONFIG_INIT(&file_config, EvtDeviceFileCreate, nullptr, EvtFileCleanup);
  file_config.AutoForwardCleanupClose = WdfUseDefault;
  // The framework leaves the file object's FsContext fields alone and finds its own object in
  // another way.
  file_config.FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
  WDF_OBJECT_ATTRIBUTES file_attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&file_attributes);
  // The framework does not serialize the file callbacks; the wait lock in each file context
  // protects the mappings instead.
  file_attributes.SynchronizationScope = WdfSynchronizationScopeNone;
  WdfDeviceInitSetFileObjectConfig(DeviceInit, &file_config, &file_attributes);

  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, DEVICE_CONTEXT);
  attributes.EvtCleanupCallback = EvtDeviceContextCleanup;
  WDFDEVICE device;
  NTSTATUS status = WdfDeviceCreate(&DeviceInit, &attributes, &device);
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "WdfDeviceCreate failed 0x%08X",
                static_cast<unsigned>(status));
    return status;
  }

  DEVICE_CONTEXT* context = DeviceGetContext(device);
  // Must come before the first field is stored, or it would wipe the device handle or the lock.
  std::memset(context, 0, sizeof *context);
  context->Device = device;

  WDF_OBJECT_ATTRIBUTES lock_attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&lock_attributes);
  // As a child of the device, the lock is deleted with it, including after a failure further down.
  lock_attributes.ParentObject = device;
  status = WdfSpinLockCreate(&lock_attributes, &context->EventLock);
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "WdfSpinLockCreate failed 0x%08X",
                static_cast<unsigned>(status));
    return status;
  }

  status = WdfDeviceCreateDeviceInterface(device, &GUID_DEVINTERFACE_KESTREL, nullptr);
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "WdfDeviceCreateDeviceInterface failed 0x%08X",
                static_cast<unsigned>(status));
    return status;
  }
  // The event lock already exists when the queue and the interrupts are created. The buffers come
  // last, and their status is the result of the whole device creation.
  status = QueueInitialize(device);
  if (!NT_SUCCESS(status)) return status;
  status = InterruptsCreate(context);
  if (!NT_SUCCESS(status)) return status;
  return DmaBuffersCreate(context);
}

NTSTATUS QueueInitialize(WDFDEVICE Device) {
  WDF_IO_QUEUE_CONFIG config;
  // The default queue receives every request type that has no queue of its own; the framework
  // fails reads and writes, as no handler is set for them. Parallel dispatch lets several control
  // requests run at once, so shared state needs locking.
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, WdfIoQueueDispatchParallel);
  config.EvtIoDeviceControl = EvtIoDeviceControl;
  config.EvtIoStop = EvtIoStop;
  WDFQUEUE queue;
  NTSTATUS status = WdfIoQueueCreate(Device, &config, WDF_NO_OBJECT_ATTRIBUTES, &queue);
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_QUEUE, "WdfIoQueueCreate failed 0x%08X",
                static_cast<unsigned>(status));
  }
  return status;
}

void EvtDeviceFileCreate(WDFDEVICE Device, WDFREQUEST Request, WDFFILEOBJECT FileObject) {
  UNREFERENCED_PARAMETER(Device);
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, FILE_OBJECT_CONTEXT);
  FILE_OBJECT_CONTEXT* context = nullptr;
  // The context is attached here rather than through the file attributes, so a failed allocation
  // can be reported as the result of the open.
  NTSTATUS status =
      WdfObjectAllocateContext(FileObject, &attributes, reinterpret_cast<PVOID*>(&context));
  if (NT_SUCCESS(status)) {
    // A zero mapping with a null owner means nothing is mapped, and cleanup relies on that.
    context->InputMapping = 0;
    context->OutputMapping = 0;
    context->InputOwner = nullptr;
    context->OutputOwner = nullptr;
    WDF_OBJECT_ATTRIBUTES lock_attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&lock_attributes);
    lock_attributes.ParentObject = FileObject;
    // Overwrites status, so a failed allocation and a failed lock both reach the check below.
    status = WdfWaitLockCreate(&lock_attributes, &context->Lock);
  }
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "file context allocation failed 0x%08X",
                static_cast<unsigned>(status));
  }
  // Reached on success and failure alike: the open waits until this request is completed, and an
  // error status makes it fail.
  WdfRequestComplete(Request, status);
}

// Removes one mapping in the process that holds it.
static void UnmapInOwner(ULONG64* mapping, PEPROCESS* owner, PMDL mdl) {
  KAPC_STATE apc;
  // A user-mode address means something only in its own process, and the last handle may be closed
  // from another one, for instance after duplication. Attaching switches to the owner's address
  // space for the unmap.
  bool attach = *owner != PsGetCurrentProcess();
  if (attach) KeStackAttachProcess(*owner, &apc);
  MmUnmapLockedPages(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(*mapping)), mdl);
  if (attach) KeUnstackDetachProcess(&apc);
  *mapping = 0;
  // Gives back the reference that kept the process object valid, so it must follow the last use of
  // the owner.
  ObDereferenceObject(*owner);
  *owner = nullptr;
}

void EvtFileCleanup(WDFFILEOBJECT FileObject) {
  WDFDEVICE device = WdfFileObjectGetDevice(FileObject);
  DEVICE_CONTEXT* device_context = DeviceGetContext(device);
  FILE_OBJECT_CONTEXT* context = FileGetContext(FileObject);
  if (!context) return;  // the open failed before the context existed
  // A null timeout waits without limit, so no mapping changes under this lock while both are being
  // removed.
  WdfWaitLockAcquire(context->Lock, nullptr);
  // Mapping and owner are cleared together, so a nonzero mapping implies an owner to attach to,
  // and one removed earlier is skipped.
  if (context->InputMapping)
    UnmapInOwner(&context->InputMapping, &context->InputOwner, device_context->InputBufferMdl);
  if (context->OutputMapping) {
    UnmapInOwner(&context->OutputMapping, &context->OutputOwner, device_context->OutputBufferMdl);
  }
  WdfWaitLockRelease(context->Lock);
  TraceEvents(TRACE_LEVEL_INFORMATION, TRACE_DEVICE, "file cleanup");
}

void EvtIoStop(WDFQUEUE Queue, WDFREQUEST Request, ULONG ActionFlags) {
  UNREFERENCED_PARAMETER(Queue);
  TraceEvents(TRACE_LEVEL_INFORMATION, TRACE_QUEUE, "stop request %p flags 0x%X",
              static_cast<void*>(Request), ActionFlags);
}
