// The kernel driver framework: objects with parents, cleanup and typed
// contexts; driver, device, queue, request and file objects; interrupts, DMA
// enablers, common buffers, resource lists and locks.
#pragma once

#include "km_kernel.h"
#include "km_types.h"

// Gives each handle its own incomplete struct, so passing a WDFQUEUE where a WDFREQUEST is
// expected does not compile. A handle still converts to WDFOBJECT, which is void*, without a cast;
// the way back needs a cast, and there the compiler no longer checks the kind.
#define KM_WDF_HANDLE(name) \
  struct name##__;          \
  using name = name##__*

using WDFOBJECT = void*;
KM_WDF_HANDLE(WDFDRIVER);
KM_WDF_HANDLE(WDFDEVICE);
KM_WDF_HANDLE(WDFQUEUE);
KM_WDF_HANDLE(WDFREQUEST);
KM_WDF_HANDLE(WDFFILEOBJECT);
KM_WDF_HANDLE(WDFINTERRUPT);
KM_WDF_HANDLE(WDFDMAENABLER);
KM_WDF_HANDLE(WDFCOMMONBUFFER);
KM_WDF_HANDLE(WDFCMRESLIST);
KM_WDF_HANDLE(WDFSPINLOCK);
KM_WDF_HANDLE(WDFWAITLOCK);

// Incomplete here, so a driver can change an init through the WdfDeviceInit functions but cannot
// read or build one itself.
struct WDFDEVICE_INIT;
using PWDFDEVICE_INIT = WDFDEVICE_INIT*;
struct DRIVER_OBJECT;
using PDRIVER_OBJECT = DRIVER_OBJECT*;

// Not a boolean: WdfUseDefault is 2 and would pass a plain truth test, so compare with the named
// values.
enum WDF_TRI_STATE { WdfFalse = 0, WdfTrue = 1, WdfUseDefault = 2 };

// --- Objects and typed contexts ----------------------------------------------
using EVT_WDF_OBJECT_CONTEXT_CLEANUP = void(WDFOBJECT object);
using EVT_WDF_OBJECT_CONTEXT_DESTROY = void(WDFOBJECT object);
using PFN_WDF_OBJECT_CONTEXT_CLEANUP = EVT_WDF_OBJECT_CONTEXT_CLEANUP*;
using PFN_WDF_OBJECT_CONTEXT_DESTROY = EVT_WDF_OBJECT_CONTEXT_DESTROY*;

// Describes one context type. Size is the size of this record, while ContextSize is the size of
// the driver's own structure. The declaring macro makes the record an inline variable, so it has
// one address in the whole program and can identify the type.
struct WDF_OBJECT_CONTEXT_TYPE_INFO {
  ULONG Size;
  const char* ContextName;
  size_t ContextSize;
};
using PCWDF_OBJECT_CONTEXT_TYPE_INFO = const WDF_OBJECT_CONTEXT_TYPE_INFO*;

enum WDF_EXECUTION_LEVEL {
  // Zero is the invalid value here and in the next enum, so attributes that were merely zeroed
  // carry no usable level or scope.
  WdfExecutionLevelInvalid = 0,
  WdfExecutionLevelInheritFromParent,
  WdfExecutionLevelPassive,
  WdfExecutionLevelDispatch,
};
enum WDF_SYNCHRONIZATION_SCOPE {
  WdfSynchronizationScopeInvalid = 0,
  WdfSynchronizationScopeInheritFromParent,
  WdfSynchronizationScopeDevice,
  WdfSynchronizationScopeQueue,
  WdfSynchronizationScopeNone,
};

struct WDF_OBJECT_ATTRIBUTES {
  ULONG Size;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
  PFN_WDF_OBJECT_CONTEXT_DESTROY EvtDestroyCallback;
  WDF_EXECUTION_LEVEL ExecutionLevel;
  WDF_SYNCHRONIZATION_SCOPE SynchronizationScope;
  // Null after initialisation, which selects the default parent of the object being created. The
  // parent matters because objects form a tree through their parent and children links.
  WDFOBJECT ParentObject;
  size_t ContextSizeOverride;
  PCWDF_OBJECT_CONTEXT_TYPE_INFO ContextTypeInfo;
};
using PWDF_OBJECT_ATTRIBUTES = WDF_OBJECT_ATTRIBUTES*;
#define WDF_NO_OBJECT_ATTRIBUTES nullptr
#define WDF_NO_HANDLE nullptr

