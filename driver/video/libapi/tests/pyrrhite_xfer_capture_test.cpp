// Capture through the exports down to the simulated card's DMA engine, every
// byte checked against the card's pattern.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "kestrel_card_registers.h"
#include "pyrrhite_xfer_fixture.h"
#include "win32_sync.h"
#include "win32_wait.h"

using namespace pyrrhite;

namespace {

using pyrrhite_xfer_Capture = pyrrhite_xfer_Card;

uint32_t U32At(const KESTREL_TransferResult& r, size_t offset) {
  uint8_t bytes[sizeof r];
  std::memcpy(bytes, &r, sizeof r);
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

KESTREL_TransferResult Poisoned() {
  KESTREL_TransferResult r;
  std::memset(&r, 0xEE, sizeof r);
  return r;
}

}  // namespace

TEST_F(pyrrhite_xfer_Capture, LayoutOfTheAreas) {
  int size = 0;
  uint8_t* base = Area(true, 0, KESTREL_BUFFER_VIDEO, &size);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(size, 8294400);
  EXPECT_EQ(Area(true, 3, KESTREL_BUFFER_VANC, &size), base + 38340096);
  EXPECT_EQ(size, 1260000);
  EXPECT_EQ(Area(true, 1, KESTREL_BUFFER_AUDIO, &size), base + 9900032 + 8294400);
  EXPECT_EQ(size, 345600);
  EXPECT_NE(Area(false, 2, KESTREL_BUFFER_VIDEO), nullptr);
  EXPECT_NE(Area(false, 2, KESTREL_BUFFER_VIDEO), base + 2 * 9900032);  // the other buffer
  size = 77;
  for (auto [channel, type] : {std::pair{4u, 8u}, {0u, 11u}, {0u, 7u}, {0u, 12u}}) {
    EXPECT_EQ(KESTREL_InputFrameBufferAlloc(h_, channel, type, &size), nullptr)
        << channel << " " << type;
    EXPECT_EQ(KESTREL_OutputFrameBufferAlloc(h_, channel, type, &size), nullptr)
        << channel << " " << type;
  }
  EXPECT_EQ(size, 77);
  EXPECT_EQ(KESTREL_InputFrameBufferAlloc(nullptr, 0, 8, &size), nullptr);
  // The driver's buffers sit on 256-byte bus boundaries (descriptors drop
  // the low 8 bits).
  DeviceState* s = DeviceGetState(h_);
  EXPECT_EQ(s->input_bus_address & 0xFF, 0u);
  EXPECT_EQ(s->output_bus_address & 0xFF, 0u);
}

TEST_F(pyrrhite_xfer_Capture, FourChannelsByteExact) {
  Step(3);  // slots 0-2 hold frames 0-2; the card writes slot 3
  for (uint8_t c = 0; c < 4; ++c) {
    SCOPED_TRACE(static_cast<int>(c));
    ASSERT_EQ(KESTREL_InputFrameBufferInit(h_, c, 0), 0u);
    KESTREL_TransferRequest req = Request(c, KESTREL_BUFFER_ALL);
    KESTREL_TransferResult res = Poisoned();
    ASSERT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), 0u);
    EXPECT_EQ(res.frame_number, 2u);
    EXPECT_EQ(res.anc_present, 0u);
    EXPECT_EQ(res.reserved, 0xEEEEEEEEu);
    // The card captured 15360 audio words; the request allowed more.
    EXPECT_EQ(res.audio_bytes, 15360u * 4);
    EXPECT_EQ(FirstMismatch(Area(true, c, 8), KESTREL_VIDEO_BYTES, c, 8, 2), -1);
    EXPECT_EQ(FirstMismatch(Area(true, c, 9), KESTREL_VANC_BYTES, c, 9, 2), -1);
    uint8_t* audio = Area(true, c, 10);
    EXPECT_EQ(FirstMismatch(audio, res.audio_bytes, c, 10, 2), -1);
    // Nothing past what was captured, nor in the channel's unused tail.
    for (uint32_t i = res.audio_bytes; i < KESTREL_AUDIO_BYTES; i += 997)
      ASSERT_EQ(audio[i], 0) << i;
    const uint8_t* tail = Area(true, c, 9) + KESTREL_VANC_BYTES;
    for (int i = 0; i < 32; ++i) ASSERT_EQ(tail[i], 0) << i;
  }
  EXPECT_TRUE(card_->FaultCount() == 0);
}

