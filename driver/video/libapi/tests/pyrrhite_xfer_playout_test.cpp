// Playout through the exports: what the card shows, in which order, and how
// the queue depth, the descriptor ring, init and reset pace it.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kestrel_card_registers.h"
#include "pyrrhite_xfer_fixture.h"
#include "win32_sync.h"
#include "win32_wait.h"

using namespace pyrrhite;

namespace {

// A clock for the descriptor wait that stands still until a test moves it,
// and counts the threads that have read it.
std::atomic<uint64_t> g_virtual_ms{0};
std::atomic<unsigned> g_clock_readers{0};
thread_local bool t_read_the_clock = false;

// Runs `f` when the scope ends, however it ends.
class AtExit {
 public:
  explicit AtExit(std::function<void()> f) : f_(std::move(f)) {}
  ~AtExit() { f_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  std::function<void()> f_;
};

uint64_t VirtualClock() {
  if (!t_read_the_clock) {
    t_read_the_clock = true;
    ++g_clock_readers;
  }
  return g_virtual_ms.load();
}

class pyrrhite_xfer_Playout : public pyrrhite_xfer_Card {
 protected:
  // From here on the descriptor wait is measured on the virtual clock, at 0.
  static void StopTheClock() {
    g_virtual_ms = 0;
    g_clock_readers = 0;
    SetDescriptorWaitClock(VirtualClock);
  }

  // Fills the channel's playout video area with frame k of a generated
  // sequence and returns its fingerprint.
  uint64_t Generate(unsigned channel, uint32_t k, uint32_t length) {
    uint8_t* p = Area(false, channel, KESTREL_BUFFER_VIDEO);
    for (uint32_t i = 0; i < length; ++i)
      p[i] = static_cast<uint8_t>((i * 131u) ^ (k * 29u) ^ (i >> 11) ^ channel);
    std::memcpy(p, &k, 4);
    return CardDigest(p, length);
  }

  std::string Progress(unsigned channel) { return Book().playout[channel].progress.load(); }

