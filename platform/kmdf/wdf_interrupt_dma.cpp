// Message interrupts with their deferred routines; DMA enablers and common
// buffers with bus addresses.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "km_internal.h"

namespace kmdf::impl {

namespace {
// While this is true, DpcLoop leaves queued interrupts in dpc_queue. It is atomic because
// HoldDeferredCalls writes it without holding a device's dpc_mu.
std::atomic<bool> g_hold_dpcs{false};
std::atomic<uint64_t> g_dropped{0};
// Bus addresses start above 4 GB so that devices see both halves used.
std::atomic<uint64_t> g_next_bus{0x100000000ull};
constexpr uint64_t kBusGranule = 0x100000;  // 1 MB: far above the 256-byte DMA alignment
}  // namespace

// Runs the service routine on the calling thread. isr_active goes up before it and down after it,
// both under dpc_mu, and the closing notify lets a waiter on dpc_cv check the count again.
void DeviceInterrupts::RaiseMessage(unsigned message) {
  Device* d = device_;
  // A message number is an index into d->interrupts. With two interrupts created, messages 0 and 1
  // are delivered and message 2 is counted as dropped, as is every message while the device is not
  // connected.
  if (!d->connected.load() || message >= d->interrupts.size()) {
    g_dropped.fetch_add(1);
    return;
  }
  Interrupt* in = d->interrupts[message];
  {
    // The lock is released before the service routine runs, because that routine may call
    // WdfInterruptQueueDpcForIsr, which takes dpc_mu itself.
    std::lock_guard lock(d->dpc_mu);
    ++d->isr_active;
  }
  {
    // Calls for one interrupt run one after another, while different messages of the same device
    // may run at the same time.
    std::lock_guard isr(in->isr_mu);
    KIRQL old;
    KeRaiseIrql(DEVICE_LEVEL, &old);
    if (in->config.EvtInterruptIsr) {
      in->config.EvtInterruptIsr(reinterpret_cast<WDFINTERRUPT>(ToHandle(in)), in->message);
    }
    KeLowerIrql(old);
  }
  std::lock_guard lock(d->dpc_mu);
  --d->isr_active;
  d->dpc_cv.notify_all();
}

// Runs the device's deferred routines one at a time, in the order they were queued. After dpc_stop
// is set it still works off the queue before it returns, unless deferred calls are being held.
void Device::DpcLoop() {
  kio::SetCurrentProcess(kio::kSystemProcess);
  std::unique_lock lock(dpc_mu);
  for (;;) {
    dpc_cv.wait(lock, [this] { return dpc_stop || (!dpc_queue.empty() && !g_hold_dpcs.load()); });
    if (dpc_stop && dpc_queue.empty()) return;
    // dpc_stop alone can end the wait, so a hold may still be on here. In that case the queue is
    // emptied and the next pass returns; without this a held queue would keep the loop spinning.
    if (dpc_queue.empty() || g_hold_dpcs.load()) {
      if (dpc_stop) dpc_queue.clear();
      continue;
    }
    Interrupt* in = dpc_queue.front();
    dpc_queue.pop_front();
    // Cleared before the routine runs, so an interrupt that arrives during the routine can queue
    // it again and its work is not missed.
    in->dpc_queued = false;
    // Tells an idle device from one whose queue is empty because its last routine is still
    // running.
    dpc_running = true;
    // Service routines must be able to take dpc_mu and queue more work while the deferred routine
    // runs.
    lock.unlock();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    if (in->config.EvtInterruptDpc) {
      in->config.EvtInterruptDpc(reinterpret_cast<WDFINTERRUPT>(ToHandle(in)), ToHandle(this));
    }
    // The routine must return at the level it was entered at. This is checked before KeLowerIrql,
    // which would hide the difference.
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
      KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), reinterpret_cast<ULONG_PTR>(in), 2,
                   0);
    }
    KeLowerIrql(old);
    lock.lock();
    dpc_running = false;
    dpc_cv.notify_all();
  }
}

