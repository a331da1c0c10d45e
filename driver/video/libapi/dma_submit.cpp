// Descriptor submission on the card's two rings of sixteen DMA descriptors.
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

// Holds a ring's mutex from choosing a descriptor until it is started: a
// chosen descriptor stays not-busy until its start bit is written, so
// another thread choosing in between could take the same one and mix its
// words with ours (another channel, slot or area; or ours never run).
class RingLock {
 public:
  RingLock(DeviceState* s, const Ring& ring) : mutex_(s->*ring.mutex) {
    held_ = win32::WaitForSingleObject(mutex_, win32::INFINITE) == win32::WAIT_OBJECT_0;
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
// the ring index itself last. When every descriptor is busy it waits for one
// to come free rather than overwrite a running transfer; -1 after the bound.
// The caller holds the ring's lock.
int ChooseDescriptor(HANDLE device, const Ring& ring) {
  std::atomic<std::uint32_t>& index = Book().*ring.index;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(g_descriptor_wait_ms.load());
  int chosen = -1;
  for (;;) {
    std::uint32_t busy = 0;
    bool read = RegisterRead(device, ring.status, &busy);
    busy >>= 16;
    std::uint32_t at = index.load();
    for (unsigned k = 1; read && k <= kDescriptors; ++k) {
      std::uint32_t d = (at + k) % kDescriptors;
      if (!(busy & (1u << d))) {
        chosen = static_cast<int>(d);
        break;
      }
    }
    if (chosen >= 0 || std::chrono::steady_clock::now() >= deadline) break;
    // Polling: the DMA-done events belong to the transfers waiting on them.
    win32::Sleep(1);
  }
  if (chosen >= 0) index.store(static_cast<std::uint32_t>(chosen));
  return chosen;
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
  RingLock lock(s, kInputRing);
  if (!lock.held()) return 0;
  int d = ChooseDescriptor(device, kInputRing);
  if (d < 0) return 0;
  std::uint32_t base = kestrel::REG_INPUT_DMA_DESC(static_cast<unsigned>(d));
  std::uint64_t address = AreaBusAddress(bus, channel, type);
  // Words 2 and 3 are left as they are.
  RegisterWrite(device, base + 0, ControlWord(type, channel, slot));
  RegisterWrite(device, base + 4, 0);
  RegisterWrite(device, base + 16, static_cast<std::uint32_t>(address >> 32));
  RegisterWrite(device, base + 20, static_cast<std::uint32_t>(address) & ~0xFFu);
  RegisterWrite(device, base + 24, length / 4);
  std::uint32_t bit = 1u << d;
  RegisterWrite(device, kestrel::REG_INPUT_DMA_START, bit);
  return bit;
}

std::uint32_t OutputDmaSubmit(HANDLE device, DeviceState* s, std::uint64_t bus,
                              std::uint32_t length, std::uint32_t type, unsigned channel,
                              unsigned slot) {
  RingLock lock(s, kOutputRing);
  if (!lock.held()) return 0;
  int d = ChooseDescriptor(device, kOutputRing);
  if (d < 0) return 0;
  std::uint32_t base = kestrel::REG_OUTPUT_DMA_DESC(static_cast<unsigned>(d));
  std::uint64_t address = AreaBusAddress(bus, channel, type);
  RegisterWrite(device, base + 0, static_cast<std::uint32_t>(address >> 32));
  RegisterWrite(device, base + 4, static_cast<std::uint32_t>(address) & ~0xFFu);
  RegisterWrite(device, base + 8, ControlWord(type, channel, slot));
  RegisterWrite(device, base + 12, 0);
  RegisterWrite(device, base + 16, length / 4);
  std::uint32_t bit = 1u << d;
  RegisterWrite(device, kestrel::REG_OUTPUT_DMA_START, bit);
  return bit;
}

void SetDescriptorWaitTimeout(DWORD milliseconds) {
  g_descriptor_wait_ms.store(milliseconds);
}

}  // namespace pyrrhite