// Clears the whole structure first, so call it before setting a parent, callbacks or a context
// type; a later call would wipe them.
inline void WDF_OBJECT_ATTRIBUTES_INIT(PWDF_OBJECT_ATTRIBUTES a) {
  *a = WDF_OBJECT_ATTRIBUTES{};
  a->Size = sizeof(*a);
  a->ExecutionLevel = WdfExecutionLevelInheritFromParent;
  a->SynchronizationScope = WdfSynchronizationScopeInheritFromParent;
}

// Declares a context type and its accessor: type* fn(WDFOBJECT).
#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(type, accessor)                                      \
  inline constexpr WDF_OBJECT_CONTEXT_TYPE_INFO WDF_##type##_TYPE_INFO = {                      \
      sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), #type, sizeof(type)};                               \
  inline type* accessor(WDFOBJECT handle) {                                                     \
    return static_cast<type*>(WdfObjectGetTypedContextWorker(handle, &WDF_##type##_TYPE_INFO)); \
  }
// Builds the accessor name from the type: a type named Foo gets WdfObjectGet_Foo. The type must be
// a single identifier, since it is pasted into names.
#define WDF_DECLARE_CONTEXT_TYPE(type) WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(type, WdfObjectGet_##type)
#define WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(attr, type) \
  ((attr)->ContextTypeInfo = &WDF_##type##_TYPE_INFO)
// A comma expression, so it works as one statement even under an if without braces. The order
// matters, because the initialiser would erase a context type set before it. The attr argument is
// evaluated twice and should have no side effects.
#define WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(attr, type) \
  (WDF_OBJECT_ATTRIBUTES_INIT(attr), WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(attr, type))

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO type_info);
// Lets an object carry more than the context it was created with. An object keeps a list of
// contexts, each with its own cleanup and destroy callbacks beside its memory.
NTSTATUS WdfObjectAllocateContext(WDFOBJECT handle, PWDF_OBJECT_ATTRIBUTES attributes,
                                  PVOID* context);
void WdfObjectDelete(WDFOBJECT object);

// --- Driver --------------------------------------------------------------------
using EVT_WDF_DRIVER_DEVICE_ADD = NTSTATUS(WDFDRIVER driver, PWDFDEVICE_INIT device_init);
using EVT_WDF_DRIVER_UNLOAD = void(WDFDRIVER driver);
struct WDF_DRIVER_CONFIG {
  ULONG Size;
  EVT_WDF_DRIVER_DEVICE_ADD* EvtDriverDeviceAdd;
  EVT_WDF_DRIVER_UNLOAD* EvtDriverUnload;
  ULONG DriverInitFlags;
  ULONG DriverPoolTag;
};
// Takes the device-add routine only. EvtDriverUnload is left null, so a driver that has one
// assigns it after this call.
inline void WDF_DRIVER_CONFIG_INIT(WDF_DRIVER_CONFIG* c, EVT_WDF_DRIVER_DEVICE_ADD* add) {
  *c = WDF_DRIVER_CONFIG{};
  c->Size = sizeof(*c);
  c->EvtDriverDeviceAdd = add;
}
NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driver_object, PCUNICODE_STRING registry_path,
                         PWDF_OBJECT_ATTRIBUTES attributes, WDF_DRIVER_CONFIG* config,
                         WDFDRIVER* driver);
WDFDRIVER WdfGetDriver();
PDRIVER_OBJECT WdfDriverWdmGetDriverObject(WDFDRIVER driver);

// --- Device --------------------------------------------------------------------
enum WDF_DEVICE_IO_TYPE {
  WdfDeviceIoUndefined = 0,
  WdfDeviceIoNeither,
  WdfDeviceIoBuffered,
  WdfDeviceIoDirect
};
// The setup record starts as WdfDeviceIoBuffered, the mode in which the two buffer-retrieving
// calls below share one system buffer. Settings on the init belong before WdfDeviceCreate, which
// consumes it.
void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE type);