TEST_F(pyrrhite_xfer_Capture, NoNewFrameThen1359AndTheSlotWaits) {
  Step(3);
  ASSERT_EQ(KESTREL_InputFrameBufferInit(h_, 1, 0), 0u);
  KESTREL_TransferRequest req = Request(1, KESTREL_BUFFER_VIDEO, 4096);
  KESTREL_TransferResult res = Poisoned();
  ASSERT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), 0u);
  EXPECT_EQ(res.frame_number, 2u);
  // The card is still writing the next slot and no frame comes.
  EXPECT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), KESTREL_ERROR_WAIT_FAILED);
  // The read slot stayed: the next frame is the one captured.
  Step(1);
  ASSERT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), 0u);
  EXPECT_EQ(res.frame_number, 3u);
  EXPECT_EQ(FirstMismatch(Area(true, 1, 8), 4096, 1, 8, 3), -1);
  // Every count went back to the semaphore: sixteen more captures in a row.
  for (uint32_t f = 4; f < 20; ++f) {
    Step(1);
    ASSERT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 0), 0u) << f;
    EXPECT_EQ(res.frame_number, f);
  }
}

TEST_F(pyrrhite_xfer_Capture, LagAndMasks) {
  Step(20);  // the card writes slot 4; frames 4-19 are complete
  EXPECT_EQ(KESTREL_InputFrameBufferInit(h_, 0, 14), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_InputFrameBufferInit(h_, 4, 0), KESTREL_STATUS_INVALID_PARAMETER);
  ASSERT_EQ(KESTREL_InputFrameBufferInit(h_, 0, 13), 0u);
  KESTREL_TransferRequest req = Request(0, 9);  // video and VANC
  KESTREL_TransferResult res = Poisoned();
  ASSERT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), 0u);
  EXPECT_EQ(res.frame_number, 19u - 13u);
  EXPECT_EQ(res.audio_bytes, 0xEEEEEEEEu);  // audio not selected
  EXPECT_EQ(FirstMismatch(Area(true, 0, 9), KESTREL_VANC_BYTES, 0, 9, 6), -1);
  EXPECT_EQ(Area(true, 0, 10)[100], 0);

  // Masks below 8 select nothing: no count taken, so giving back fails.
  req.buffer_type_mask = 4;
  EXPECT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), KESTREL_ERROR_RELEASE_FAILED);

  // Less audio captured than asked: only what the card has.
  card_->SetAudioWordsPerFrame(1000);
  Step(1);
  ASSERT_EQ(KESTREL_InputFrameBufferInit(h_, 2, 0), 0u);
  req = Request(2, 10);
  ASSERT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), 0u);
  EXPECT_EQ(res.audio_bytes, 4000u);
  EXPECT_EQ(FirstMismatch(Area(true, 2, 10), 4000, 2, 10, 20), -1);
  EXPECT_EQ(Area(true, 2, 10)[4000], 0);
}

