// Hardware regions, DMA buffers and interrupts.
#include <cstring>

#include "driver.h"
#include "trace.h"

// Sets up what the driver needs from the card and takes it down again: one interrupt object per
// message, two DMA buffers, and the register and block regions. Handles and addresses are kept in
// the device context, which the request handlers read. An interrupt travels from the ISR, which
// only queues a DPC, to the DPC, which sets the event registered for that message while holding
// EventLock. Prepare-hardware maps the regions from the translated resource list; release-hardware
// unmaps them and drops the registered events, so both have to be established again after a
// restart.
NTSTATUS InterruptsCreate(DEVICE_CONTEXT* Context) {
  WDF_INTERRUPT_CONFIG config;
  WDF_INTERRUPT_CONFIG_INIT(&config, EvtInterruptIsr, EvtInterruptDpc);
  config.EvtInterruptEnable = EvtInterruptEnable;
  config.EvtInterruptDisable = EvtInterruptDisable;
  // Asks the framework to serialise the DPC with other callbacks under the device. The ISR is not
  // covered by this, and Events has its own lock.
  config.AutomaticSerialization = TRUE;
  NTSTATUS result = STATUS_SUCCESS;
  // The loop goes on after a failure so that each failing message is traced, while result keeps
  // the first failing status.
  for (ULONG i = 0; i < KESTREL_MESSAGE_COUNT; ++i) {
    NTSTATUS status = WdfInterruptCreate(Context->Device, &config, WDF_NO_OBJECT_ATTRIBUTES,
                                         &Context->Interrupts[i]);
    if (!NT_SUCCESS(status)) {
      TraceEvents(TRACE_LEVEL_ERROR, TRACE_INTERRUPT, "interrupt %u creation failed 0x%08X", i,
                  static_cast<unsigned>(status));
      // A device missing any of its interrupts would lose that message's
      // events for good: the first failure fails the device's creation.
      if (NT_SUCCESS(result)) result = status;
    }
  }
  return result;
}

// Runs at device interrupt level, so it touches neither the card nor the context. A DPC that is
// already queued is not queued a second time: several messages arriving before it runs end in one
// event set.
BOOLEAN EvtInterruptIsr(WDFINTERRUPT Interrupt, ULONG MessageID) {
  // Messages 0 to 6 are accepted; 7 gets FALSE, which tells the system that the interrupt was not
  // recognised.
  if (MessageID >= KESTREL_MESSAGE_COUNT) return FALSE;
  WdfInterruptQueueDpcForIsr(Interrupt);
  return TRUE;
}

void EvtInterruptDpc(WDFINTERRUPT Interrupt, WDFOBJECT AssociatedObject) {
  // The DPC is not handed the message number as the ISR is, so it asks the framework for it.
  WDF_INTERRUPT_INFO info;
  WDF_INTERRUPT_INFO_INIT(&info);
  WdfInterruptGetInfo(Interrupt, &info);
  DEVICE_CONTEXT* context = DeviceGetContext(AssociatedObject);
  if (info.MessageNumber >= KESTREL_MESSAGE_COUNT) return;
  WdfSpinLockAcquire(context->EventLock);
  // The lock is held across the test and the set, so a re-registration or release-hardware cannot
  // drop the event's reference in between. An empty slot means nobody is listening, and the
  // message is discarded.
  if (context->Events[info.MessageNumber])
    KeSetEvent(context->Events[info.MessageNumber], 0, FALSE);
  WdfSpinLockRelease(context->EventLock);
}

// Writes no register of the card; masking there is left to whoever writes its registers.
NTSTATUS EvtInterruptEnable(WDFINTERRUPT Interrupt, WDFDEVICE AssociatedDevice) {
  UNREFERENCED_PARAMETER(AssociatedDevice);
  TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_INTERRUPT, "enable %p", static_cast<void*>(Interrupt));
  return STATUS_SUCCESS;
}

NTSTATUS EvtInterruptDisable(WDFINTERRUPT Interrupt, WDFDEVICE AssociatedDevice) {
  UNREFERENCED_PARAMETER(AssociatedDevice);
  TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_INTERRUPT, "disable %p", static_cast<void*>(Interrupt));
  return STATUS_SUCCESS;
}