using EVT_WDF_DEVICE_PREPARE_HARDWARE = NTSTATUS(WDFDEVICE device, WDFCMRESLIST raw,
                                                 WDFCMRESLIST translated);
using EVT_WDF_DEVICE_RELEASE_HARDWARE = NTSTATUS(WDFDEVICE device, WDFCMRESLIST translated);
struct WDF_PNPPOWER_EVENT_CALLBACKS {
  ULONG Size;
  // Runs during start, before the interrupts are connected. Both list parameters have the same
  // handle type, so the compiler does not catch raw and translated being swapped.
  EVT_WDF_DEVICE_PREPARE_HARDWARE* EvtDevicePrepareHardware;
  // Runs during stop, after presented requests have finished and the interrupts are disconnected,
  // so mappings that those used can be undone here.
  EVT_WDF_DEVICE_RELEASE_HARDWARE* EvtDeviceReleaseHardware;
};
inline void WDF_PNPPOWER_EVENT_CALLBACKS_INIT(WDF_PNPPOWER_EVENT_CALLBACKS* c) {
  *c = WDF_PNPPOWER_EVENT_CALLBACKS{};
  c->Size = sizeof(*c);
}
void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init,
                                            WDF_PNPPOWER_EVENT_CALLBACKS* callbacks);

using EVT_WDF_DEVICE_FILE_CREATE = void(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT file);
using EVT_WDF_FILE_CLOSE = void(WDFFILEOBJECT file);
using EVT_WDF_FILE_CLEANUP = void(WDFFILEOBJECT file);
enum WDF_FILEOBJECT_CLASS {
  WdfFileObjectInvalid = 0,
  WdfFileObjectNotRequired = 1,
  WdfFileObjectWdfCanUseFsContext = 2,
  WdfFileObjectWdfCanUseFsContext2 = 3,
  WdfFileObjectWdfCannotUseFsContexts = 4,
  // The top bit, meant to be combined with one of the small values: 0x80000000 with 4 gives
  // 0x80000004. Mask it off before comparing the class. In C++ the combined value is an integer
  // and needs a cast back to the enum.
  WdfFileObjectCanBeOptional = 0x80000000,
};
struct WDF_FILEOBJECT_CONFIG {
  ULONG Size;
  // Returns void, so the outcome of an open travels through the request, which the driver
  // completes with a status.
  EVT_WDF_DEVICE_FILE_CREATE* EvtDeviceFileCreate;
  EVT_WDF_FILE_CLOSE* EvtFileClose;
  // Comes before EvtFileClose for a file, and runs once.
  EVT_WDF_FILE_CLEANUP* EvtFileCleanup;
  WDF_TRI_STATE AutoForwardCleanupClose;
  WDF_FILEOBJECT_CLASS FileObjectClass;
};
// The parameters go create, close, cleanup. The last two have the same function type, so swapping
// them compiles and would run the callbacks at the wrong stage.
inline void WDF_FILEOBJECT_CONFIG_INIT(WDF_FILEOBJECT_CONFIG* c, EVT_WDF_DEVICE_FILE_CREATE* create,
                                       EVT_WDF_FILE_CLOSE* close, EVT_WDF_FILE_CLEANUP* cleanup) {
  *c = WDF_FILEOBJECT_CONFIG{};
  c->Size = sizeof(*c);
  c->EvtDeviceFileCreate = create;
  c->EvtFileClose = close;
  c->EvtFileCleanup = cleanup;
  c->AutoForwardCleanupClose = WdfUseDefault;
  c->FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
}
void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, WDF_FILEOBJECT_CONFIG* config,
                                      PWDF_OBJECT_ATTRIBUTES file_attributes);

// Creates the device; on success *init is consumed (set to null).
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, PWDF_OBJECT_ATTRIBUTES attributes,
                         WDFDEVICE* device);
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interface_class,
                                        PCUNICODE_STRING reference_string);
