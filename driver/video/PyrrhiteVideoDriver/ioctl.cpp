// The eleven device-control requests.
#include <cstring>

#include "driver.h"
#include "trace.h"

namespace {

// Whether a 64-bit field of the caller can be a pointer or handle here.
constexpr bool FitsPointer(ULONG64 value) {
  // In a 32-bit driver a value such as 0x100001000 is refused here; the cast to a pointer would
  // otherwise cut it to 0x1000.
  return sizeof(ULONG_PTR) >= sizeof(ULONG64) || (value >> 32) == 0;
}

// Copies the request's input record out of the system buffer, before any
// output is written over it (input and output share the buffer).
template <class Record>
NTSTATUS RetrieveInputRecord(WDFREQUEST request, Record* record) {
  PVOID in;
  // The size is a minimum: a shorter input fails and leaves the record unset, a longer one is
  // accepted and its tail ignored.
  NTSTATUS status = WdfRequestRetrieveInputBuffer(request, sizeof(Record), &in, nullptr);
  if (NT_SUCCESS(status)) std::memcpy(record, in, sizeof(Record));
  return status;
}

// The register at `offset`, or null when it does not lie wholly inside the
// register region.
volatile ULONG* RegisterAt(const DEVICE_CONTEXT* context, ULONG offset) {
  // The sum is taken in 64 bits, so offset 0xFFFFFFFC gives 0x100000000 and is refused instead of
  // wrapping to 0. With the 0x100000-byte region the last accepted offset is 0xFFFFC. After
  // release-hardware the length is 0 and no offset passes.
  if (static_cast<ULONG64>(offset) + sizeof(ULONG) > context->RegisterRegionLength) return nullptr;
  return reinterpret_cast<volatile ULONG*>(static_cast<PUCHAR>(context->RegisterRegionAddress) +
                                           offset);
}

NTSTATUS RegisterRead(DEVICE_CONTEXT* context, WDFREQUEST request, ULONG_PTR* information) {
  ULONG offset;
  NTSTATUS status = RetrieveInputRecord(request, &offset);
  if (!NT_SUCCESS(status)) return status;
  PVOID out;
  // The output buffer is checked before the register is touched, because a read can change the
  // card: reading the interrupt status clears it, and a request that failed afterwards would lose
  // those bits.
  status = WdfRequestRetrieveOutputBuffer(request, sizeof(ULONG), &out, nullptr);
  if (!NT_SUCCESS(status)) return status;
  volatile ULONG* reg = RegisterAt(context, offset);
  if (!reg) return STATUS_INVALID_PARAMETER;
  ULONG value = READ_REGISTER_ULONG(reg);
  // Overwrites the offset in the shared system buffer, which is why the offset was copied out
  // first.
  std::memcpy(out, &value, sizeof value);
  *information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

NTSTATUS RegisterWrite(DEVICE_CONTEXT* context, WDFREQUEST request) {
  KESTREL_REGISTER_WRITE record;
  NTSTATUS status = RetrieveInputRecord(request, &record);
  if (!NT_SUCCESS(status)) return status;
  volatile ULONG* reg = RegisterAt(context, record.Offset);
  if (!reg) return STATUS_INVALID_PARAMETER;
  WRITE_REGISTER_ULONG(reg, record.Value);
  // Orders the register store before the memory accesses that follow it.
  KeMemoryBarrier();
  return STATUS_SUCCESS;
}

// Block read copies from the card into the caller's buffer, block write the
// other way.  The caller's buffer is probed and locked for the calling process
// before it is touched.
NTSTATUS BlockAccess(DEVICE_CONTEXT* context, WDFREQUEST request, bool read) {
  KESTREL_BLOCK_ACCESS record;
  NTSTATUS status = RetrieveInputRecord(request, &record);
  if (!NT_SUCCESS(status)) return status;
  // Added in 64 bits so that a large offset and length cannot wrap. Offset 0x1FF000 with length
  // 0x1000 ends exactly at 0x200000 and is accepted; one byte more is refused.
  if (static_cast<ULONG64>(record.Offset) + record.Length > context->BlockRegionLength) {
    return STATUS_INVALID_PARAMETER;
  }
  // An empty transfer succeeds without looking at the buffer address, and no MDL is built for zero
  // bytes.
  if (record.Length == 0) return STATUS_SUCCESS;
  // The buffer address is resolved in the current process, so in any other context it would name
  // somebody else's memory.
  if (PsGetCurrentProcess() != WdfRequestGetRequestorProcess(request)) return STATUS_ACCESS_DENIED;
  if (!FitsPointer(record.Buffer)) return STATUS_ACCESS_VIOLATION;

  // This only describes the range; the pages are checked and pinned by the probe below.
  PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(record.Buffer)),
                           record.Length, FALSE, FALSE, nullptr);
  if (!mdl) return STATUS_INSUFFICIENT_RESOURCES;
  try {
    // The access is named from the memory's side: a block read writes into the caller's buffer, so
    // that buffer must be writable. UserMode makes the probe refuse kernel addresses.
    MmProbeAndLockPages(mdl, UserMode, read ? IoWriteAccess : IoReadAccess);
  } catch (const KM_RAISED_EXCEPTION& e) {
    // The probe raised, so no pages are locked and only the MDL has to be freed.
    IoFreeMdl(mdl);
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_QUEUE, "caller's buffer failed the probe 0x%08X",
                static_cast<unsigned>(e.Code));
    return e.Code;
  }
  // The copy goes through a kernel address of the locked pages, so it does not depend on the
  // caller keeping its own mapping. The result is null when system address space runs short.
  auto* buffer = static_cast<PUCHAR>(
      MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority | MdlMappingNoExecute));
  if (!buffer) {
    // From here on the pages are locked and must be unlocked before the MDL is freed.
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* region = static_cast<volatile UCHAR*>(context->BlockRegionAddress) + record.Offset;
  // Data moves straight between the card and the caller's pages, not through the system buffer, so
  // the request reports 0 bytes of information. Single-byte accesses allow any offset and length.
  if (read) {
    for (ULONG i = 0; i < record.Length; ++i) buffer[i] = READ_REGISTER_UCHAR(region + i);
  } else {
    for (ULONG i = 0; i < record.Length; ++i) WRITE_REGISTER_UCHAR(region + i, buffer[i]);
    KeMemoryBarrier();
  }
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
  return STATUS_SUCCESS;
}

