// Descriptor submission on the card's two rings of sixteen DMA descriptors.
#include <algorithm>
#include <chrono>

#include "frame_transfer.h"
#include "kestrel_card_registers.h"
#include "win32_sync.h"
#include "win32_wait.h"

namespace pyrrhite {

namespace {

std::atomic<DWORD> g_descriptor_wait_ms{10000};

struct Ring {
  HANDLE DeviceState::*mutex;
  std::atomic<std::uint32_t> SlotBook::*index;
  std::uint32_t status;
  std::uint32_t start;
};
const Ring kInputRing{&DeviceState::input_ring_mutex, &SlotBook::input_ring_index,
                      kestrel::REG_INPUT_DMA_STATUS, kestrel::REG_INPUT_DMA_START};
const Ring kOutputRing{&DeviceState::output_ring_mutex, &SlotBook::output_ring_index,
                       kestrel::REG_OUTPUT_DMA_STATUS, kestrel::REG_OUTPUT_DMA_START};

std::uint64_t SteadyMilliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}
std::atomic<MillisecondClock> g_clock{nullptr};

std::uint64_t Now() {
  MillisecondClock clock = g_clock.load();
  return clock ? clock() : SteadyMilliseconds();
}

// The end of a submission's wait for a free descriptor, fixed when the call
// starts: time spent waiting for the ring's lock behind other callers counts
// against the same bound as time spent polling.
class Deadline {
 public:
  Deadline() : end_(Now() + g_descriptor_wait_ms.load()) {}
  bool passed() const { return Now() >= end_; }
  // What is left of the bound, as a wait time.
  DWORD left() const {
    std::uint64_t now = Now();
    if (now >= end_) return 0;
    return static_cast<DWORD>(std::min<std::uint64_t>(end_ - now, win32::INFINITE - 1));
  }

 private:
  std::uint64_t end_;
};

// Holds a ring's mutex from choosing a descriptor until it is started: a
// chosen descriptor stays not-busy until its start bit is written, so
// another thread choosing in between could take the same one and mix its
// words with ours (another channel, slot or area; or ours never run).
// The mutex is never held while waiting for a descriptor to come free.
class RingLock {
 public:
  RingLock(DeviceState* s, const Ring& ring, const Deadline& deadline) : mutex_(s->*ring.mutex) {
    held_ = win32::WaitForSingleObject(mutex_, deadline.left()) == win32::WAIT_OBJECT_0;
  }
  ~RingLock() {
    if (held_) win32::ReleaseMutex(mutex_);
  }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;
  bool held() const { return held_; }

 private:
  HANDLE mutex_;
  bool held_ = false;
};

// Takes the first descriptor after the ring index whose busy bit is clear,
// the ring index itself last, and makes it the ring index; -1 when every
// descriptor is busy (a running transfer is never overwritten). The caller
// holds the ring's lock.
int ChooseDescriptor(HANDLE device, DeviceState* s, const Ring& ring) {
  std::uint32_t busy = 0;
  if (!RegisterRead(device, ring.status, &busy)) return -1;
  busy >>= 16;
  std::atomic<std::uint32_t>& index = Book(s).*ring.index;
  const std::uint32_t at = index.load();
  for (unsigned k = 1; k <= kDescriptors; ++k) {
    std::uint32_t d = (at + k) % kDescriptors;
    if (!(busy & (1u << d))) {
      index.store(d);
      return static_cast<int>(d);
    }
  }
  return -1;
}

// Chooses a descriptor under the ring's lock and, still holding it, has
// `start` write and start it; while every descriptor is busy, polls without
// the lock until one comes free or the bound has passed (0 then).
template <class Start>
std::uint32_t Submit(HANDLE device, DeviceState* s, const Ring& ring, Start start) {
  const Deadline deadline;
  for (;;) {
    {
      RingLock lock(s, ring, deadline);
      if (!lock.held()) return 0;
      int d = ChooseDescriptor(device, s, ring);
      if (d >= 0) return start(static_cast<unsigned>(d));
    }
    if (deadline.passed()) return 0;
    // Polling: the DMA-done events belong to the transfers waiting on them.
    win32::Sleep(1);
  }
}

std::uint32_t ControlWord(std::uint32_t type, unsigned channel, unsigned slot) {
  return (type << 28) | ((channel & 0xF) << 24) | ((slot & 0xFF) << 16);
}

}  // namespace

std::uint64_t AreaBusAddress(std::uint64_t base, unsigned channel, std::uint32_t type) {
  std::uint32_t offset = 0, size = 0;
  AreaOf(type, &offset, &size);
  return base + static_cast<std::uint64_t>(channel) * KESTREL_CHANNEL_BYTES + offset;
}

std::uint32_t InputDmaSubmit(HANDLE device, DeviceState* s, std::uint64_t bus, std::uint32_t length,
                             std::uint32_t type, unsigned channel, unsigned slot) {
  const std::uint64_t address = AreaBusAddress(bus, channel, type);
  return Submit(device, s, kInputRing, [&](unsigned d) {
    std::uint32_t base = kestrel::REG_INPUT_DMA_DESC(d);
    // Words 2 and 3 are left as they are.
    RegisterWrite(device, base + 0, ControlWord(type, channel, slot));
    RegisterWrite(device, base + 4, 0);
    RegisterWrite(device, base + 16, static_cast<std::uint32_t>(address >> 32));
    RegisterWrite(device, base + 20, static_cast<std::uint32_t>(address) & ~0xFFu);
    RegisterWrite(device, base + 24, length / 4);
    std::uint32_t bit = 1u << d;
    RegisterWrite(device, kestrel::REG_INPUT_DMA_START, bit);
    return bit;
  });
}

std::uint32_t OutputDmaSubmit(HANDLE device, DeviceState* s, std::uint64_t bus,
                              std::uint32_t length, std::uint32_t type, unsigned channel,
                              unsigned slot) {
  const std::uint64_t address = AreaBusAddress(bus, channel, type);
  return Submit(device, s, kOutputRing, [&](unsigned d) {
    std::uint32_t base = kestrel::REG_OUTPUT_DMA_DESC(d);
    RegisterWrite(device, base + 0, static_cast<std::uint32_t>(address >> 32));
    RegisterWrite(device, base + 4, static_cast<std::uint32_t>(address) & ~0xFFu);
    RegisterWrite(device, base + 8, ControlWord(type, channel, slot));
    RegisterWrite(device, base + 12, 0);
    RegisterWrite(device, base + 16, length / 4);
    std::uint32_t bit = 1u << d;
    RegisterWrite(device, kestrel::REG_OUTPUT_DMA_START, bit);
    return bit;
  });
}

void SetDescriptorWaitTimeout(DWORD milliseconds) {
  g_descriptor_wait_ms.store(milliseconds);
}

void SetDescriptorWaitClock(MillisecondClock clock) {
  g_clock.store(clock);
}

}  // namespace pyrrhite