// Gives the CPU address for a bus range that lies wholly inside one buffer, or null. The lock ends
// on return, so the pointer is good only while that buffer exists.
uint8_t* DeviceDma::Translate(uint64_t bus_address, uint64_t length) {
  std::lock_guard lock(mu_);
  for (CommonBuffer* b : buffers_) {
    // The tests subtract instead of adding, so a huge address or length cannot wrap. For a buffer
    // of 0x1000 bytes, offset 0xF00 with length 0x100 fits (0xF00 <= 0xF00), but length 0x101 does
    // not (0xF00 > 0xEFF).
    if (bus_address >= b->bus_address && length <= b->length &&
        bus_address - b->bus_address <= b->length - length) {
      return b->address + (bus_address - b->bus_address);
    }
  }
  return nullptr;
}

void DeviceDma::Add(CommonBuffer* b) {
  std::lock_guard lock(mu_);
  buffers_.push_back(b);
}

void DeviceDma::Remove(CommonBuffer* b) {
  std::lock_guard lock(mu_);
  for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
    if (*it == b) {
      buffers_.erase(it);
      break;
    }
  }
}

// The buffer leaves the device's list first, so Translate can no longer find it when its memory is
// unmapped.
CommonBuffer::~CommonBuffer() {
  if (device) device->dma.Remove(this);
  if (address) {
    UnregisterKernelRange(address);
    munmap(address, mapped_length);
  }
  if (fd >= 0) close(fd);
}

}  // namespace kmdf::impl

namespace kmdf {
// A hold does not interrupt a routine that is already running. On release, taking dpc_mu before
// the notify ensures that a loop which has just read the old value is already asleep and gets
// woken.
void HoldDeferredCalls(bool hold) {
  impl::g_hold_dpcs.store(hold);
  if (!hold) {
    std::lock_guard lock(impl::g_system_mu);
    for (impl::Device* d : impl::g_devices()) {
      std::lock_guard dl(d->dpc_mu);
      d->dpc_cv.notify_all();
    }
  }
}
uint64_t DroppedInterrupts() {
  return impl::g_dropped.load();
}
}  // namespace kmdf

using namespace kmdf::impl;

NTSTATUS WdfInterruptCreate(WDFDEVICE device, WDF_INTERRUPT_CONFIG* config,
                            PWDF_OBJECT_ATTRIBUTES attributes, WDFINTERRUPT* interrupt) {
  auto* d = As<Device>(device, Kind::Device);
  *interrupt = nullptr;
  NTSTATUS st;
  if (ShouldFail("WdfInterruptCreate", &st)) return st;
  if (!config->EvtInterruptIsr) return STATUS_INVALID_PARAMETER;
  auto* in = new Interrupt();
  in->device = d;
  in->config = *config;
  InitObject(in, attributes, d);
  {
    // Number and list position are set under one lock, so RaiseMessage can use the message as an
    // index. The first interrupt created gets 0, the next 1.
    std::lock_guard lock(d->mu);
    in->message = static_cast<ULONG>(d->interrupts.size());
    d->interrupts.push_back(in);
  }
  *interrupt = reinterpret_cast<WDFINTERRUPT>(ToHandle(in));
  return STATUS_SUCCESS;
}

BOOLEAN WdfInterruptQueueDpcForIsr(WDFINTERRUPT interrupt) {
  auto* in = As<Interrupt>(interrupt, Kind::Interrupt);
  Device* d = in->device;
  std::lock_guard lock(d->dpc_mu);
  // Requests merge while one is waiting: three calls before DpcLoop takes the entry give one TRUE,
  // two FALSE and a single run.
  if (in->dpc_queued) return FALSE;
  in->dpc_queued = true;
  d->dpc_queue.push_back(in);
  d->dpc_cv.notify_all();
  return TRUE;
}

void WdfInterruptGetInfo(WDFINTERRUPT interrupt, WDF_INTERRUPT_INFO* info) {
  auto* in = As<Interrupt>(interrupt, Kind::Interrupt);
  // Size is the caller's input and is put back after the structure is cleared.
  ULONG size = info->Size;
  *info = WDF_INTERRUPT_INFO{};
  info->Size = size;
  info->MessageSignaled = TRUE;
  info->MessageNumber = in->message;
  info->Vector = 0x60 + in->message;
  info->Irql = DEVICE_LEVEL;
}

WDFDEVICE WdfInterruptGetDevice(WDFINTERRUPT interrupt) {
  return reinterpret_cast<WDFDEVICE>(ToHandle(As<Interrupt>(interrupt, Kind::Interrupt)->device));
}