// Returns the full 64-bit bus address whatever the caller's pointer size; the caller programs it
// into the card's descriptors.
NTSTATUS BusAddress(WDFREQUEST request, PHYSICAL_ADDRESS address, ULONG_PTR* information) {
  PVOID out;
  NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, sizeof(ULONG64), &out, nullptr);
  if (!NT_SUCCESS(status)) return status;
  auto value = static_cast<ULONG64>(address.QuadPart);
  std::memcpy(out, &value, sizeof value);
  *information = sizeof(ULONG64);
  return STATUS_SUCCESS;
}

// Maps a DMA buffer into the calling process, once per open file.
NTSTATUS MapBuffer(DEVICE_CONTEXT* context, WDFREQUEST request, bool input,
                   ULONG_PTR* information) {
  PVOID out;
  // Checked before anything is mapped, so a mapping is not left behind whose address could not be
  // returned.
  NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, sizeof(ULONG64), &out, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // The mapping goes into the address space of the current process, which
  // must be the one that asked for it.
  PEPROCESS process = PsGetCurrentProcess();
  if (process != WdfRequestGetRequestorProcess(request)) return STATUS_ACCESS_DENIED;
  FILE_OBJECT_CONTEXT* file = FileGetContext(WdfRequestGetFileObject(request));
  ULONG64* mapping = input ? &file->InputMapping : &file->OutputMapping;
  PEPROCESS* owner = input ? &file->InputOwner : &file->OutputOwner;
  PMDL mdl = input ? context->InputBufferMdl : context->OutputBufferMdl;

  // Held from the test of the mapping until it is stored, so of two simultaneous requests one
  // creates the mapping and the other finds it. A wait lock is used because mapping into a process
  // cannot be done at the level a spin lock raises to.
  WdfWaitLockAcquire(file->Lock, nullptr);
  // A repeated request returns the existing address. Nothing is counted, so a single unmap undoes
  // any number of maps.
  if (*mapping) {
    // The stored address has meaning only in the process that made the mapping, even if another
    // process holds a handle to the same open file.
    if (*owner != process) {
      status = STATUS_ACCESS_DENIED;
    } else {
      std::memcpy(out, mapping, sizeof(ULONG64));
      *information = sizeof(ULONG64);
    }
    WdfWaitLockRelease(file->Lock);
    return status;
  }
  try {
    // A user-mode mapping reports failure by raising an exception, hence the try block. The input
    // buffer is mapped read-only for the process, the output buffer writable.
    PVOID address = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmNonCached, nullptr, FALSE,
                                                 input ? MdlMappingNoWrite : 0);
    *mapping = static_cast<ULONG64>(reinterpret_cast<ULONG_PTR>(address));
    if (!address) status = STATUS_UNSUCCESSFUL;
  } catch (const KM_RAISED_EXCEPTION& e) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_QUEUE, "mapping raised 0x%08X",
                static_cast<unsigned>(e.Code));
    *mapping = 0;
    status = STATUS_UNSUCCESSFUL;
  }
  if (NT_SUCCESS(status)) {
    // The reference keeps the process object from being freed and its address reused, so comparing
    // owner pointers stays meaningful.
    ObReferenceObject(process);
    *owner = process;
    std::memcpy(out, mapping, sizeof(ULONG64));
    *information = sizeof(ULONG64);
  }
  WdfWaitLockRelease(file->Lock);
  return status;
}

