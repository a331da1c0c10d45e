// PyrrhiteVideoDriver: the kernel driver of the PCI Express video I/O card.
// Its whole interface is the device interface and the eleven device-control
// requests of kestrel_ioctl.h.
#pragma once

#include "kestrel_ioctl.h"
#include "kmdf.h"

constexpr ULONG KESTREL_MESSAGE_COUNT = KESTREL_INTERRUPT_MESSAGES;
constexpr ULONG KESTREL_REGISTER_LENGTH = KESTREL_REGISTER_REGION_LENGTH;
constexpr ULONG KESTREL_BLOCK_LENGTH = KESTREL_BLOCK_REGION_LENGTH;
constexpr size_t KESTREL_DMA_LENGTH = KESTREL_DMA_BUFFER_SIZE;
// The card takes bus addresses with their low 8 bits cleared, so a buffer on
// a mere 64-byte boundary would be transferred at the wrong address: the
// device asks for 256-byte alignment.
constexpr ULONG KESTREL_DMA_ALIGNMENT = 0xFF;

extern const GUID GUID_DEVINTERFACE_KESTREL;

// Per-device context.
struct DEVICE_CONTEXT {
  WDFDEVICE Device;
  PVOID RegisterRegionAddress;
  ULONG RegisterRegionLength;
  PVOID BlockRegionAddress;
  ULONG BlockRegionLength;
  WDFINTERRUPT Interrupts[KESTREL_MESSAGE_COUNT];
  WDFDMAENABLER DmaEnabler;
  WDFCOMMONBUFFER OutputBuffer;
  PVOID OutputBufferAddress;
  PHYSICAL_ADDRESS OutputBufferBusAddress;
  PMDL OutputBufferMdl;
  WDFCOMMONBUFFER InputBuffer;
  PVOID InputBufferAddress;
  PHYSICAL_ADDRESS InputBufferBusAddress;
  PMDL InputBufferMdl;
  PKEVENT Events[KESTREL_MESSAGE_COUNT];
  // Guards Events between the register-event request, the DPC and
  // release-hardware.
  WDFSPINLOCK EventLock;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DEVICE_CONTEXT, DeviceGetContext)

// Per-open-file context: the process mappings of the two DMA buffers.
struct FILE_OBJECT_CONTEXT {
  ULONG64 InputMapping;
  ULONG64 OutputMapping;
  // The process each mapping was made in (referenced while it exists), so
  // that only that process unmaps it and cleanup unmaps it there.
  PEPROCESS InputOwner;
  PEPROCESS OutputOwner;
  // Serialises map, unmap and cleanup of this open file.
  WDFWAITLOCK Lock;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FILE_OBJECT_CONTEXT, FileGetContext)

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

// Driver set-up and requests.
EVT_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
EVT_WDF_OBJECT_CONTEXT_CLEANUP EvtDriverContextCleanup;
EVT_WDF_OBJECT_CONTEXT_CLEANUP EvtDeviceContextCleanup;
EVT_WDF_DEVICE_FILE_CREATE EvtDeviceFileCreate;
EVT_WDF_FILE_CLEANUP EvtFileCleanup;
EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl;
EVT_WDF_IO_QUEUE_IO_STOP EvtIoStop;
NTSTATUS DeviceCreate(PWDFDEVICE_INIT DeviceInit);
NTSTATUS QueueInitialize(WDFDEVICE Device);

// Hardware regions, DMA buffers and interrupts.
EVT_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware;
EVT_WDF_DEVICE_RELEASE_HARDWARE EvtDeviceReleaseHardware;
EVT_WDF_INTERRUPT_ISR EvtInterruptIsr;
EVT_WDF_INTERRUPT_DPC EvtInterruptDpc;
EVT_WDF_INTERRUPT_ENABLE EvtInterruptEnable;
EVT_WDF_INTERRUPT_DISABLE EvtInterruptDisable;
NTSTATUS InterruptsCreate(DEVICE_CONTEXT* Context);
NTSTATUS DmaBuffersCreate(DEVICE_CONTEXT* Context);
NTSTATUS HardwareMapRegions(DEVICE_CONTEXT* Context, WDFCMRESLIST Translated);
