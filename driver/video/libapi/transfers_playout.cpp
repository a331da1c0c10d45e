// Playout: queues the playout buffer's areas of a channel into the card's
// next display slot, paced by the channel's queue depth.
#include <bitset>

#include "frame_transfer.h"
#include "kestrel_card_registers.h"
#include "win32_sync.h"
#include "win32_wait.h"

namespace pyrrhite {

namespace {

// Counts the set bits of a busy mask, which is the number of slots still queued: 0x6 gives 2.
unsigned Bits(std::uint32_t v) {
  return static_cast<unsigned>(std::bitset<32>(v).count());
}

// True only when the object was signalled; a timeout and a failed wait both come back as false.
bool Wait(HANDLE object, DWORD ms) {
  return win32::WaitForSingleObject(object, ms) == win32::WAIT_OBJECT_0;
}

// Writes the slot's count registers of one area.
void WriteCounts(HANDLE device, const KESTREL_TransferRequest& r, std::uint32_t type, unsigned c,
                 unsigned b) {
  if (type == kAreaVideo) {
    RegisterWrite(device, kestrel::REG_OUTPUT_VIDEO_COUNT(c, b), r.slot_count);
  } else if (type == kAreaVanc) {
    RegisterWrite(device, kestrel::REG_OUTPUT_VANC_COUNT(c, b), r.slot_count);
  } else {
    // The length register counts 32-bit words, so 8000 bytes are written as 2000.
    RegisterWrite(device, kestrel::REG_OUTPUT_AUDIO_LENGTH(c, b), r.audio_length / 4);
    RegisterWrite(device, kestrel::REG_OUTPUT_AUDIO_COUNT(c, b), r.slot_count);
  }
}

std::uint32_t Length(const KESTREL_TransferRequest& r, std::uint32_t type) {
  return type == kAreaVideo ? r.video_length : type == kAreaVanc ? r.vanc_length : r.audio_length;
}

// The steps of one ordinary playout between taking the channel and giving
// back its counts; returns the result and the counts taken.
DWORD PlayoutSteps(HANDLE device, DeviceState* s, const KESTREL_TransferRequest& r, unsigned b,
                   std::uint32_t timeout_seconds, long* counts) {
  const unsigned c = r.channel;
  PlayoutChannel& pc = Book(s).playout[c];
  HANDLE progress_event = s->output_progress_events[c];
  std::uint32_t started = 0;
  // Reads the busy bits afresh, one per slot, and leaves a copy in the channel's record.
  auto queue_mask = [&] {
    std::uint32_t q = ReadRegister(device, kestrel::REG_OUTPUT_BUSY_MASK(c)) & 0xFFFF;
    pc.last_queue_mask.store(q);
    return q;
  };
  // Counts a semaphore unit only once it is really held, so the caller can give back the exact
  // number after an early return too.
  auto take = [&]() {
    if (!Wait(s->output_dma_semaphore, win32::INFINITE)) return false;
    ++*counts;
    return true;
  };
  // Collects the descriptor bits to wait for later; a zero bit means that nothing was submitted.
  auto submit = [&](std::uint32_t type) {
    std::uint32_t bit =
        OutputDmaSubmit(device, s, s->output_bus_address, Length(r, type), type, c, b);
    started |= bit;
    return bit != 0;
  };

  // Only video is paced by the queue. A request without it skips both the depth wait and the busy
  // wait.
  if (Selected(r.buffer_type_mask, kAreaVideo)) {
    pc.progress.store("waiting for video latency");
    std::uint32_t q = queue_mask();
    // At or above the depth: a queue filled by direct playouts must drain too.
    while (Bits(q) >= s->playout_depths[c]) {
      // With depth 1 and slots 0 and 1 queued, the mask 0x3 waits, 0x2 after one shown frame still
      // waits, and 0 goes on.
      if (!Wait(progress_event, win32::INFINITE)) return kWaitFailed;
      q = queue_mask();
    }
    pc.progress.store("waiting for video busy");
    // The depth test only counts frames; this one keeps slot b itself from being rewritten while
    // its earlier frame is still queued.
    while (q & (1u << b)) {
      if (!Wait(progress_event, win32::INFINITE)) return kWaitFailed;
      q = queue_mask();
    }
    pc.progress.store("waiting for video");
    if (!take()) return kWaitFailed;
    pc.progress.store("set video frame buffer count");
    WriteCounts(device, r, kAreaVideo, c, b);
    pc.progress.store("starting video DMA");
    if (!submit(kAreaVideo)) return kWaitFailed;
  }
  // VANC and audio take the same steps, each with its own progress texts.
  auto play_area = [&](std::uint32_t type, const char* waiting, const char* done,
                       const char* starting) {
    pc.progress.store(waiting);
    if (!take()) return false;
    pc.progress.store(done);
    WriteCounts(device, r, type, c, b);
    pc.progress.store(starting);
    return submit(type);
  };
  if (Selected(r.buffer_type_mask, kAreaVanc) &&
      !play_area(kAreaVanc, "waiting for vanc", "done waiting for vanc", "starting vanc DMA")) {
    return kWaitFailed;
  }
  if (Selected(r.buffer_type_mask, kAreaAudio) &&
      !play_area(kAreaAudio, "waiting for audio", "done waiting for audio", "starting audio DMA")) {
    return kWaitFailed;
  }
  // With a timeout of 0 the call returns while its DMAs may still be running.
  if (timeout_seconds != 0) {
    pc.progress.store("waiting for all DMAs");
    // Large values are capped just below INFINITE, so the product cannot wrap and the wait stays
    // bounded.
    const DWORD wait_ms =
        timeout_seconds >= win32::INFINITE / 1000 ? win32::INFINITE - 1 : timeout_seconds * 1000;
    auto drop_done = [&] {
      std::uint32_t status = ReadRegister(device, kestrel::REG_OUTPUT_DMA_STATUS);
      pc.last_queue_mask.store(status & 0xFFFF);
      started &= ~(status & 0xFFFF);
    };
    // DMAs that finished before this point are dropped first, so no wait is spent on them.
    drop_done();
    while (started) {
      // The bound applies to each wait, not to the total: every wake-up with DMAs left starts it
      // again.
      if (!Wait(s->output_dma_done_events[c], wait_ms)) return kWaitFailed;
      drop_done();
    }
  }
  return kOk;
}

}  // namespace

}  // namespace pyrrhite