  std::vector<videosim::ShownFrame> DisplayedOn(unsigned channel) {
    std::vector<videosim::ShownFrame> out;
    for (const auto& f : card_->Displayed())
      if (f.channel == channel) out.push_back(f);
    return out;
  }
};

}  // namespace

TEST_F(pyrrhite_xfer_Playout, GeneratedFramesAreShownInOrderWithTheirDigests) {
  constexpr unsigned c = 2;
  constexpr uint32_t kLength = 1920 * 1080 * 2;
  KESTREL_OutputFrameBufferInit(h_, 1u << c);
  std::vector<uint64_t> digests;
  for (uint32_t k = 0; k < 5; ++k) {
    digests.push_back(Generate(c, k, kLength));
    KESTREL_TransferRequest req = Request(c, KESTREL_BUFFER_ALL, kLength, 4096, 8000, 100 + k);
    ASSERT_EQ(KESTREL_TransferOutputFrameBuffer(h_, &req, 1), 0u) << k;
    EXPECT_EQ(Progress(c), "returning");
  }
  EXPECT_EQ(card_->Peek(kestrel::REG_OUTPUT_BUSY_MASK(c)), 0x1Fu);
  EXPECT_EQ(card_->Peek(kestrel::REG_OUTPUT_AUDIO_LENGTH(c, 4)), 2000u);
  Step(5);
  auto shown = DisplayedOn(c);
  ASSERT_EQ(shown.size(), 5u);
  for (uint32_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(shown[k].slot, k);
    EXPECT_EQ(shown[k].video_stamp, k);
    EXPECT_EQ(shown[k].video_bytes, kLength);
    EXPECT_EQ(shown[k].video_digest, digests[k]);
    EXPECT_EQ(shown[k].video_count, 100 + k);
    EXPECT_EQ(shown[k].vanc_count, 100 + k);
    EXPECT_EQ(shown[k].audio_count, 100 + k);
  }
  EXPECT_EQ(Book().playout[c].next_slot.load(), 5u);
  EXPECT_TRUE(card_->FaultCount() == 0);
}

TEST_F(pyrrhite_xfer_Playout, DepthOneWaitsForAnEmptyQueueAndShowsItsProgress) {
  constexpr unsigned c = 1;
  uint8_t depth = 1;
  ASSERT_EQ(KESTREL_OutputFrameBufferConfig(h_, c, &depth), 0u);
  KESTREL_OutputFrameBufferInit(h_, 1u << c);
  // Two frames queued directly, past the depth.
  for (uint32_t k = 0; k < 2; ++k) {
    Generate(c, k, 4096);
    KESTREL_TransferRequest req = Request(c, KESTREL_BUFFER_VIDEO, 4096, 0, 0, k);
    ASSERT_EQ(KESTREL_TransferOutputFrameBufferDirect(h_, &req), 0u);
  }
  uint64_t third = Generate(c, 2, 4096);
  KESTREL_TransferRequest req = Request(c, KESTREL_BUFFER_VIDEO, 4096, 0, 0, 2);
  std::atomic<KESTREL_STATUS> status{0xFFFFFFFFu};
  std::thread playout([&] { status = KESTREL_TransferOutputFrameBuffer(h_, &req, 1); });
  ASSERT_TRUE(WaitFor([&] { return Progress(c) == "waiting for video latency"; }));
  // One frame shown leaves one queued: still at the depth, still waiting.
  Step(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(status.load(), 0xFFFFFFFFu);
  EXPECT_EQ(Progress(c), "waiting for video latency");
  Step(1);
  playout.join();
  EXPECT_EQ(status.load(), 0u);
  EXPECT_EQ(Progress(c), "returning");
  Step(1);
  auto shown = DisplayedOn(c);
  ASSERT_EQ(shown.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(shown[k].video_stamp, k);
  EXPECT_EQ(shown[2].video_digest, third);
  // The dump line of the channel tells the same.
  EXPECT_EQ(Book().playout[c].started.load(), 1u);
  EXPECT_EQ(Book().playout[c].next_slot.load(), 3u);

  for (uint8_t bad : {0, 17})
    EXPECT_EQ(KESTREL_OutputFrameBufferConfig(h_, c, &bad), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_OutputFrameBufferConfig(h_, 4, &depth), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_OutputFrameBufferConfig(nullptr, 0, &depth), KESTREL_STATUS_INVALID_PARAMETER);
}

TEST_F(pyrrhite_xfer_Playout, AllDescriptorsBusyWaitsThenGives1359) {
  card_->HoldDma(true);
  KESTREL_OutputFrameBufferInit(h_, 1);
  KESTREL_TransferRequest req = Request(0, KESTREL_BUFFER_VIDEO, 4096);
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(KESTREL_TransferOutputFrameBufferDirect(h_, &req), 0u) << i;
  EXPECT_EQ(KESTREL_OutputFrameBufferPending(h_), 16);
  // No running descriptor is taken over: the seventeenth waits, bounded.
  SetDescriptorWaitTimeout(50);
  EXPECT_EQ(KESTREL_TransferOutputFrameBufferDirect(h_, &req), KESTREL_ERROR_WAIT_FAILED);
  EXPECT_EQ(KESTREL_TransferOutputFrameBuffer(h_, &req, 0), KESTREL_ERROR_WAIT_FAILED);
  // ... and goes on as soon as one comes free, however long that takes.
  StopTheClock();
  std::atomic<KESTREL_STATUS> status{0xFFFFFFFFu};
  std::thread late([&] { status = KESTREL_TransferOutputFrameBufferDirect(h_, &req); });
  EXPECT_TRUE(WaitFor([] { return g_clock_readers.load() == 1; }));
  EXPECT_EQ(status.load(), 0xFFFFFFFFu);
  EXPECT_EQ(card_->CompleteHeldDma(), 16u);
  late.join();
  EXPECT_EQ(status.load(), 0u);
  EXPECT_EQ(card_->CompleteHeldDma(), 1u);
  EXPECT_TRUE(card_->FaultCount() == 0);
  // The ordinary playout that failed still advanced its slot and gave its
  // semaphore count back.
  DeviceState* s = DeviceGetState(h_);
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(win32::WaitForSingleObject(s->output_dma_semaphore, 0), win32::WAIT_OBJECT_0);
  ASSERT_TRUE(win32::ReleaseSemaphore(s->output_dma_semaphore, 16, nullptr));
  // 16 + the failed direct + the failed ordinary + the late one.
  EXPECT_EQ(Book().playout[0].next_slot.load(), 3u);
}

// Callers that find the ring full wait side by side, each for the bound from
// its own start: none waits behind another's wait.
TEST_F(pyrrhite_xfer_Playout, FullRingBoundRunsFromEachCallersStart) {
  card_->HoldDma(true);
  KESTREL_OutputFrameBufferInit(h_, 0xF);
  KESTREL_TransferRequest fill = Request(0, KESTREL_BUFFER_VIDEO, 4096);
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(KESTREL_TransferOutputFrameBufferDirect(h_, &fill), 0u) << i;
  constexpr uint64_t kBound = 1000;
  SetDescriptorWaitTimeout(kBound);
  StopTheClock();

  std::atomic<KESTREL_STATUS> status[4];
  for (auto& st : status) st = 0xFFFFFFFFu;
  std::vector<std::thread> callers;
  // However the test ends, the callers end: the held descriptors run.
  AtExit end([&] {
    card_->HoldDma(false);
    card_->CompleteHeldDma();
    for (auto& t : callers) t.join();
  });
  for (uint8_t c = 0; c < 4; ++c) {
    callers.emplace_back([this, c, &status] {
      KESTREL_TransferRequest req = Request(c, KESTREL_BUFFER_VIDEO, 4096);
      status[c] = KESTREL_TransferOutputFrameBufferDirect(h_, &req);
    });
  }
  // Every caller has started to measure its wait; the clock stands still,
  // so none has ended.
  ASSERT_TRUE(WaitFor([] { return g_clock_readers.load() == 4; }));
  for (auto& st : status) EXPECT_EQ(st.load(), 0xFFFFFFFFu);
  // The bound passes once: all four give up, none waits a bound more.
  g_virtual_ms = kBound;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& st : status)
      if (st.load() == 0xFFFFFFFFu) return false;
    return true;
  }));
  for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(status[c].load(), KESTREL_ERROR_WAIT_FAILED) << c;
  // No running descriptor was taken over.
  EXPECT_EQ(KESTREL_OutputFrameBufferPending(h_), 16);
  EXPECT_EQ(card_->CompleteHeldDma(), 16u);
  EXPECT_EQ(card_->FaultCount(), 0u);
}

