// Loading the driver; adding, starting, stopping and removing devices.
#include <algorithm>
#include <chrono>

#include "km_internal.h"

using namespace kmdf::impl;

namespace kmdf {

// What callers hold for a device. RemoveDevice deletes both the node and its device, so neither
// may be used afterwards.
struct DeviceNode {
  Device* device;
};

namespace {

DRIVER_OBJECT* g_driver_object = nullptr;
// Never destroyed: the system may be stopped from other objects' destructors.
std::vector<DeviceNode*>& g_nodes() {
  static auto* p = new std::vector<DeviceNode*>();
  return *p;
}

// Memory and port entries carry start and length, an interrupt carries its start as the vector,
// and other types carry their type alone. The device becomes the list's parent.
ResList* MakeList(const std::vector<ResourceDescriptor>& resources, Device* parent) {
  auto* l = new ResList();
  for (const ResourceDescriptor& r : resources) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
    d.Type = r.type;
    if (r.type == CmResourceTypeMemory || r.type == CmResourceTypePort) {
      d.u.Memory.Start.QuadPart = static_cast<LONGLONG>(r.start);
      d.u.Memory.Length = r.length;
    } else if (r.type == CmResourceTypeInterrupt) {
      d.u.Interrupt.Vector = static_cast<ULONG>(r.start);
    }
    l->descriptors.push_back(d);
    // Kept parallel to descriptors: the same index refers to the same resource in both.
    l->present.push_back(r.present);
  }
  InitObject(l, nullptr, parent);
  return l;
}

// Clearing the pointers lets this run before each start, the first one included, without deleting
// a list twice.
void DeleteLists(Device* d) {
  if (d->raw) DeleteObject(d->raw);
  if (d->translated) DeleteObject(d->translated);
  d->raw = d->translated = nullptr;
}

}  // namespace

// The range must fit inside one memory resource of a device that AddDevice has finished adding.
// Subtracting the start first keeps the sum small: with a resource of 0x1000 bytes at 0xF0000000,
// 0x100 bytes at 0xF0000F00 give 0xF00 + 0x100 and just fit.
HardwareFunction* FunctionForPhysical(uint64_t physical, size_t length) {
  std::lock_guard lock(g_system_mu);
  for (Device* d : g_devices()) {
    if (!d->hardware) continue;
    for (const ResourceDescriptor& r : d->hardware->Resources()) {
      if (r.type == CmResourceTypeMemory && physical >= r.start &&
          physical - r.start + length <= r.length) {
        return d->hardware;
      }
    }
  }
  return nullptr;
}