// Undoes MapBuffer. The mapping and its owner are cleared before the lock is released, so a second
// unmap gets STATUS_INVALID_ADDRESS and a later map starts afresh.
NTSTATUS UnmapBuffer(DEVICE_CONTEXT* context, WDFREQUEST request, bool input) {
  FILE_OBJECT_CONTEXT* file = FileGetContext(WdfRequestGetFileObject(request));
  ULONG64* mapping = input ? &file->InputMapping : &file->OutputMapping;
  PEPROCESS* owner = input ? &file->InputOwner : &file->OutputOwner;
  NTSTATUS status = STATUS_SUCCESS;
  WdfWaitLockAcquire(file->Lock, nullptr);
  if (!*mapping) {
    status = STATUS_INVALID_ADDRESS;
  } else if (*owner != PsGetCurrentProcess()) {
    status = STATUS_ACCESS_DENIED;  // another process's address space
  } else {
    // Has to run in the owning process and with the same MDL the mapping was made from.
    MmUnmapLockedPages(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(*mapping)),
                       input ? context->InputBufferMdl : context->OutputBufferMdl);
    *mapping = 0;
    // Gives back the reference MapBuffer took on the process.
    ObDereferenceObject(*owner);
    *owner = nullptr;
  }
  WdfWaitLockRelease(file->Lock);
  return status;
}