// Allocates one common buffer and describes it with an MDL, which MapBuffer later needs to map it
// into a process. The buffer is a framework object and goes away with its parent, but the MDL is
// not and has to be freed with IoFreeMdl.
static NTSTATUS CreateBuffer(DEVICE_CONTEXT* Context, WDFCOMMONBUFFER* buffer, PVOID* address,
                             PHYSICAL_ADDRESS* bus_address, PMDL* mdl, const char* name) {
  NTSTATUS status = WdfCommonBufferCreate(Context->DmaEnabler, KESTREL_DMA_LENGTH,
                                          WDF_NO_OBJECT_ATTRIBUTES, buffer);
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_HARDWARE, "%s buffer creation failed 0x%08X", name,
                static_cast<unsigned>(status));
    return status;
  }
  *address = WdfCommonBufferGetAlignedVirtualAddress(*buffer);
  *bus_address = WdfCommonBufferGetAlignedLogicalAddress(*buffer);
  // The whole buffer can be mapped into a user process, so old kernel memory must not remain in
  // it.
  RtlZeroMemory(*address, KESTREL_DMA_LENGTH);
  TraceEvents(TRACE_LEVEL_INFORMATION, TRACE_HARDWARE, "%s buffer at %p bus 0x%llX length %zu",
              name, *address, static_cast<unsigned long long>(bus_address->QuadPart),
              KESTREL_DMA_LENGTH);
  *mdl = IoAllocateMdl(*address, static_cast<ULONG>(KESTREL_DMA_LENGTH), FALSE, FALSE, nullptr);
  if (!*mdl) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_HARDWARE, "%s buffer MDL allocation failed", name);
    return STATUS_UNSUCCESSFUL;
  }
  // Common buffer memory is nonpaged, so the MDL's page list can be filled in without locking
  // pages: 39,600,128 bytes are 9668 pages of 4096.
  MmBuildMdlForNonPagedPool(*mdl);
  return STATUS_SUCCESS;
}

NTSTATUS DmaBuffersCreate(DEVICE_CONTEXT* Context) {
  // Must come before the buffers are created, because common buffers take their alignment from the
  // device. The value is a mask: 0xFF means a multiple of 256.
  WdfDeviceSetAlignmentRequirement(Context->Device, KESTREL_DMA_ALIGNMENT);
  WDF_DMA_ENABLER_CONFIG config;
  // The 64-bit profile allows bus addresses above 4 GB, and the maximum length lets one transfer
  // cover a whole buffer.
  WDF_DMA_ENABLER_CONFIG_INIT(&config, WdfDmaProfilePacket64, KESTREL_DMA_LENGTH);
  config.WdmDmaVersionOverride = 3;
  NTSTATUS status =
      WdfDmaEnablerCreate(Context->Device, &config, WDF_NO_OBJECT_ATTRIBUTES, &Context->DmaEnabler);
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_HARDWARE, "DMA enabler creation failed 0x%08X",
                static_cast<unsigned>(status));
    return status;
  }
  status = CreateBuffer(Context, &Context->OutputBuffer, &Context->OutputBufferAddress,
                        &Context->OutputBufferBusAddress, &Context->OutputBufferMdl, "output");
  if (!NT_SUCCESS(status)) return status;
  status = CreateBuffer(Context, &Context->InputBuffer, &Context->InputBufferAddress,
                        &Context->InputBufferBusAddress, &Context->InputBufferMdl, "input");
  if (!NT_SUCCESS(status)) return status;
  return STATUS_SUCCESS;
}

NTSTATUS EvtDevicePrepareHardware(WDFDEVICE Device, WDFCMRESLIST ResourcesRaw,
                                  WDFCMRESLIST ResourcesTranslated) {
  // The translated list is the one used, since mapping needs physical addresses as the processor
  // sees them.
  UNREFERENCED_PARAMETER(ResourcesRaw);
  TraceEvents(TRACE_LEVEL_INFORMATION, TRACE_HARDWARE, "prepare hardware");
  NTSTATUS status = HardwareMapRegions(DeviceGetContext(Device), ResourcesTranslated);
  if (NT_SUCCESS(status)) TraceEvents(TRACE_LEVEL_INFORMATION, TRACE_HARDWARE, "hardware prepared");
  return status;
}

// Maps one of the card's regions uncached; its length is kept only once it
// is mapped.
static NTSTATUS MapRegion(PHYSICAL_ADDRESS start, ULONG length, PVOID* address,
                          ULONG* mapped_length) {
  *address = MmMapIoSpaceEx(start, length, PAGE_READWRITE | PAGE_NOCACHE);
  // A failed mapping leaves the address null, which release-hardware takes to mean that there is
  // nothing to unmap.
  if (!*address) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_HARDWARE, "mapping 0x%llX length %u failed",
                static_cast<unsigned long long>(start.QuadPart), length);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *mapped_length = length;
  return STATUS_SUCCESS;
}