// The entry routine runs with g_system_mu held. A second load is refused while a driver is
// present.
NTSTATUS LoadDriver(DriverEntryRoutine* entry) {
  std::lock_guard lock(g_system_mu);
  if (g_driver) return STATUS_INVALID_DEVICE_STATE;
  g_driver_object = NewDriverObject();
  wchar_t path[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PyrrhiteVideoDriver";
  // Length counts bytes without the terminator, MaximumLength with it. The text lives on this
  // stack frame, so it is valid only during the entry call.
  UNICODE_STRING reg{static_cast<USHORT>(sizeof path - sizeof(wchar_t)),
                     static_cast<USHORT>(sizeof path), path};
  NTSTATUS st = entry(g_driver_object, &reg);
  if (!NT_SUCCESS(st)) {
    // The entry routine may fail after creating its driver object; clearing both pointers leaves
    // room for another load.
    if (g_driver) DeleteObject(g_driver);
    g_driver = nullptr;
    FreeDriverObject(g_driver_object);
    g_driver_object = nullptr;
  }
  return st;
}

void UnloadDriver() {
  std::vector<DeviceNode*> nodes;
  {
    std::lock_guard lock(g_system_mu);
    // A copy is walked because RemoveDevice takes nodes out of the list itself. Devices go before
    // the driver whose callbacks they use.
    nodes = g_nodes();
  }
  for (DeviceNode* n : nodes) RemoveDevice(n);
  std::lock_guard lock(g_system_mu);
  if (g_driver) DeleteObject(g_driver);
  g_driver = nullptr;
  FreeDriverObject(g_driver_object);
  g_driver_object = nullptr;
}

NTSTATUS AddDevice(HardwareFunction* function, DeviceNode** node) {
  *node = nullptr;
  WDFDEVICE_INIT* init;
  {
    std::lock_guard lock(g_system_mu);
    if (!g_driver || !g_driver->config.EvtDriverDeviceAdd) return STATUS_INVALID_DEVICE_STATE;
  }
  init = NewDeviceInit(function);
  size_t before;
  {
    std::lock_guard lock(g_system_mu);
    // Remembering the number of children before the callback tells a device made by this call from
    // earlier ones.
    before = g_driver->children.size();
  }
  NTSTATUS st =
      g_driver->config.EvtDriverDeviceAdd(reinterpret_cast<WDFDRIVER>(ToHandle(g_driver)), init);
  // The device (if one was created) is the newest child of the driver.
  Device* d = nullptr;
  {
    std::lock_guard lock(g_system_mu);
    for (size_t i = before; i < g_driver->children.size(); ++i) {
      if (g_driver->children[i]->kind == Kind::Device)
        d = static_cast<Device*>(g_driver->children[i]);
    }
  }
  FreeDeviceInit(init);
  if (!NT_SUCCESS(st)) {
    // A driver can create the device and still report failure; that device is deleted, as it never
    // reached g_devices().
    if (d) DeleteObject(d);
    return st;
  }
  if (!d) return STATUS_INVALID_DEVICE_STATE;
  std::lock_guard lock(g_system_mu);
  // From here FunctionForPhysical can find the device, which the driver needs when it maps
  // registers while preparing the hardware.
  g_devices().push_back(d);
  if (function) function->AttachDma(&d->dma);
  *node = new DeviceNode{d};
  g_nodes().push_back(*node);
  return STATUS_SUCCESS;
}

// A started device succeeds at once and a removed one is refused; stopped and failed devices go
// through the full start again.
NTSTATUS StartDevice(DeviceNode* node) {
  Device* d = node->device;
  {
    std::lock_guard lock(d->mu);
    if (d->state == PnpState::Started) return STATUS_SUCCESS;
    if (d->state == PnpState::Removed) return STATUS_NO_SUCH_DEVICE;
  }
  std::vector<ResourceDescriptor> res =
      d->hardware ? d->hardware->Resources() : std::vector<ResourceDescriptor>{};
  DeleteLists(d);
  // Both lists are built from the same resources, so raw and translated addresses are equal and
  // match by index.
  d->raw = MakeList(res, d);
  d->translated = MakeList(res, d);
  WDFDEVICE h = reinterpret_cast<WDFDEVICE>(ToHandle(d));
  NTSTATUS st = STATUS_SUCCESS;
  if (d->pnp.EvtDevicePrepareHardware) {
    st = d->pnp.EvtDevicePrepareHardware(h, reinterpret_cast<WDFCMRESLIST>(ToHandle(d->raw)),
                                         reinterpret_cast<WDFCMRESLIST>(ToHandle(d->translated)));
  }
  if (!NT_SUCCESS(st)) {
    Trace(TRACE_LEVEL_ERROR, "device %s failed to start: 0x%08X", d->instance_id.c_str(),
          static_cast<unsigned>(st));
    // What the failed preparation did is undone as at any release.
    if (d->pnp.EvtDeviceReleaseHardware) {
      d->pnp.EvtDeviceReleaseHardware(h, reinterpret_cast<WDFCMRESLIST>(ToHandle(d->translated)));
    }
    std::lock_guard lock(d->mu);
    d->state = PnpState::Failed;
    d->cv.notify_all();
    return st;
  }
  // The driver enables its interrupts before the hardware is connected, so no interrupt arrives
  // through the sink while they are still disabled.
  for (Interrupt* in : d->interrupts) {
    if (in->config.EvtInterruptEnable)
      in->config.EvtInterruptEnable(reinterpret_cast<WDFINTERRUPT>(ToHandle(in)), h);
  }
  d->connected.store(true);
  if (d->hardware) d->hardware->ConnectInterrupts(&d->interrupt_sink);
  std::lock_guard lock(d->mu);
  // Set last, so a thread woken here finds the hardware prepared and the interrupts connected.
  d->state = PnpState::Started;
  d->cv.notify_all();
  return STATUS_SUCCESS;
}

// Takes d->mu itself, so callers must not hold it. Requests are drained first, then interrupts,
// and the hardware is released last, since both may still use it.
static void StopLocked(Device* d, PnpState next) {
  {
    std::unique_lock lock(d->mu);
    bool was_started = d->state == PnpState::Started;
    // A removal shows as Stopped for now; RemoveDevice sets Removed itself once the open files
    // have been cleaned up.
    d->state = next == PnpState::Removed ? PnpState::Stopped : next;
    // Presented requests are told the queue stops; the framework waits for them.
    std::vector<Request*> presented = d->presented;
    // The driver's callbacks run without d->mu, over a copy, because they may call back into the
    // framework and change the list.
    lock.unlock();
    if (d->default_queue && d->default_queue->config.EvtIoStop) {
      for (Request* r : presented) {
        d->default_queue->config.EvtIoStop(reinterpret_cast<WDFQUEUE>(ToHandle(d->default_queue)),
                                           reinterpret_cast<WDFREQUEST>(ToHandle(r)),
                                           WdfRequestStopActionSuspend);
      }
    }
    lock.lock();
    // This wait has no time limit: a request the driver never lets go of holds up the stop.
    d->cv.wait(lock, [d] { return d->in_flight == 0; });
    // A device that wasn't started has nothing connected, and a failed start has already released
    // its hardware, so releasing here would do it twice.
    if (!was_started) return;
  }
  WDFDEVICE h = reinterpret_cast<WDFDEVICE>(ToHandle(d));
  if (d->hardware) d->hardware->ConnectInterrupts(nullptr);
  d->connected.store(false);
  // Interrupt routines and DPCs already under way get up to 60 seconds to finish before the driver
  // disables interrupts and releases the hardware.
  WaitDeviceIdle(d, 60000);
  for (Interrupt* in : d->interrupts) {
    if (in->config.EvtInterruptDisable)
      in->config.EvtInterruptDisable(reinterpret_cast<WDFINTERRUPT>(ToHandle(in)), h);
  }
  if (d->pnp.EvtDeviceReleaseHardware) {
    d->pnp.EvtDeviceReleaseHardware(h, reinterpret_cast<WDFCMRESLIST>(ToHandle(d->translated)));
  }
}

void StopDevice(DeviceNode* node) {
  StopLocked(node->device, PnpState::Stopped);
}

void RemoveDevice(DeviceNode* node) {
  Device* d = node->device;
  {
    // No new open finds the device from here on.
    std::lock_guard lock(g_system_mu);
    g_devices().erase(std::remove(g_devices().begin(), g_devices().end(), d), g_devices().end());
    g_nodes().erase(std::remove(g_nodes().begin(), g_nodes().end(), node), g_nodes().end());
  }
  {
    std::lock_guard lock(d->mu);
    d->removing = true;  // opens still under way are undone
  }
  StopLocked(d, PnpState::Removed);
  // Open files are cleaned up (in their owners' context, by the driver) and
  // closed; their handles stay in the tables but lead nowhere.
  for (;;) {
    File* f = nullptr;
    {
      std::lock_guard lock(g_system_mu);
      std::lock_guard dl(d->mu);
      if (d->files.empty()) break;
      f = d->files.back();
      d->files.pop_back();
      // Cutting the link under g_system_mu keeps a later close of the handle from cleaning up the
      // same file again, since DropEntry reads it under that lock.
      if (f->handle_object) f->handle_object->file = nullptr;
      f->handle_object = nullptr;
    }
    // Called with neither lock held, as cleanup enters the driver.
    CleanupFile(f);
    ReleaseFile(f);
  }
  {
    // Requests that were waiting for a restart are turned away; the device
    // goes once none of them holds it.
    std::unique_lock lock(d->mu);
    d->state = PnpState::Removed;
    d->cv.notify_all();
    d->cv.wait(lock, [d] { return d->entering == 0 && d->in_flight == 0 && d->releasing == 0; });
  }
  // The hardware was given a pointer into the device, so it must let go before the device is
  // deleted.
  if (d->hardware) d->hardware->AttachDma(nullptr);
  DeleteObject(d);
  delete node;
}

WDFDEVICE DeviceHandle(DeviceNode* node) {
  return reinterpret_cast<WDFDEVICE>(ToHandle(node->device));
}

bool WaitInterruptsIdle(DeviceNode* node, unsigned timeout_ms) {
  return WaitDeviceIdle(node->device, timeout_ms);
}

}  // namespace kmdf

namespace kmdf::impl {
// All three conditions are needed: an interrupt routine may queue a DPC, and a DPC taken off the
// queue may still be running. Returns false if the time runs out first.
bool WaitDeviceIdle(Device* d, unsigned timeout_ms) {
  std::unique_lock lock(d->dpc_mu);
  return d->dpc_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [d] {
    return d->isr_active == 0 && !d->dpc_running && d->dpc_queue.empty();
  });
}

Device::~Device() {
  {
    std::lock_guard lock(dpc_mu);
    // Set under the lock so that the DPC thread can't miss the wake-up between testing the flag
    // and starting to wait. The join keeps the members alive until that thread has ended.
    dpc_stop = true;
    dpc_cv.notify_all();
  }
  if (dpc_thread.joinable()) dpc_thread.join();
}
}  // namespace kmdf::impl
