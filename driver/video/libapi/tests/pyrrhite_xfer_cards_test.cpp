// Several cards acquired at once: each card's capture and playout follow that
// card's own slots, whatever the host does on the others.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kestrel_card_registers.h"
#include "pyrrhite_xfer_fixture.h"

using namespace pyrrhite;

namespace {

class pyrrhite_xfer_Cards : public pyrrhite_xfer_Card {
 protected:
  void SetUp() override {}  // each test acquires the cards it needs

  void Acquire(unsigned cards) {
    Start(cards);
    testing::internal::CaptureStdout();
    for (unsigned k = 0; k < cards; ++k)
      cards_.push_back(KESTREL_DeviceAcquire(static_cast<int>(k)));
    testing::internal::GetCapturedStdout();
    for (KESTREL_HANDLE h : cards_) ASSERT_NE(h, nullptr);
  }

  void TearDown() override {
    for (unsigned k = 0; k < cards_.size(); ++k) {
      videosim::HoldDma(k, false);
      videosim::CompleteHeldDma(k);
    }
    for (KESTREL_HANDLE h : cards_)
      if (h) KESTREL_DeviceRelease(h);
    if (!cards_.empty()) ExpectNothingLeft();
    pyrrhite_Device::TearDown();
  }

  void StepCard(unsigned card, unsigned frames) {
    videosim::StepFrames(card, frames);
    ASSERT_TRUE(videosim::WaitInterruptsHandled(card));
  }

  uint8_t* AreaOf(unsigned card, bool input, unsigned channel, uint32_t type) {
    int size = 0;
    void* p = input ? KESTREL_InputFrameBufferAlloc(cards_[card], channel, type, &size)
                    : KESTREL_OutputFrameBufferAlloc(cards_[card], channel, type, &size);
    return static_cast<uint8_t*>(p);
  }

  // The lines of one diagnostic dump of the card, without their CR LF.
  std::vector<std::string> DumpLines(unsigned card) {
    std::vector<std::string> lines;
    std::FILE* f = std::tmpfile();
    if (!f) return lines;
    WriteDiagnosticDump(cards_[card], f);
    std::rewind(f);
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      lines.push_back(text);
    }
    std::fclose(f);
    return lines;
  }

  std::vector<KESTREL_HANDLE> cards_;
};

constexpr uint32_t kAreas[3] = {KESTREL_BUFFER_VIDEO, KESTREL_BUFFER_VANC, KESTREL_BUFFER_AUDIO};

}  // namespace

// One thread plays frames out on channel 0 of two cards in turn. Each card's
// frames go to that card's next slot, so every call returns and each card
// shows its own frames in order; each card's dump tells its own playouts.
TEST_F(pyrrhite_xfer_Cards, PlayoutInTurnOnTwoCardsUsesEachCardsOwnSlots) {
  ASSERT_NO_FATAL_FAILURE(Acquire(2));
  // Playouts counted before, by earlier tests in this process.
  uint32_t started_before[2];
  for (unsigned card = 0; card < 2; ++card) {
    ASSERT_EQ(KESTREL_OutputFrameBufferReset(cards_[card], 1), 0u);
    KESTREL_OutputFrameBufferInit(cards_[card], 1);
    started_before[card] = pyrrhite::Book(DeviceGetState(cards_[card])).playout[0].started.load();
  }
  constexpr uint32_t kCalls = 49;  // 25 on card 0, 24 on card 1
  auto queue = [](unsigned card) {
    return videosim::PeekRegister(card, kestrel::REG_OUTPUT_BUSY_MASK(0)) & 0xFFFF;
  };
  for (uint32_t i = 0; i < kCalls; ++i) {
    const unsigned card = i % 2;
    const uint32_t n = i / 2;  // the card's n-th frame
    SCOPED_TRACE(testing::Message() << "call " << i << ", card " << card);
    // A queue at the default depth of 16 shows a frame before it takes one.
    if (std::popcount(queue(card)) >= 16) StepCard(card, 1);
    const uint32_t stamp = (card << 16) | n;
    std::memcpy(AreaOf(card, false, 0, KESTREL_BUFFER_VIDEO), &stamp, 4);
    KESTREL_TransferRequest req = Request(0, KESTREL_BUFFER_VIDEO, 4096, 0, 0, n);
    ASSERT_EQ(KESTREL_TransferOutputFrameBuffer(cards_[card], &req, 1), 0u);
    // Queued in the card's own next slot, not in one the other card's
    // playout moved past.
    ASSERT_TRUE(queue(card) & (1u << (n % 16))) << std::hex << queue(card);
    EXPECT_EQ(pyrrhite::Book(DeviceGetState(cards_[card])).playout[0].next_slot.load(),
              (n + 1) % 16);
  }
  for (unsigned card = 0; card < 2; ++card) {
    SCOPED_TRACE(card);
    StepCard(card, 16);
    std::vector<videosim::ShownFrame> shown;
    for (const auto& f : videosim::DisplayedFrames(card))
      if (f.channel == 0) shown.push_back(f);
    const uint32_t frames = (kCalls + 1 - card) / 2;
    ASSERT_EQ(shown.size(), frames);
    for (uint32_t n = 0; n < shown.size(); ++n) {
      EXPECT_EQ(shown[n].slot, n % 16) << n;
      EXPECT_EQ(shown[n].video_stamp, (card << 16) | n) << n;
      EXPECT_EQ(shown[n].video_count, n) << n;
    }
    EXPECT_EQ(videosim::DmaFaultCount(card), 0u);
    const std::vector<std::string> dump = DumpLines(card);
    ASSERT_GE(dump.size(), 5u);
    const std::string started = std::to_string(started_before[card] + frames);
    EXPECT_TRUE(dump[1].starts_with("CH: 0 FR " + started + " CODE: returning NUM: ")) << dump[1];
    EXPECT_TRUE(dump[1].ends_with(" NextSlot: " + std::to_string(frames % 16))) << dump[1];
  }
}