// An audio length above the area captures what the card has, as any audio
// length does: the count moved is bounded by the captured words.
TEST_F(pyrrhite_xfer_Capture, AudioLongerThanItsAreaMovesWhatWasCaptured) {
  Step(3);
  ASSERT_EQ(KESTREL_InputFrameBufferInit(h_, 1, 0), 0u);
  uint32_t frame = 2;
  for (uint32_t asked : {KESTREL_AUDIO_BYTES + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(asked);
    KESTREL_TransferRequest req = Request(1, KESTREL_BUFFER_AUDIO, 4096, 0, asked);
    KESTREL_TransferResult res = Poisoned();
    ASSERT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), 0u);
    EXPECT_EQ(res.frame_number, frame);
    EXPECT_EQ(res.audio_bytes, 15360u * 4);
    EXPECT_EQ(FirstMismatch(Area(true, 1, 10), res.audio_bytes, 1, 10, frame), -1);
    EXPECT_EQ(Area(true, 1, 10)[res.audio_bytes], 0);
    Step(1);
    ++frame;
  }
  // Nothing ran past the audio area into the channel's VANC.
  EXPECT_EQ(Area(true, 1, 9)[0], 0);
  EXPECT_TRUE(card_->FaultCount() == 0);
}

TEST_F(pyrrhite_xfer_Capture, OverwrittenDuringTheTransferGives1627ThenResynchronises) {
  Step(3);
  ASSERT_EQ(KESTREL_InputFrameBufferInit(h_, 0, 0), 0u);
  card_->HoldDma(true);
  KESTREL_TransferRequest req = Request(0, KESTREL_BUFFER_VIDEO, 8192);
  KESTREL_TransferResult res = Poisoned();
  std::atomic<KESTREL_STATUS> status{0xFFFFFFFFu};
  // The capture waits the longest it can (10 s) for its DMA to complete;
  // the card's frames need not reach the library meanwhile, so the clock is
  // stepped without waiting for their interrupts.
  std::thread capture([&] { status = KESTREL_TransferInputFrameBuffer(h_, &req, &res, 10); });
  EXPECT_TRUE(WaitFor([&] { return (card_->Peek(kestrel::REG_INPUT_DMA_STATUS) >> 16) != 0; }));
  // The card goes round the whole ring while the DMA is still running.
  videosim::StepFrames(0, 16);
  EXPECT_EQ(status.load(), 0xFFFFFFFFu);
  EXPECT_EQ(card_->CompleteHeldDma(), 1u);
  capture.join();
  EXPECT_EQ(status.load(), KESTREL_ERROR_RELEASE_FAILED);
  EXPECT_EQ(res.frame_number, 0xEEEEEEEEu);

  // The slot now holds a newer frame: the next capture starts again behind
  // the card, at the last complete frame.
  card_->HoldDma(false);
  ASSERT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), 0u);
  EXPECT_EQ(res.frame_number, card_->FrameCount() - 1);
  EXPECT_EQ(FirstMismatch(Area(true, 0, 8), 8192, 0, 8, res.frame_number), -1);
}

TEST_F(pyrrhite_xfer_Capture, CompletionNotSeenGives1359AndCountsBack) {
  Step(3);
  ASSERT_EQ(KESTREL_InputFrameBufferInit(h_, 0, 0), 0u);
  card_->HoldDma(true);
  KESTREL_TransferRequest req = Request(0, KESTREL_BUFFER_ALL);
  KESTREL_TransferResult res = Poisoned();
  EXPECT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), KESTREL_ERROR_WAIT_FAILED);
  EXPECT_EQ(card_->CompleteHeldDma(), 3u);
  // All three counts are back: sixteen descriptors can be held at once.
  DeviceState* s = DeviceGetState(h_);
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(win32::WaitForSingleObject(s->input_dma_semaphore, 0), win32::WAIT_OBJECT_0);
  EXPECT_EQ(win32::WaitForSingleObject(s->input_dma_semaphore, 0),
            static_cast<DWORD>(win32::WAIT_TIMEOUT));
  ASSERT_TRUE(win32::ReleaseSemaphore(s->input_dma_semaphore, 16, nullptr));
}

