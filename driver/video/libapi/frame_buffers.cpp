// The frame-buffer layout, capture and playout initialisation, the playout
// queue's pending count and reset.
#include <bitset>
#include <map>
#include <memory>
#include <mutex>

#include "frame_transfer.h"
#include "kestrel_card_registers.h"
#include "win32_sync.h"
#include "win32_wait.h"

namespace pyrrhite {

// Places an area within one channel's part of a buffer. Alloc adds the offset to the mapped
// address and AreaBusAddress adds it to the bus address, so host and card mean the same bytes. For
// another type the outputs are left untouched.
bool AreaOf(std::uint32_t type, std::uint32_t* offset, std::uint32_t* size) {
  switch (type) {
    case kAreaVideo:
      *offset = KESTREL_VIDEO_OFFSET, *size = KESTREL_VIDEO_BYTES;
      return true;
    case kAreaVanc:
      *offset = KESTREL_VANC_OFFSET, *size = KESTREL_VANC_BYTES;
      return true;
    case kAreaAudio:
      *offset = KESTREL_AUDIO_OFFSET, *size = KESTREL_AUDIO_BYTES;
      return true;
    default:
      return false;
  }
}

// The book is made at the first request for a path and is never removed, so a card acquired again
// under the same path carries on with its earlier slots and ring indexes.
SlotBook& CardBook(const std::string& path) {
  // Never destroyed: cards the host left acquired are released at unload,
  // after the static destructors have run.
  static std::mutex& mutex = *new std::mutex;
  static auto& books = *new std::map<std::string, std::unique_ptr<SlotBook>>;
  // Guards the map only. The returned reference outlives the lock because the book sits behind a
  // pointer that later insertions do not move; its fields are atomics.
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<SlotBook>& book = books[path];
  if (!book) book = std::make_unique<SlotBook>();
  return *book;
}

std::atomic<std::uint32_t>& CaptureLag() {
  static std::atomic<std::uint32_t> lag{0};
  return lag;
}

DeviceState* TransferState(HANDLE device) {
  if (!device) return nullptr;
  DeviceState* s = DeviceGetState(device);
  // A card acquired for registers only has no buffers and no objects.
  if (!s || !s->input_dma_semaphore || !s->output_dma_semaphore) return nullptr;
  return s;
}

// A failed read looks the same as a register holding 0; code that must tell them apart calls
// RegisterRead itself, as ChooseDescriptor does.
std::uint32_t ReadRegister(HANDLE device, std::uint32_t offset) {
  std::uint32_t v = 0;
  RegisterRead(device, offset, &v);
  return v;
}

std::uint32_t InputWriteSlot(HANDLE device, unsigned channel, std::uint32_t type) {
  if (type == kAreaAudio) return ReadRegister(device, kestrel::REG_INPUT_AUDIO_SLOT(channel)) & 0xF;
  std::uint32_t status = ReadRegister(device, kestrel::REG_INPUT_CHANNEL_STATUS(channel));
  // One status word holds both slots: 0x00050003 means slot 5 for video and slot 3 for VANC. Audio
  // has a register of its own.
  return (type == kAreaVanc ? status : status >> 16) & 0xF;
}

std::uint32_t InputFrameCounter(HANDLE device, unsigned channel, unsigned slot,
                                std::uint32_t type) {
  return ReadRegister(device, type == kAreaAudio ? kestrel::REG_INPUT_AUDIO_COUNTER(channel, slot)
                                                 : kestrel::REG_INPUT_FRAME_COUNTER(channel, slot));
}

void CaptureInit(HANDLE device, DeviceState* s, unsigned channel, std::uint32_t lag) {
  std::uint32_t write_slot = InputWriteSlot(device, channel, kAreaVideo);
  // The read slot lies lag + 1 slots behind the one being written: write slot 2 with lag 3 gives
  // (2 + 32 - 3 - 1) % 16 = 14. Adding two rings keeps the sum above zero even for write slot 0
  // and lag 13.
  std::uint32_t slot = (write_slot + kSlots * 2 - lag - 1) % kSlots;
  CaptureChannel& cc = Book(s).capture[channel];
  cc.read_slot.store(slot);
  // The counter now in that slot becomes the starting point for the expected count, so it has to
  // be read after the slot is chosen.
  cc.expected_counter.store(InputFrameCounter(device, channel, slot, kAreaVideo));
}

namespace {

// Allocates nothing: the result points into the card's mapped buffer, so the host must not free
// it. *size is written only on success.
void* Alloc(HANDLE device, bool input, uint32_t channel, uint32_t type, int* size) {
  std::uint32_t offset = 0, bytes = 0;
  if (channel >= kChannels || !AreaOf(type, &offset, &bytes) || !size) return nullptr;
  DeviceState* s = TransferState(device);
  if (!s) return nullptr;
  std::uintptr_t base = input ? s->input_buffer_address : s->output_buffer_address;
  if (!base) return nullptr;
  *size = static_cast<int>(bytes);
  return reinterpret_cast<void*>(
      base + static_cast<std::uintptr_t>(channel) * KESTREL_CHANNEL_BYTES + offset);
}

// Holds a channel's mutex for a scope, waiting without limit. Copying is barred because a second
// destructor would release the mutex twice.
class ChannelLock {
 public:
  explicit ChannelLock(HANDLE mutex) : mutex_(mutex) {
    win32::WaitForSingleObject(mutex_, win32::INFINITE);
  }
  ~ChannelLock() { win32::ReleaseMutex(mutex_); }
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;