void WdfDeviceSetAlignmentRequirement(WDFDEVICE device, ULONG alignment);
ULONG WdfDeviceGetAlignmentRequirement(WDFDEVICE device);
// A mask, one less than the alignment: 0x1040 & 0x3F is 0, so that address is 64-byte aligned,
// while 0x1020 & 0x3F leaves 0x20. Common buffers are aligned to at least 256 bytes, which already
// satisfies this mask.
constexpr ULONG FILE_64_BYTE_ALIGNMENT = 0x3F;

// --- Queues and requests -------------------------------------------------------
enum WDF_IO_QUEUE_DISPATCH_TYPE {
  WdfIoQueueDispatchInvalid = 0,
  WdfIoQueueDispatchSequential,
  WdfIoQueueDispatchParallel,
  WdfIoQueueDispatchManual,
};
using EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL = void(WDFQUEUE queue, WDFREQUEST request,
                                                size_t output_length, size_t input_length,
                                                ULONG io_control_code);
using EVT_WDF_IO_QUEUE_IO_STOP = void(WDFQUEUE queue, WDFREQUEST request, ULONG action_flags);
constexpr ULONG WdfRequestStopActionSuspend = 1;
constexpr ULONG WdfRequestStopActionPurge = 2;
// A flag that arrives together with an action: suspend plus cancelable is 0x10000001. Test
// action_flags with a bitwise and, since comparing with 1 would miss that case.
constexpr ULONG WdfRequestStopRequestCancelable = 0x10000000;
struct WDF_IO_QUEUE_CONFIG {
  ULONG Size;
  WDF_IO_QUEUE_DISPATCH_TYPE DispatchType;
  WDF_TRI_STATE PowerManaged;
  BOOLEAN AllowZeroLengthRequests;
  BOOLEAN DefaultQueue;
  EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL* EvtIoDeviceControl;
  EVT_WDF_IO_QUEUE_IO_STOP* EvtIoStop;
  struct {
    struct {
      ULONG NumberOfPresentedRequests;  // (ULONG)-1 = no limit
    } Parallel;
  } Settings;
};
// Leaves EvtIoDeviceControl and EvtIoStop null, so the driver assigns its handlers between this
// call and WdfIoQueueCreate.
inline void WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(WDF_IO_QUEUE_CONFIG* c,
                                                   WDF_IO_QUEUE_DISPATCH_TYPE type) {
  *c = WDF_IO_QUEUE_CONFIG{};
  c->Size = sizeof(*c);
  c->DispatchType = type;
  c->PowerManaged = WdfUseDefault;
  c->DefaultQueue = TRUE;
  // Set explicitly because the clearing above leaves 0, whereas "no limit" is 0xFFFFFFFF.
  c->Settings.Parallel.NumberOfPresentedRequests = static_cast<ULONG>(-1);
}
NTSTATUS WdfIoQueueCreate(WDFDEVICE device, WDF_IO_QUEUE_CONFIG* config,
                          PWDF_OBJECT_ATTRIBUTES attributes, WDFQUEUE* queue);
WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue);

// Both return the request's one system buffer (buffered I/O); a buffer shorter
// than the minimum gives STATUS_BUFFER_TOO_SMALL.
NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer,
                                       size_t* length);
// Input and output share one buffer, so writing the reply overwrites the input. Copy whatever
// input is still needed before the first write.
NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer,
                                        size_t* length);
// Carries no byte count; a request that returns data goes through
// WdfRequestCompleteWithInformation. After either call the driver must not touch the request or
// its buffer again.
void WdfRequestComplete(WDFREQUEST request, NTSTATUS status);
// For buffered I/O the information value is the number of output bytes to hand back, so a 16-byte
// reply passes 16. It must not exceed what was written to the buffer.
void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information);
WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request);
// The process that sent the request.
PEPROCESS WdfRequestGetRequestorProcess(WDFREQUEST request);

WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT file);

