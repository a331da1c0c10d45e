// Frame-buffer layout, the library's slot bookkeeping and the internal
// operations the transfer, status and dump exports share.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "device_state.h"
#include "pyrrhite_frames.h"

namespace pyrrhite {

constexpr unsigned kSlots = 16;
constexpr unsigned kDescriptors = 16;
constexpr std::uint32_t kAreaVideo = KESTREL_BUFFER_VIDEO;
constexpr std::uint32_t kAreaVanc = KESTREL_BUFFER_VANC;
constexpr std::uint32_t kAreaAudio = KESTREL_BUFFER_AUDIO;
constexpr std::uint32_t kAreaAll = KESTREL_BUFFER_ALL;
constexpr std::uint32_t kMaxLag = 13;

static_assert(KESTREL_CHANNEL_BYTES * 4 == KESTREL_BUFFER_BYTES, "four channels a buffer");
static_assert(KESTREL_AUDIO_OFFSET + KESTREL_AUDIO_BYTES == KESTREL_VANC_OFFSET, "audio then VANC");
static_assert(KESTREL_VANC_OFFSET + KESTREL_VANC_BYTES + 32 == KESTREL_CHANNEL_BYTES,
              "32 unused bytes a channel");
// Descriptors drop the low 8 bits of a bus address: every area must start on
// a 256-byte boundary of an aligned buffer.
static_assert(KESTREL_CHANNEL_BYTES % 256 == 0 && KESTREL_AUDIO_OFFSET % 256 == 0 &&
                  KESTREL_VANC_OFFSET % 256 == 0,
              "areas 256-byte aligned");

// Offset and size of an area type (8, 9, 10); false for another type.
bool AreaOf(std::uint32_t type, std::uint32_t* offset, std::uint32_t* size);
// True when a transfer's type mask selects area `type`.
inline bool Selected(std::uint32_t mask, std::uint32_t type) {
  return (mask & type) == type;
}

// Slot bookkeeping of one card, kept for the life of the process. Each card
// has its own: its slots and rings are its own, so two cards never share a
// read slot, an expected counter or a next playout slot.
struct PlayoutChannel {
  std::atomic<std::uint32_t> next_slot{0};
  std::atomic<std::uint32_t> started{0};
  std::atomic<const char*> progress{""};
  std::atomic<std::uint32_t> last_queue_mask{0};
};
struct CaptureChannel {
  std::atomic<std::uint32_t> read_slot{15};
  std::atomic<std::uint32_t> expected_counter{0};
};
struct SlotBook {
  CaptureChannel capture[kChannels];
  std::atomic<std::uint32_t> input_ring_index{15};
  std::atomic<std::uint32_t> output_ring_index{15};
  PlayoutChannel playout[kChannels];
};
inline SlotBook& Book(const DeviceState* s) {
  return *s->book;
}
// The lag last given to KESTREL_InputFrameBufferInit, on any card and
// channel: a capture that fell a whole ring behind starts again at it.
std::atomic<std::uint32_t>& CaptureLag();

// A state that can transfer: acquired in full mode with both buffers.
DeviceState* TransferState(HANDLE device);

// Card slot registers.
std::uint32_t InputWriteSlot(HANDLE device, unsigned channel, std::uint32_t type);
std::uint32_t InputFrameCounter(HANDLE device, unsigned channel, unsigned slot, std::uint32_t type);
std::uint32_t ReadRegister(HANDLE device, std::uint32_t offset);  // 0 when the read fails

// Re-synchronises capture of `channel` with the card at `lag`.
void CaptureInit(HANDLE device, DeviceState* s, unsigned channel, std::uint32_t lag);

// Chooses a free descriptor of the ring, writes it and starts it; returns the
// started bit, or 0 when no descriptor came free within the wait bound,
// counted from the call's start (waiting for the ring's lock included).
std::uint32_t InputDmaSubmit(HANDLE device, DeviceState* s, std::uint64_t bus, std::uint32_t length,
                             std::uint32_t type, unsigned channel, unsigned slot);
std::uint32_t OutputDmaSubmit(HANDLE device, DeviceState* s, std::uint64_t bus,
                              std::uint32_t length, std::uint32_t type, unsigned channel,
                              unsigned slot);
// Whether the audio length must fit its area (playout moves it as it is) or is
// only an upper bound (capture moves the smaller of it and what was captured).
enum class AudioLength { MustFit, UpperBound };
// False for a request that could take a DMA outside its area or to the
// wrong place (a length above the area; a bus address of 0 or not 256-aligned).
bool RequestFits(const KESTREL_TransferRequest& request, std::uint64_t bus, AudioLength audio);
// Bus address of an area: base + channel × channel size + area offset.
std::uint64_t AreaBusAddress(std::uint64_t base, unsigned channel, std::uint32_t type);

// Reads the pending ancillary packet into the result; 1 if there was one.
std::uint32_t AncillaryPacketRead(HANDLE device, KESTREL_TransferResult* result);

// Appends one diagnostic dump to `file` (opened by the caller).
void WriteDiagnosticDump(HANDLE device, std::FILE* file);

// ---- Settings for tests ----
// How long a submission waits for a free descriptor (10,000 ms).
void SetDescriptorWaitTimeout(DWORD milliseconds);
// The clock that wait is measured on, in milliseconds; null: the steady clock.
using MillisecondClock = std::uint64_t (*)();
void SetDescriptorWaitClock(MillisecondClock clock);
// How long a capture waits for a DMA semaphore count (10,000 ms).
void SetSemaphoreWaitTimeout(DWORD milliseconds);

}  // namespace pyrrhite