 private:
  HANDLE mutex_;
};

}  // namespace

}  // namespace pyrrhite

using namespace pyrrhite;

extern "C" {

KESTREL_API void* KESTREL_InputFrameBufferAlloc(KESTREL_HANDLE device, uint32_t channel,
                                                uint32_t type, int* size) {
  return Alloc(device, true, channel, type, size);
}

KESTREL_API void* KESTREL_OutputFrameBufferAlloc(KESTREL_HANDLE device, uint32_t channel,
                                                 uint32_t type, int* size) {
  return Alloc(device, false, channel, type, size);
}

KESTREL_API KESTREL_STATUS KESTREL_InputFrameBufferInit(KESTREL_HANDLE device, uint32_t channel,
                                                        uint32_t lag) {
  DeviceState* s = TransferState(device);
  // With a lag of at most 13 the read slot is at most 14 behind, which keeps it off the slot being
  // written and the one after it.
  if (channel >= kChannels || lag > kMaxLag || !s) return kInvalid;
  // One value serves all cards and channels, so this replaces the lag given earlier for another
  // channel.
  CaptureLag().store(lag);
  CaptureInit(device, s, channel, lag);
  return kOk;
}

KESTREL_API KESTREL_STATUS KESTREL_OutputFrameBufferConfig(KESTREL_HANDLE device, uint32_t channel,
                                                           const uint8_t* depth) {
  DeviceState* s = TransferState(device);
  if (!s || channel >= kChannels || !depth || *depth < 1 || *depth > kSlots) return kInvalid;
  // Only recorded here, as a depth of 1 to 16 slots; nothing is written to the card.
  s->playout_depths[channel] = *depth;
  return kOk;
}

KESTREL_API void KESTREL_OutputFrameBufferInit(KESTREL_HANDLE device, uint32_t channel_mask) {
  DeviceState* s = TransferState(device);
  if (!s) return;
  for (unsigned c = 0; c < kChannels; ++c) {
    if (!(channel_mask & (1u << c))) continue;
    ChannelLock lock(s->channel_mutexes[c]);
    // The pointer register has one byte per channel, of which the low four bits are the slot:
    // 0x03020100 gives slot 2 for channel 2.
    std::uint32_t p = (ReadRegister(device, kestrel::REG_OUTPUT_SLOT_POINTER) >> (8 * c)) & 0xF;
    std::uint32_t q = ReadRegister(device, kestrel::REG_OUTPUT_BUSY_MASK(c)) & 0xFFFF;
    // Moves on to the first slot not marked busy: p = 3 with q = 0x0018 ends at 5, and 15 wraps to
    // 0. With all sixteen bits set the loop would never end, so the card's pointer is then kept.
    if (q != 0 && q != 0xFFFF && (q & (1u << p))) {
      while (q & (1u << p)) p = (p + 1) % kSlots;
    }
    Book(s).playout[c].next_slot.store(p);
  }
}

// Counts busy descriptors of the card's whole output ring, not frames of one channel: a status of
// 0x00050000 gives 2. A card that cannot transfer and a failed read both give 0.
KESTREL_API int KESTREL_OutputFrameBufferPending(KESTREL_HANDLE device) {
  if (!TransferState(device)) return 0;
  return static_cast<int>(
      std::bitset<32>(ReadRegister(device, kestrel::REG_OUTPUT_DMA_STATUS) >> 16).count());
}

KESTREL_API KESTREL_STATUS KESTREL_OutputFrameBufferReset(KESTREL_HANDLE device,
                                                          uint32_t channel_mask) {
  DeviceState* s = TransferState(device);
  if (!s || channel_mask < 1 || channel_mask > 15) return kInvalid;
  // Taken in ascending channel order, so two resets with overlapping masks cannot each hold a
  // mutex the other needs.
  for (unsigned c = 0; c < kChannels; ++c)
    if (channel_mask & (1u << c))
      win32::WaitForSingleObject(s->channel_mutexes[c], win32::INFINITE);
  // The channel bits are set and then cleared with all the chosen mutexes held, so no other holder
  // of them runs between the two writes. The book's next_slot is not changed;
  // KESTREL_OutputFrameBufferInit reads it afresh from the card.
  RegisterWrite(device, kestrel::REG_OUTPUT_RESET, channel_mask);
  RegisterWrite(device, kestrel::REG_OUTPUT_RESET, 0);
  for (unsigned c = 0; c < kChannels; ++c)
    if (channel_mask & (1u << c)) win32::ReleaseMutex(s->channel_mutexes[c]);
  return kOk;
}

// Gives the same status for every call, without looking at the handle or the mask.
KESTREL_API KESTREL_STATUS KESTREL_OutputFrameBufferClear(KESTREL_HANDLE, uint32_t) {
  return kNotImplemented;
}

}  // extern "C"