// --- Resources -----------------------------------------------------------------
constexpr UCHAR CmResourceTypeNull = 0;
// Port, interrupt and memory have the same numbers, 1 to 3, as the kResource constants in
// km_hardware.h; change both sets together.
constexpr UCHAR CmResourceTypePort = 1;
constexpr UCHAR CmResourceTypeInterrupt = 2;
constexpr UCHAR CmResourceTypeMemory = 3;
struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  UCHAR ShareDisposition;
  USHORT Flags;
  // Type tells which arm is valid: check for CmResourceTypeMemory before reading Memory, and for
  // CmResourceTypeInterrupt before reading Interrupt. The arms overlap, so the wrong one yields
  // meaningless numbers.
  union {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Memory;
    struct {
      ULONG Level;
      ULONG Vector;
      ULONG_PTR Affinity;
    } Interrupt;
  } u;
};
using PCM_PARTIAL_RESOURCE_DESCRIPTOR = CM_PARTIAL_RESOURCE_DESCRIPTOR*;
ULONG WdfCmResourceListGetCount(WDFCMRESLIST list);
// May return null for an index below the count, because an entry marked as not present is still
// counted. With three entries and the second absent, the count is 3 and index 1 gives null, so a
// loop must test each result.
PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST list, ULONG index);

// --- Interrupts ----------------------------------------------------------------
using EVT_WDF_INTERRUPT_ISR = BOOLEAN(WDFINTERRUPT interrupt, ULONG message_id);
using EVT_WDF_INTERRUPT_DPC = void(WDFINTERRUPT interrupt, WDFOBJECT associated_object);
using EVT_WDF_INTERRUPT_ENABLE = NTSTATUS(WDFINTERRUPT interrupt, WDFDEVICE associated_device);
using EVT_WDF_INTERRUPT_DISABLE = NTSTATUS(WDFINTERRUPT interrupt, WDFDEVICE associated_device);
struct WDF_INTERRUPT_CONFIG {
  ULONG Size;
  WDFSPINLOCK SpinLock;
  WDF_TRI_STATE ShareVector;
  BOOLEAN FloatingSave;
  BOOLEAN AutomaticSerialization;
  // Runs at DEVICE_LEVEL, where a wait lock or KeSetEvent is not allowed. Such work is handed to
  // EvtInterruptDpc through WdfInterruptQueueDpcForIsr. Several messages can collapse into one
  // deferred run, so that routine should handle everything outstanding and not assume one event
  // per call.
  EVT_WDF_INTERRUPT_ISR* EvtInterruptIsr;
  EVT_WDF_INTERRUPT_DPC* EvtInterruptDpc;
  EVT_WDF_INTERRUPT_ENABLE* EvtInterruptEnable;
  EVT_WDF_INTERRUPT_DISABLE* EvtInterruptDisable;
  PCM_PARTIAL_RESOURCE_DESCRIPTOR InterruptRaw;
  PCM_PARTIAL_RESOURCE_DESCRIPTOR InterruptTranslated;
  WDF_TRI_STATE ReportInactiveOnPowerDown;
};
// The spin lock, the enable and disable callbacks and the two resource pointers stay null; set the
// ones needed afterwards.
inline void WDF_INTERRUPT_CONFIG_INIT(WDF_INTERRUPT_CONFIG* c, EVT_WDF_INTERRUPT_ISR* isr,
                                      EVT_WDF_INTERRUPT_DPC* dpc) {
  *c = WDF_INTERRUPT_CONFIG{};
  c->Size = sizeof(*c);
  c->ShareVector = WdfUseDefault;
  c->EvtInterruptIsr = isr;
  c->EvtInterruptDpc = dpc;
  c->ReportInactiveOnPowerDown = WdfUseDefault;
}
struct WDF_INTERRUPT_INFO {
  ULONG Size;
  ULONG64 Reserved1;
  ULONG_PTR TargetProcessorSet;
  ULONG Reserved2;
  ULONG MessageNumber;
  ULONG Vector;
  KIRQL Irql;
  BOOLEAN MessageSignaled;
};
// Call this before WdfInterruptGetInfo, so that Size is set and the fields start from zero.
inline void WDF_INTERRUPT_INFO_INIT(WDF_INTERRUPT_INFO* i) {
  *i = WDF_INTERRUPT_INFO{};
  i->Size = sizeof(*i);
}
// Interrupt objects are connected to the device's message interrupts in
// creation order: the n-th object created serves message n.
NTSTATUS WdfInterruptCreate(WDFDEVICE device, WDF_INTERRUPT_CONFIG* config,
                            PWDF_OBJECT_ATTRIBUTES attributes, WDFINTERRUPT* interrupt);
