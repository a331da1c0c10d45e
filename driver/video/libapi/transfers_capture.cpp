// Capture: paces a DMA of the wanted frame's areas against the card's input
// slots and checks afterwards that the card did not overwrite the frame.
#include <algorithm>

#include "frame_transfer.h"
#include "kestrel_card_registers.h"
#include "win32_sync.h"
#include "win32_wait.h"

namespace pyrrhite {

namespace {

constexpr DWORD kFrameWaitMs = 10;
std::atomic<DWORD> g_semaphore_wait_ms{10000};

bool Wait(HANDLE object, DWORD ms) {
  return win32::WaitForSingleObject(object, ms) == win32::WAIT_OBJECT_0;
}

// Gives the counts taken back; false when the release fails (also for 0).
bool GiveBack(HANDLE semaphore, long counts) {
  return win32::ReleaseSemaphore(semaphore, counts, nullptr) != 0;
}

std::uint32_t RequestLength(const KESTREL_TransferRequest& r, std::uint32_t type) {
  return type == kAreaVideo ? r.video_length : type == kAreaVanc ? r.vanc_length : r.audio_length;
}

}  // namespace

// Refuses what could make a DMA run outside its area or to the wrong place:
// a length above the area, or a buffer whose bus address the descriptor
// cannot carry (its low 8 bits are dropped). A capture's audio length is only
// an upper bound on what is moved, so it may exceed the area.
bool RequestFits(const KESTREL_TransferRequest& r, std::uint64_t bus, AudioLength audio) {
  if (bus == 0 || (bus & 0xFF) != 0) return false;
  for (std::uint32_t type : {kAreaVideo, kAreaVanc, kAreaAudio}) {
    if (type == kAreaAudio && audio == AudioLength::UpperBound) continue;
    std::uint32_t offset = 0, size = 0;
    AreaOf(type, &offset, &size);
    if (Selected(r.buffer_type_mask, type) && RequestLength(r, type) > size) return false;
  }
  return true;
}

std::uint32_t AncillaryPacketRead(HANDLE device, KESTREL_TransferResult* result) {
  std::uint32_t status = 0;
  if (!RegisterRead(device, kestrel::REG_ANC_STATUS, &status) || (status & 0x30) != 0) return 0;
  unsigned n = status & 0x3;
  std::uint32_t data = 0, header = 0;
  if (!RegisterRead(device, kestrel::REG_ANC_PACKET_DATA(n), &data) ||
      !RegisterRead(device, kestrel::REG_ANC_PACKET_HEADER(n), &header))
    return 0;
  result->anc_data = data;
  result->anc_header_bits_0_5 = header & 0x3F;
  result->anc_header_bits_8_14 = (header >> 8) & 0x7F;
  result->anc_header_bits_16_22 = (header >> 16) & 0x7F;
  result->anc_header_bits_24_29 = (header >> 24) & 0x3F;
  result->anc_header_bit_6 = (header >> 6) & 1;
  result->anc_header_bit_7 = (header >> 7) & 1;
  return 1;
}

void SetSemaphoreWaitTimeout(DWORD milliseconds) {
  g_semaphore_wait_ms.store(milliseconds);
}

}  // namespace pyrrhite

using namespace pyrrhite;

extern "C" {

KESTREL_API KESTREL_STATUS KESTREL_TransferInputFrameBuffer(KESTREL_HANDLE device,
                                                            const KESTREL_TransferRequest* request,
                                                            KESTREL_TransferResult* result,
                                                            uint32_t timeout_seconds) {
  DeviceState* s = TransferState(device);
  if (!s || !request || !result || request->channel >= kChannels) return kInvalid;
  const KESTREL_TransferRequest r = *request;
  if (!RequestFits(r, s->input_bus_address, AudioLength::UpperBound)) return kInvalid;
  const unsigned c = r.channel;
  CaptureChannel& cc = Book(s).capture[c];

  std::uint32_t e = cc.read_slot.load();
  std::uint32_t expected = cc.expected_counter.load();
  if (InputFrameCounter(device, c, e, kAreaVideo) > expected) {
    // The card has gone round the ring past this slot: start again behind it.
    CaptureInit(device, s, c, CaptureLag().load());
    e = cc.read_slot.load();
    expected = cc.expected_counter.load();
  }

  long counts = 0;
  std::uint32_t started = 0;
  auto fail = [&]() -> KESTREL_STATUS {
    if (counts > 0) GiveBack(s->input_dma_semaphore, counts);
    return kWaitFailed;
  };
  for (std::uint32_t type : {kAreaVideo, kAreaVanc, kAreaAudio}) {
    if (!Selected(r.buffer_type_mask, type)) continue;
    // Until the frame is complete in its slot.
    std::uint32_t counter = type == kAreaAudio ? expected : InputFrameCounter(device, c, e, type);
    while (counter < expected || InputWriteSlot(device, c, type) == e) {
      if (!Wait(s->input_frame_events[c], kFrameWaitMs)) return fail();
      if (type != kAreaAudio) counter = InputFrameCounter(device, c, e, type);
    }
    if (InputFrameCounter(device, c, e, type) != expected) return fail();  // skipped or overwritten
    if (!Wait(s->input_dma_semaphore, g_semaphore_wait_ms.load())) return fail();
    ++counts;
    std::uint32_t length = RequestLength(r, type);
    if (type == kAreaAudio) {
      std::uint32_t words = ReadRegister(device, kestrel::REG_INPUT_AUDIO_WORDS(c, e));
      // The smaller of the request, the captured words and the area.
      length = static_cast<std::uint32_t>(std::min<std::uint64_t>(
          {length, std::uint64_t{words} * 4, std::uint64_t{KESTREL_AUDIO_BYTES}}));
      result->audio_bytes = length;
    }
    std::uint32_t bit = InputDmaSubmit(device, s, s->input_bus_address, length, type, c, e);
    if (!bit) return fail();
    started |= bit;
  }

  if (timeout_seconds != 0) {
    const DWORD wait_ms = std::min<std::uint32_t>(timeout_seconds, 10) * 1000;
    started &= ~(ReadRegister(device, kestrel::REG_INPUT_DMA_STATUS) & 0xFFFF);
    while (started) {
      if (!Wait(s->input_dma_done_events[c], wait_ms)) return fail();
      started &= ~(ReadRegister(device, kestrel::REG_INPUT_DMA_STATUS) & 0xFFFF);
    }
  }
  if (!GiveBack(s->input_dma_semaphore, counts)) return kReleaseFailed;
  if (InputFrameCounter(device, c, e, kAreaVideo) != expected)
    return kReleaseFailed;  // overwritten meanwhile

  result->frame_number = expected;
  cc.read_slot.store((e + 1) % kSlots);
  cc.expected_counter.store(expected + 1);
  result->anc_present = AncillaryPacketRead(device, result);
  return kOk;
}

}  // extern "C"