using namespace pyrrhite;

extern "C" {

KESTREL_API KESTREL_STATUS KESTREL_TransferOutputFrameBuffer(KESTREL_HANDLE device,
                                                             const KESTREL_TransferRequest* request,
                                                             uint32_t timeout_seconds) {
  DeviceState* s = TransferState(device);
  if (!s || !request || request->channel >= kChannels) return kInvalid;
  // The checks and the transfer work on one private copy, even if the caller changes the request
  // meanwhile.
  const KESTREL_TransferRequest r = *request;
  if (!RequestFits(r, s->output_bus_address, AudioLength::MustFit)) return kInvalid;
  const unsigned c = r.channel;
  PlayoutChannel& pc = Book(s).playout[c];
  pc.started.fetch_add(1);
  pc.progress.store("start+wait");
  win32::WaitForSingleObject(s->channel_mutexes[c], win32::INFINITE);
  // Read under the channel mutex, so two callers cannot pick the same slot.
  const unsigned b = pc.next_slot.load();
  pc.progress.store("done waiting");

  long counts = 0;
  DWORD result = PlayoutSteps(device, s, r, b, timeout_seconds, &counts);

  // The slot advances after a failure too, since some areas may already have been submitted to it.
  pc.next_slot.store((b + 1) % kSlots);
  pc.progress.store("releasing sema");
  if (counts > 0) win32::ReleaseSemaphore(s->output_dma_semaphore, counts, nullptr);
  pc.progress.store("flushing");
  win32::ReleaseMutex(s->channel_mutexes[c]);
  pc.progress.store("returning");
  return result;
}

// Queues without looking at depth, busy bits or semaphore and without waiting for completion, so
// it can fill the queue past the configured depth. It shares the channel mutex and slot counter
// with the ordinary playout, which keeps their slots in one sequence.
KESTREL_API KESTREL_STATUS KESTREL_TransferOutputFrameBufferDirect(
    KESTREL_HANDLE device, const KESTREL_TransferRequest* request) {
  DeviceState* s = TransferState(device);
  if (!s || !request || request->channel >= kChannels) return kInvalid;
  const KESTREL_TransferRequest r = *request;
  if (!RequestFits(r, s->output_bus_address, AudioLength::MustFit)) return kInvalid;
  const unsigned c = r.channel;
  PlayoutChannel& pc = Book(s).playout[c];
  win32::WaitForSingleObject(s->channel_mutexes[c], win32::INFINITE);
  const unsigned b = pc.next_slot.load();
  DWORD result = kOk;
  for (std::uint32_t type : {kAreaVideo, kAreaVanc, kAreaAudio}) {
    if (!Selected(r.buffer_type_mask, type)) continue;
    WriteCounts(device, r, type, c, b);
    // If VANC fails here, audio is never submitted, but the video DMA already queued is not
    // withdrawn.
    if (!OutputDmaSubmit(device, s, s->output_bus_address, Length(r, type), type, c, b)) {
      result = kWaitFailed;  // no descriptor came free
      break;
    }
  }
  pc.next_slot.store((b + 1) % kSlots);
  win32::ReleaseMutex(s->channel_mutexes[c]);
  return result;
}

}  // extern "C"