TEST_F(pyrrhite_xfer_Playout, PendingCountAndReset) {
  card_->HoldDma(true);
  KESTREL_OutputFrameBufferInit(h_, 0xF);
  for (uint8_t c : {1, 1, 1, 3}) {
    KESTREL_TransferRequest req = Request(c, KESTREL_BUFFER_VIDEO, 4096);
    ASSERT_EQ(KESTREL_TransferOutputFrameBufferDirect(h_, &req), 0u);
  }
  EXPECT_EQ(KESTREL_OutputFrameBufferPending(h_), 4);
  EXPECT_EQ(KESTREL_OutputFrameBufferReset(h_, 0), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_OutputFrameBufferReset(h_, 16), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_OutputFrameBufferPending(h_), 4);
  // Resetting channel 1 drops its three transfers; channel 3's stays.
  ASSERT_EQ(KESTREL_OutputFrameBufferReset(h_, 1u << 1), 0u);
  EXPECT_EQ(KESTREL_OutputFrameBufferPending(h_), 1);
  EXPECT_EQ(card_->Peek(kestrel::REG_OUTPUT_RESET), 0u);
  // The library's own slot is left for the host to re-initialise.
  EXPECT_EQ(Book().playout[1].next_slot.load(), 3u);
  KESTREL_OutputFrameBufferInit(h_, 1u << 1);
  EXPECT_EQ(Book().playout[1].next_slot.load(), 0u);
  // Every channel mutex was given back.
  DeviceState* s = DeviceGetState(h_);
  for (HANDLE m : s->channel_mutexes) {
    std::thread other([m] {
      EXPECT_EQ(win32::WaitForSingleObject(m, 0), win32::WAIT_OBJECT_0);
      win32::ReleaseMutex(m);
    });
    other.join();
  }
  EXPECT_EQ(KESTREL_OutputFrameBufferClear(h_, 1), KESTREL_ERROR_NOT_IMPLEMENTED);
}