// One thread captures channel 1 of three cards in turn, their clocks apart:
// each card's captures follow that card's frames, across the whole ring.
TEST_F(pyrrhite_xfer_Cards, CapturesInTurnOnThreeCardsFollowEachCardsFrames) {
  constexpr unsigned kCards = 3;
  constexpr uint8_t c = 1;
  ASSERT_NO_FATAL_FAILURE(Acquire(kCards));
  // Card k has finished frames 0 to 2 + 4k.
  for (unsigned k = 0; k < kCards; ++k) {
    StepCard(k, 3 + 4 * k);
    ASSERT_EQ(KESTREL_InputFrameBufferInit(cards_[k], c, 0), 0u);
  }
  for (uint32_t round = 0; round < 20; ++round) {
    for (unsigned k = 0; k < kCards; ++k) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", card " << k);
      const uint32_t frame = 2 + 4 * k + round;
      KESTREL_TransferRequest req = Request(c, KESTREL_BUFFER_ALL, 65536, 4096, 8000);
      KESTREL_TransferResult res{};
      ASSERT_EQ(KESTREL_TransferInputFrameBuffer(cards_[k], &req, &res, 1), 0u);
      EXPECT_EQ(res.frame_number, frame);
      const uint32_t lengths[3] = {65536, 4096, res.audio_bytes};
      for (int a = 0; a < 3; ++a)
        EXPECT_EQ(FirstMismatch(AreaOf(k, true, c, kAreas[a]), lengths[a], c, kAreas[a], frame), -1)
            << "area " << kAreas[a];
      StepCard(k, 1);
    }
  }
}

// Threads capture two channels of three cards at once while the cards'
// clocks run, apart from each other: every capture that claims a frame holds
// that frame's stamps, and each card's channel gives rising frame numbers.
TEST_F(pyrrhite_xfer_Cards, CapturesOnSeveralCardsAtOnceRiseOnEachCardsChannel) {
  constexpr unsigned kCards = 3;
  constexpr unsigned kChannelsUsed[2] = {0, 3};
  constexpr unsigned kThreads = kCards * 2;
  constexpr unsigned kCaptures = 60;
  // As in the single-card case: the clocks run at most half a ring ahead of
  // the slowest thread, so a slow machine alone never overwrites a frame.
  constexpr unsigned kLead = 8;
  ASSERT_NO_FATAL_FAILURE(Acquire(kCards));
  for (unsigned k = 0; k < kCards; ++k) StepCard(k, 2 + 5 * k);

  std::atomic<bool> done{false};
  std::atomic<unsigned> ready{0}, captured{0};
  std::atomic<unsigned> attempts[kThreads] = {};
  std::thread clock([&] {
    while (ready.load() < kThreads && !done.load()) std::this_thread::yield();
    unsigned stepped = 0;
    while (!done.load()) {
      unsigned slowest = attempts[0].load();
      for (auto& a : attempts) slowest = std::min(slowest, a.load());
      if (stepped < slowest + kLead) {
        for (unsigned k = 0; k < kCards; ++k) videosim::StepFrames(k, 1);
        ++stepped;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const unsigned k = t / 2;
      const uint8_t c = static_cast<uint8_t>(kChannelsUsed[t % 2]);
      uint8_t* area[3];
      for (int a = 0; a < 3; ++a) area[a] = AreaOf(k, true, c, kAreas[a]);
      const KESTREL_STATUS init = KESTREL_InputFrameBufferInit(cards_[k], c, 0);
      ++ready;
      ASSERT_EQ(init, 0u);
      uint32_t last = 0;
      bool any = false;
      for (unsigned n = 0; n < kCaptures; ++n, ++attempts[t]) {
        KESTREL_TransferRequest req = Request(c, KESTREL_BUFFER_ALL, 4096, 4096, 8000);
        KESTREL_TransferResult res{};
        const KESTREL_STATUS st = KESTREL_TransferInputFrameBuffer(cards_[k], &req, &res, 1);
        // No new frame in time, or overwritten while it moved: both claim
        // no frame.
        if (st == KESTREL_ERROR_WAIT_FAILED || st == KESTREL_ERROR_RELEASE_FAILED) continue;
        ASSERT_EQ(st, 0u) << "card " << k << " channel " << int{c};
        if (any) {
          ASSERT_GT(res.frame_number, last) << "card " << k << " channel " << int{c};
        }
        any = true;
        last = res.frame_number;
        ++captured;
        for (int a = 0; a < 3; ++a) {
          const uint32_t stamp =
              kAreas[a] == KESTREL_BUFFER_AUDIO ? std::min(8u, res.audio_bytes) : 8;
          uint32_t holds = 0;
          std::memcpy(&holds, area[a], 4);
          ASSERT_EQ(FirstMismatch(area[a], stamp, c, kAreas[a], res.frame_number), -1)
              << "card " << k << " channel " << int{c} << " area " << kAreas[a]
              << " reported frame " << res.frame_number << ", holds frame " << holds;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  done = true;
  clock.join();
  for (unsigned k = 0; k < kCards; ++k) EXPECT_EQ(videosim::DmaFaultCount(k), 0u) << k;
  // Not a speed check: captures must have claimed frames for the test to
  // have shown anything.
  EXPECT_GT(captured.load(), 0u);
}