TEST_F(pyrrhite_xfer_Capture, AncillaryPacketFieldsAtTheirOffsets) {
  Step(2);
  card_->QueueAncillaryPacket(0xA5B6C7D8u, 0x12345678u);
  Step(1);
  ASSERT_EQ(KESTREL_InputFrameBufferInit(h_, 3, 0), 0u);
  KESTREL_TransferRequest req = Request(3, KESTREL_BUFFER_VIDEO, 1024);
  KESTREL_TransferResult res = Poisoned();
  ASSERT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), 0u);
  EXPECT_EQ(U32At(res, 0), 2u);
  EXPECT_EQ(U32At(res, 4), 1u);
  EXPECT_EQ(U32At(res, 8), 0xEEEEEEEEu);  // reserved
  EXPECT_EQ(U32At(res, 12), 0x12345678u);
  EXPECT_EQ(U32At(res, 16), 0xD8u & 0x3F);  // bits 0-5
  EXPECT_EQ(U32At(res, 20), 0xC7u & 0x7F);  // bits 8-14
  EXPECT_EQ(U32At(res, 24), 0xB6u & 0x7F);  // bits 16-22
  EXPECT_EQ(U32At(res, 28), 0xA5u & 0x3F);  // bits 24-29
  EXPECT_EQ(U32At(res, 32), 1u);            // bit 6
  EXPECT_EQ(U32At(res, 36), 1u);            // bit 7
  EXPECT_EQ(U32At(res, 40), 0xEEEEEEEEu);   // no audio selected

  // The next frame brings no packet: present 0 and the fields untouched.
  Step(1);
  res = Poisoned();
  ASSERT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), 0u);
  EXPECT_EQ(res.frame_number, 3u);
  EXPECT_EQ(res.anc_present, 0u);
  EXPECT_EQ(res.anc_data, 0xEEEEEEEEu);
}

// Requests that would take a DMA outside its area, or to the wrong place,
// are refused before anything is started.
TEST_F(pyrrhite_xfer_Capture, RefusedBeforeAnythingStarts) {
  Step(3);
  ASSERT_EQ(KESTREL_InputFrameBufferInit(h_, 0, 0), 0u);
  struct Case {
    uint32_t mask, video, vanc, audio;
    bool capture_refused;  // a capture's audio length is only an upper bound
  };
  const Case cases[] = {{8, 8294401, 0, 0, true},
                        {9, 4096, 1260001, 0, true},
                        {10, 4096, 0, 345601, false},
                        {11, 8294400, 1260000, 0xFFFFFFFFu, false},
                        {11, 8294400, 1260001, 0xFFFFFFFFu, true}};
  KESTREL_TransferResult res = Poisoned();
  for (const Case& k : cases) {
    KESTREL_TransferRequest req = Request(0, k.mask, k.video, k.vanc, k.audio);
    if (k.capture_refused) {
      EXPECT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1),
                KESTREL_STATUS_INVALID_PARAMETER)
          << k.mask;
    }
    EXPECT_EQ(KESTREL_TransferOutputFrameBuffer(h_, &req, 1), KESTREL_STATUS_INVALID_PARAMETER)
        << k.mask;
    EXPECT_EQ(KESTREL_TransferOutputFrameBufferDirect(h_, &req), KESTREL_STATUS_INVALID_PARAMETER)
        << k.mask;
  }
  // Bad handle, channel, null request or result.
  KESTREL_TransferRequest ok = Request(0, 8, 4096);
  KESTREL_TransferRequest bad_channel = Request(4, 8, 4096);
  EXPECT_EQ(KESTREL_TransferInputFrameBuffer(nullptr, &ok, &res, 1),
            KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_TransferInputFrameBuffer(h_, &bad_channel, &res, 1),
            KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_TransferInputFrameBuffer(h_, nullptr, &res, 1),
            KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_TransferInputFrameBuffer(h_, &ok, nullptr, 1),
            KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_TransferOutputFrameBuffer(h_, &bad_channel, 1),
            KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_TransferOutputFrameBufferDirect(h_, nullptr), KESTREL_STATUS_INVALID_PARAMETER);
  // A bus address the descriptor cannot carry.
  DeviceState* s = DeviceGetState(h_);
  const uint64_t in = s->input_bus_address, out = s->output_bus_address;
  s->input_bus_address = in + 0x40;
  s->output_bus_address = out + 0x80;
  EXPECT_EQ(KESTREL_TransferInputFrameBuffer(h_, &ok, &res, 1), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_TransferOutputFrameBuffer(h_, &ok, 1), KESTREL_STATUS_INVALID_PARAMETER);
  s->input_bus_address = in;
  s->output_bus_address = out;

  // Nothing was started and nothing reached the card's fault log.
  EXPECT_EQ(card_->Peek(kestrel::REG_INPUT_DMA_STATUS), 0u);
  EXPECT_EQ(card_->Peek(kestrel::REG_OUTPUT_DMA_STATUS), 0u);
  EXPECT_TRUE(card_->FaultCount() == 0);
  EXPECT_EQ(res.frame_number, 0xEEEEEEEEu);
  // The channel is untouched: the capture that follows takes frame 2.
  ASSERT_EQ(KESTREL_TransferInputFrameBuffer(h_, &ok, &res, 1), 0u);
  EXPECT_EQ(res.frame_number, 2u);
}