NTSTATUS WdfDmaEnablerCreate(WDFDEVICE device, WDF_DMA_ENABLER_CONFIG* config,
                             PWDF_OBJECT_ATTRIBUTES attributes, WDFDMAENABLER* enabler) {
  auto* d = As<Device>(device, Kind::Device);
  NTSTATUS st;
  if (ShouldFail("WdfDmaEnablerCreate", &st)) return st;
  if (config->Profile == WdfDmaProfileInvalid || config->MaximumLength == 0)
    return STATUS_INVALID_PARAMETER;
  auto* e = new DmaEnabler();
  e->device = d;
  e->config = *config;
  // The device is the default parent, so the enabler is deleted with it unless the attributes name
  // another parent.
  InitObject(e, attributes, d);
  *enabler = reinterpret_cast<WDFDMAENABLER>(ToHandle(e));
  return STATUS_SUCCESS;
}

NTSTATUS WdfCommonBufferCreate(WDFDMAENABLER enabler, size_t length,
                               PWDF_OBJECT_ATTRIBUTES attributes, WDFCOMMONBUFFER* buffer) {
  auto* e = As<DmaEnabler>(enabler, Kind::DmaEnabler);
  *buffer = nullptr;
  NTSTATUS st;
  if (ShouldFail("WdfCommonBufferCreate", &st)) return st;
  if (length == 0) return STATUS_INVALID_PARAMETER;
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages, which works because the page size is a power of two. With 4096-byte
  // pages, 5000 bytes become 8192.
  size_t mapped = (length + page - 1) & ~(page - 1);
  int fd = memfd_create("kmdf-common-buffer", MFD_CLOEXEC);
  if (fd < 0) return STATUS_INSUFFICIENT_RESOURCES;
  if (ftruncate(fd, static_cast<off_t>(mapped)) != 0) {
    close(fd);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  void* va = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (va == MAP_FAILED) {
    close(fd);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* b = new CommonBuffer();
  b->device = e->device;
  b->fd = fd;
  b->address = static_cast<uint8_t*>(va);
  b->length = length;
  b->mapped_length = mapped;
  // Bus addresses honour the device's alignment requirement, and are never
  // less than granule-aligned; buffers stay one granule apart.
  uint64_t align = std::max<uint64_t>(kBusGranule, static_cast<uint64_t>(e->device->alignment) + 1);
  // The span is the size rounded up to granules plus one spare granule. A buffer of 0x2000 mapped
  // bytes takes 0x200000, so if the first starts at 0x100000000, the next starts at 0x100200000
  // under granule alignment.
  uint64_t span = (mapped + kBusGranule - 1) / kBusGranule * kBusGranule + kBusGranule;
  uint64_t start = g_next_bus.load();
  uint64_t aligned;
  // Claims the range without a lock. If another thread moved g_next_bus, the failed exchange loads
  // the new value into start and the alignment is worked out again.
  do {
    aligned = (start + align - 1) / align * align;
  } while (!g_next_bus.compare_exchange_weak(start, aligned + span));
  b->bus_address = aligned;
  RegisterKernelRange(va, mapped, fd);
  InitObject(b, attributes, e);
  // Added last, so Translate finds only buffers whose addresses and length are set.
  e->device->dma.Add(b);
  *buffer = reinterpret_cast<WDFCOMMONBUFFER>(ToHandle(b));
  return STATUS_SUCCESS;
}

PVOID WdfCommonBufferGetAlignedVirtualAddress(WDFCOMMONBUFFER buffer) {
  return As<CommonBuffer>(buffer, Kind::CommonBuffer)->address;
}

PHYSICAL_ADDRESS WdfCommonBufferGetAlignedLogicalAddress(WDFCOMMONBUFFER buffer) {
  return PHYSICAL_ADDRESS{
      static_cast<LONGLONG>(As<CommonBuffer>(buffer, Kind::CommonBuffer)->bus_address)};
}

// This is the length asked for, not the page-rounded size that is mapped.
size_t WdfCommonBufferGetLength(WDFCOMMONBUFFER buffer) {
  return As<CommonBuffer>(buffer, Kind::CommonBuffer)->length;
}