// Queues the interrupt's deferred routine; false when it is already queued.
BOOLEAN WdfInterruptQueueDpcForIsr(WDFINTERRUPT interrupt);
void WdfInterruptGetInfo(WDFINTERRUPT interrupt, WDF_INTERRUPT_INFO* info);
WDFDEVICE WdfInterruptGetDevice(WDFINTERRUPT interrupt);

// --- DMA -----------------------------------------------------------------------
enum WDF_DMA_PROFILE {
  WdfDmaProfileInvalid = 0,
  WdfDmaProfilePacket,
  WdfDmaProfileScatterGather,
  WdfDmaProfilePacket64,
  WdfDmaProfileScatterGather64,
};
struct WDF_DMA_ENABLER_CONFIG {
  ULONG Size;
  WDF_DMA_PROFILE Profile;
  size_t MaximumLength;
  ULONG WdmDmaVersionOverride;
};
inline void WDF_DMA_ENABLER_CONFIG_INIT(WDF_DMA_ENABLER_CONFIG* c, WDF_DMA_PROFILE profile,
                                        size_t max_length) {
  *c = WDF_DMA_ENABLER_CONFIG{};
  c->Size = sizeof(*c);
  c->Profile = profile;
  c->MaximumLength = max_length;
}
NTSTATUS WdfDmaEnablerCreate(WDFDEVICE device, WDF_DMA_ENABLER_CONFIG* config,
                             PWDF_OBJECT_ATTRIBUTES attributes, WDFDMAENABLER* enabler);
// A physically contiguous buffer the device reaches at its bus (logical)
// address; the buffer is aligned to the device's alignment requirement and to
// at least 256 bytes.
NTSTATUS WdfCommonBufferCreate(WDFDMAENABLER enabler, size_t length,
                               PWDF_OBJECT_ATTRIBUTES attributes, WDFCOMMONBUFFER* buffer);
// The address for the driver's own reads and writes. It means nothing to the device, which needs
// the logical address below.
PVOID WdfCommonBufferGetAlignedVirtualAddress(WDFCOMMONBUFFER buffer);
// The address to program into the device. A device access must lie wholly inside one buffer: with
// a buffer at 0x10000 of length 0x1000, a transfer of 0x200 bytes at 0x10F00 would end at 0x11100,
// past the end at 0x11000, and translates to null.
PHYSICAL_ADDRESS WdfCommonBufferGetAlignedLogicalAddress(WDFCOMMONBUFFER buffer);
size_t WdfCommonBufferGetLength(WDFCOMMONBUFFER buffer);

// --- Locks ---------------------------------------------------------------------
// A spin lock raises to DISPATCH_LEVEL while held.
NTSTATUS WdfSpinLockCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFSPINLOCK* lock);
// Not recursive: the lock is backed by a plain mutex, so a thread must not take it twice. While it
// is held the level is DISPATCH_LEVEL, so taking a wait lock inside it ends in a bug check.
void WdfSpinLockAcquire(WDFSPINLOCK lock);
// The level to return to is kept in the lock itself, so release nested locks in reverse order. If
// A was taken at level 0 and B inside it at level 2, releasing A first would drop to 0 with B
// still held.
void WdfSpinLockRelease(WDFSPINLOCK lock);
// A wait lock may only be taken at PASSIVE_LEVEL (checked: a bug check otherwise).
NTSTATUS WdfWaitLockCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFWAITLOCK* lock);
// When a timeout is given, check for STATUS_TIMEOUT by name: it passes NT_SUCCESS although the
// lock was not obtained. The lock is not recursive.
NTSTATUS WdfWaitLockAcquire(WDFWAITLOCK lock, PLONGLONG timeout);
// Must be called by the thread that acquired the lock, as the timed mutex behind it requires, and
// not after an acquire that timed out.
void WdfWaitLockRelease(WDFWAITLOCK lock);