TEST_F(pyrrhite_xfer_Card, AcquiredWithoutDmaHasNoBuffersAndNoTransfers) {
  KESTREL_DeviceRelease(h_);
  h_ = KESTREL_DeviceAcquireNoDMA(0);
  ASSERT_NE(h_, nullptr);
  int size = 0;
  EXPECT_EQ(KESTREL_InputFrameBufferAlloc(h_, 0, 8, &size), nullptr);
  EXPECT_EQ(KESTREL_OutputFrameBufferAlloc(h_, 0, 8, &size), nullptr);
  EXPECT_EQ(size, 0);
  KESTREL_TransferRequest req = Request(0, 8, 4096);
  KESTREL_TransferResult res{};
  uint8_t depth = 4;
  EXPECT_EQ(KESTREL_InputFrameBufferInit(h_, 0, 0), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_OutputFrameBufferConfig(h_, 0, &depth), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_TransferOutputFrameBuffer(h_, &req, 1), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_TransferOutputFrameBufferDirect(h_, &req), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_OutputFrameBufferReset(h_, 1), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(card_->Peek(kestrel::REG_INPUT_DMA_STATUS), 0u);
  EXPECT_EQ(card_->Peek(kestrel::REG_OUTPUT_DMA_STATUS), 0u);
}

namespace {

// Four threads capture channels 0-3 at once while the card's clock runs;
// optionally a fifth plays frames out on the other ring. Every capture that
// returns 0 must hold, in each area, the stamp of the frame it reports, of
// its own channel.
class pyrrhite_xfer_Concurrent : public pyrrhite_xfer_Card {
 protected:
  static constexpr uint32_t kAreas[3] = {KESTREL_BUFFER_VIDEO, KESTREL_BUFFER_VANC,
                                         KESTREL_BUFFER_AUDIO};
  // How far the clock may run ahead of the slowest capture thread: half the
  // ring, so a thread that stalls lets the others make many transfers, yet
  // its slot is never overwritten merely because the machine is slow.
  static constexpr unsigned kLead = 8;

  // One round: each thread allocates its areas, initialises its channel and
  // makes `captures` captures of all three areas. The host cannot write the
  // input buffer, so an area the card left alone still holds an earlier
  // frame (or zeros), never the one reported next.
  void Round(unsigned captures, bool playout) {
    std::atomic<bool> done{false}, captures_done{false};
    std::atomic<unsigned> ready{0}, captured{0};
    std::atomic<unsigned> attempts[4] = {};
    Step(2);  // frames in the slots before anyone captures
    std::thread clock([&] {
      while (ready.load() < 4 && !done.load()) std::this_thread::yield();
      const uint32_t base = card_->FrameCount();
      while (!done.load()) {
        unsigned slowest = attempts[0].load();
        for (auto& a : attempts) slowest = std::min(slowest, a.load());
        // Once the captures are over, playout alone paces the clock.
        if (captures_done.load() || card_->FrameCount() - base < slowest + kLead)
          videosim::StepFrames(0, 1);
        else
          std::this_thread::yield();
      }
    });
    std::thread player;
    if (playout) {
      KESTREL_OutputFrameBufferInit(h_, 1u << 0);
      player = std::thread([&] {
        uint8_t* video = Area(false, 0, KESTREL_BUFFER_VIDEO);
        for (uint32_t k = 0; !captures_done.load(); ++k) {
          std::memcpy(video, &k, 4);
          KESTREL_TransferRequest req = Request(0, KESTREL_BUFFER_ALL, 65536, 4096, 8000, k);
          const KESTREL_STATUS st = KESTREL_TransferOutputFrameBuffer(h_, &req, 1);
          EXPECT_TRUE(st == 0 || st == KESTREL_ERROR_WAIT_FAILED) << st;
        }
      });
    }
    std::vector<std::thread> threads;
    for (unsigned c = 0; c < 4; ++c) {
      threads.emplace_back([&, c] {
        uint8_t* area[3];
        for (int a = 0; a < 3; ++a) ASSERT_NE(area[a] = Area(true, c, kAreas[a]), nullptr);
        const KESTREL_STATUS init = KESTREL_InputFrameBufferInit(h_, c, 0);
        ++ready;
        ASSERT_EQ(init, 0u);
        for (unsigned n = 0; n < captures; ++n, ++attempts[c]) {
          KESTREL_TransferRequest req = Request(static_cast<uint8_t>(c), KESTREL_BUFFER_ALL);
          KESTREL_TransferResult res{};
          const KESTREL_STATUS st = KESTREL_TransferInputFrameBuffer(h_, &req, &res, 1);
          // Overwritten while it moved, or no new frame in time: both
          // documented, neither claims a frame.
          if (st == KESTREL_ERROR_RELEASE_FAILED || st == KESTREL_ERROR_WAIT_FAILED) continue;
          ASSERT_EQ(st, 0u);
          ++captured;
          for (int a = 0; a < 3; ++a) {
            uint32_t frame = 0, tag = 0;
            std::memcpy(&frame, area[a], 4);
            std::memcpy(&tag, area[a] + 4, 4);
            // Only what was captured of the audio is moved.
            const uint32_t stamp =
                kAreas[a] == KESTREL_BUFFER_AUDIO ? std::min(8u, res.audio_bytes) : 8;
            ASSERT_EQ(FirstMismatch(area[a], stamp, c, kAreas[a], res.frame_number), -1)
                << "channel " << c << " area " << kAreas[a] << " reported frame "
                << res.frame_number << ", holds frame " << frame << " of channel " << (tag >> 8)
                << " area " << (tag & 0xFF);
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    captures_done = true;
    if (player.joinable()) player.join();
    done = true;
    clock.join();
    EXPECT_EQ(card_->FaultCount(), 0u);
    // Not a speed check: most captures must have claimed a frame for the
    // round to have tested anything.
    EXPECT_GT(captured.load(), 0u);
  }

  // Enough rounds to see the fault at the rate it had: a few rounds in ten.
  static constexpr unsigned kRounds = 30;
  static constexpr unsigned kCaptures = 40;
};

}  // namespace

TEST_F(pyrrhite_xfer_Concurrent, FourChannelsAtOnceHoldTheFrameTheyReport) {
  for (unsigned round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    Round(kCaptures, false);
  }
}

TEST_F(pyrrhite_xfer_Concurrent, FourChannelsAtOnceBesidePlayout) {
  for (unsigned round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    Round(kCaptures, true);
  }
}