NTSTATUS RegisterEvent(DEVICE_CONTEXT* context, WDFREQUEST request) {
  KESTREL_EVENT_REGISTRATION record;
  NTSTATUS status = RetrieveInputRecord(request, &record);
  if (!NT_SUCCESS(status)) return status;
  if (record.MessageIndex >= KESTREL_MESSAGE_COUNT) return STATUS_INVALID_PARAMETER;
  // The handle names an object of the requesting process: it can only be
  // looked up in that process's context.
  if (PsGetCurrentProcess() != WdfRequestGetRequestorProcess(request)) return STATUS_ACCESS_DENIED;

  // The earlier registration is removed before the new handle is looked at, so a bad handle leaves
  // the slot empty. Passing handle 0 therefore works as an unregister, although it returns an
  // error. A bad index or a wrong process has already returned and leaves the slot as it was.
  WdfSpinLockAcquire(context->EventLock);
  PKEVENT old = context->Events[record.MessageIndex];
  context->Events[record.MessageIndex] = nullptr;
  WdfSpinLockRelease(context->EventLock);
  if (old) ObDereferenceObject(old);

  if (!FitsPointer(record.Event)) return STATUS_INVALID_HANDLE;
  PVOID object = nullptr;
  // Looked up outside the spin lock, since handle lookup needs passive level. The object must be
  // an event and the caller's handle must grant the right to set it; the reference gained here
  // passes to the slot.
  status =
      ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(record.Event)),
                                EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr);
  if (!NT_SUCCESS(status)) return status;

  // The slot may have been filled since it was emptied. If two requests for index 2 both empty it
  // and the first stores its event, the second finds that event as raced, replaces it and releases
  // it: the last one wins.
  WdfSpinLockAcquire(context->EventLock);
  PKEVENT raced =
      context->Events[record.MessageIndex];  // a concurrent registration at the same index
  context->Events[record.MessageIndex] = static_cast<PKEVENT>(object);
  WdfSpinLockRelease(context->EventLock);
  if (raced) ObDereferenceObject(raced);
  return STATUS_SUCCESS;
}

}  // namespace

// Runs each request to its end and completes it once, at the bottom; the handlers only return a
// status and, where they fill the system buffer, a byte count.
void EvtIoDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                        size_t InputBufferLength, ULONG IoControlCode) {
  TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_QUEUE, "code 0x%X in %zu out %zu", IoControlCode,
              InputBufferLength, OutputBufferLength);
  DEVICE_CONTEXT* context = DeviceGetContext(WdfIoQueueGetDevice(Queue));
  ULONG_PTR information = 0;
  NTSTATUS status;
  switch (IoControlCode) {
    case IOCTL_KESTREL_REGISTER_READ:
      status = RegisterRead(context, Request, &information);
      break;
    case IOCTL_KESTREL_REGISTER_WRITE:
      status = RegisterWrite(context, Request);
      break;
    case IOCTL_KESTREL_BLOCK_READ:
      status = BlockAccess(context, Request, true);
      break;
    case IOCTL_KESTREL_BLOCK_WRITE:
      status = BlockAccess(context, Request, false);
      break;
    case IOCTL_KESTREL_GET_INPUT_BUFFER_ADDRESS:
      status = BusAddress(Request, context->InputBufferBusAddress, &information);
      break;
    case IOCTL_KESTREL_GET_OUTPUT_BUFFER_ADDRESS:
      status = BusAddress(Request, context->OutputBufferBusAddress, &information);
      break;
    case IOCTL_KESTREL_MAP_INPUT_BUFFER:
      status = MapBuffer(context, Request, true, &information);
      break;
    case IOCTL_KESTREL_MAP_OUTPUT_BUFFER:
      status = MapBuffer(context, Request, false, &information);
      break;
    case IOCTL_KESTREL_UNMAP_INPUT_BUFFER:
      status = UnmapBuffer(context, Request, true);
      break;
    case IOCTL_KESTREL_UNMAP_OUTPUT_BUFFER:
      status = UnmapBuffer(context, Request, false);
      break;
    case IOCTL_KESTREL_REGISTER_EVENT:
      status = RegisterEvent(context, Request);
      break;
    default:
      TraceEvents(TRACE_LEVEL_ERROR, TRACE_QUEUE, "unknown code 0x%X", IoControlCode);
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_QUEUE, "code 0x%X failed 0x%08X", IoControlCode,
                static_cast<unsigned>(status));
    // A failed request reports no output bytes.
    information = 0;
  } else {
    TraceEvents(TRACE_LEVEL_INFORMATION, TRACE_QUEUE, "code 0x%X done", IoControlCode);
  }
  // The request must not be touched after this call.
  WdfRequestCompleteWithInformation(Request, status, information);
}