TEST_F(pyrrhite_xfer_Playout, InitFollowsTheCardsQueue) {
  KESTREL_TransferRequest req = Request(0, KESTREL_BUFFER_VIDEO, 4096);
  KESTREL_OutputFrameBufferInit(h_, 1);
  // Slots 0 and 1 queued, the card at slot 0: playout goes on at slot 2.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(KESTREL_TransferOutputFrameBufferDirect(h_, &req), 0u);
  Book().playout[0].next_slot.store(9);
  KESTREL_OutputFrameBufferInit(h_, 1);
  EXPECT_EQ(Book().playout[0].next_slot.load(), 2u);
  // A full queue keeps the card's own slot.
  KESTREL_OutputFrameBufferInit(h_, 1);
  for (int i = 0; i < 14; ++i) ASSERT_EQ(KESTREL_TransferOutputFrameBufferDirect(h_, &req), 0u);
  EXPECT_EQ(card_->Peek(kestrel::REG_OUTPUT_BUSY_MASK(0)), 0xFFFFu);
  KESTREL_OutputFrameBufferInit(h_, 1);
  EXPECT_EQ(Book().playout[0].next_slot.load(), 0u);
  // Channels outside the mask are left alone.
  Book().playout[3].next_slot.store(7);
  KESTREL_OutputFrameBufferInit(h_, 0x7);
  EXPECT_EQ(Book().playout[3].next_slot.load(), 7u);
}

TEST_F(pyrrhite_xfer_Playout, CompletionNotSeenGives1359AndReleasesEverything) {
  card_->HoldDma(true);
  KESTREL_OutputFrameBufferInit(h_, 1u << 3);
  KESTREL_TransferRequest req = Request(3, KESTREL_BUFFER_ALL, 4096, 4096, 4096, 5);
  EXPECT_EQ(KESTREL_TransferOutputFrameBuffer(h_, &req, 1), KESTREL_ERROR_WAIT_FAILED);
  EXPECT_EQ(Progress(3), "returning");
  EXPECT_EQ(Book().playout[3].next_slot.load(), 1u);
  EXPECT_EQ(KESTREL_OutputFrameBufferPending(h_), 3);
  // The three counts are back and the channel is free for another thread.
  DeviceState* s = DeviceGetState(h_);
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(win32::WaitForSingleObject(s->output_dma_semaphore, 0), win32::WAIT_OBJECT_0);
  ASSERT_TRUE(win32::ReleaseSemaphore(s->output_dma_semaphore, 16, nullptr));
  HANDLE m = s->channel_mutexes[3];
  std::thread other([m] {
    EXPECT_EQ(win32::WaitForSingleObject(m, 0), win32::WAIT_OBJECT_0);
    win32::ReleaseMutex(m);
  });
  other.join();
  EXPECT_EQ(card_->CompleteHeldDma(), 3u);
  EXPECT_EQ(KESTREL_OutputFrameBufferPending(h_), 0);
}