// Finds the two regions by their exact lengths, 1 MB for registers and 2 MB for the block, and not
// by their position in the list.
NTSTATUS HardwareMapRegions(DEVICE_CONTEXT* Context, WDFCMRESLIST Translated) {
  if (WdfCmResourceListGetCount(Translated) == 0) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_HARDWARE, "no resources");
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  bool have_registers = false;
  bool have_block = false;
  PHYSICAL_ADDRESS registers{};
  PHYSICAL_ADDRESS block{};
  for (ULONG i = 0; i < WdfCmResourceListGetCount(Translated); ++i) {
    PCM_PARTIAL_RESOURCE_DESCRIPTOR d = WdfCmResourceListGetDescriptor(Translated, i);
    if (!d) {
      TraceEvents(TRACE_LEVEL_ERROR, TRACE_HARDWARE, "resource %u missing", i);
      return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    // The list also carries other resources, such as the interrupts.
    if (d->Type != CmResourceTypeMemory) continue;
    // The first range of the right length wins; a later one of the same length is only traced.
    if (!have_registers && d->u.Memory.Length == KESTREL_REGISTER_LENGTH) {
      registers = d->u.Memory.Start;
      have_registers = true;
    }
    if (!have_block && d->u.Memory.Length == KESTREL_BLOCK_LENGTH) {
      block = d->u.Memory.Start;
      have_block = true;
    }
    // The traced end is inclusive: start 0xF0000000 with length 0x100000 prints
    // 0xF0000000-0xF00FFFFF.
    TraceEvents(
        TRACE_LEVEL_INFORMATION, TRACE_HARDWARE, "memory 0x%llX-0x%llX",
        static_cast<unsigned long long>(d->u.Memory.Start.QuadPart),
        static_cast<unsigned long long>(d->u.Memory.Start.QuadPart + d->u.Memory.Length - 1));
  }
  if (!have_registers || !have_block) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_HARDWARE, "register or block region not found");
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  // If the block mapping fails after this one succeeded, the register mapping stays in the
  // context, and the framework's call to release-hardware after a failed prepare unmaps it.
  NTSTATUS status = MapRegion(registers, KESTREL_REGISTER_LENGTH, &Context->RegisterRegionAddress,
                              &Context->RegisterRegionLength);
  if (!NT_SUCCESS(status)) return status;
  return MapRegion(block, KESTREL_BLOCK_LENGTH, &Context->BlockRegionAddress,
                   &Context->BlockRegionLength);
}

NTSTATUS EvtDeviceReleaseHardware(WDFDEVICE Device, WDFCMRESLIST ResourcesTranslated) {
  UNREFERENCED_PARAMETER(ResourcesTranslated);
  DEVICE_CONTEXT* context = DeviceGetContext(Device);
  // The null tests let this run after a prepare that mapped only one region or none, and clearing
  // the fields makes a repeated call harmless.
  if (context->RegisterRegionAddress) {
    MmUnmapIoSpace(context->RegisterRegionAddress, context->RegisterRegionLength);
    context->RegisterRegionAddress = nullptr;
    context->RegisterRegionLength = 0;
  }
  if (context->BlockRegionAddress) {
    MmUnmapIoSpace(context->BlockRegionAddress, context->BlockRegionLength);
    context->BlockRegionAddress = nullptr;
    context->BlockRegionLength = 0;
  }
  // The pointers are moved out under the lock and dereferenced after it, so the DPC sees either a
  // referenced event or an empty slot, and no object's final release runs with the spin lock held.
  PKEVENT dropped[KESTREL_MESSAGE_COUNT] = {};
  WdfSpinLockAcquire(context->EventLock);
  for (ULONG i = 0; i < KESTREL_MESSAGE_COUNT; ++i) {
    dropped[i] = context->Events[i];
    context->Events[i] = nullptr;
  }
  WdfSpinLockRelease(context->EventLock);
  for (PKEVENT event : dropped) {
    if (event) ObDereferenceObject(event);
  }
  TraceEvents(TRACE_LEVEL_INFORMATION, TRACE_HARDWARE, "hardware released");
  return STATUS_SUCCESS;
}
