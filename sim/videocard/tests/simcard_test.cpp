// The simulated card on its own: frame ticks, the DMA engine's checks and
// transfers, the displayed-frames log, interrupts and clocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "card.h"
#include "reference_digest.h"
#include "sim_system.h"
#include "wait_until.h"

namespace videosim {
namespace {

using testing_support::ReferenceCardDigest;

// Host memory the card reaches at bus addresses [kBus, kBus + size).
class FakeDma : public kmdf::DmaSpace {
 public:
  // The 0xEE fill marks bytes the card has not written, which is how the tests notice a copy that
  // runs too far.
  explicit FakeDma(size_t size) : memory(size, 0xEE) {}
  uint8_t* Translate(uint64_t bus, uint64_t length) override {
    // The length is compared with the size before it is subtracted, so nothing wraps, and bus +
    // length is never formed. With 1048576 bytes, offset 1048320 and length 260, the room check is
    // 1048320 > 1048316, and the range is refused.
    if (bus < kBus || length > memory.size() || bus - kBus > memory.size() - length) return nullptr;
    return memory.data() + (bus - kBus);
  }
  // The base lies above 4 GB, with 0x1234 in the high word and 0 in the low one, so a transfer
  // reaches this memory only if both address registers are used.
  static constexpr uint64_t kBus = 0x123400000000ull;
  std::vector<uint8_t> memory;
};

// Records messages in the order they arrive. The mutex is needed because a card in real-time mode
// ticks on its own thread. Take also empties the list, so each check sees only what was raised
// since the previous one.
class Messages : public kmdf::InterruptSink {
 public:
  void RaiseMessage(unsigned m) override {
    std::lock_guard lock(mu);
    got.push_back(m);
  }
  std::vector<unsigned> Take() {
    std::lock_guard lock(mu);
    return std::exchange(got, {});
  }
  std::mutex mu;
  std::vector<unsigned> got;
};

// Connects one card to 1 MB of fake host memory and a message recorder. The recorder is declared
// after the card and so is destroyed before it, which is why TearDown disconnects it first.
class simcard_card : public ::testing::Test {
 protected:
  void SetUp() override {
    card_.AttachDma(&dma_);
    card_.ConnectInterrupts(&sink_);
  }
  void TearDown() override { card_.ConnectInterrupts(nullptr); }
  // Fills a descriptor without starting it; the test then writes the descriptor's bit to the start
  // register. The length is in 32-bit words, and the bus address is split with its high half at
  // the lower offset.
  void InputDescriptor(unsigned s, uint32_t control, uint64_t bus, uint32_t words) {
    uint32_t d = kestrel::REG_INPUT_DMA_DESC(s);
    card_.Poke(d, control);
    card_.Poke(d + 16, static_cast<uint32_t>(bus >> 32));
    card_.Poke(d + 20, static_cast<uint32_t>(bus));
    card_.Poke(d + 24, words);
  }
  // The output layout differs from the input one: the address comes first, the control word sits
  // at offset 8 and the length at 16.
  void OutputDescriptor(unsigned s, uint32_t control, uint64_t bus, uint32_t words) {
    uint32_t d = kestrel::REG_OUTPUT_DMA_DESC(s);
    card_.Poke(d, static_cast<uint32_t>(bus >> 32));
    card_.Poke(d + 4, static_cast<uint32_t>(bus));
    card_.Poke(d + 8, control);
    card_.Poke(d + 16, words);
  }
  // The type starts at bit 28, the channel at bit 24 and the slot at bit 16; the low 16 bits stay
  // zero. Control(7, 0, 0) is 0x70000000. Values are not masked, so that tests can pass ones out
  // of range.
  static uint32_t Control(uint32_t type, uint32_t channel, uint32_t slot) {
    return (type << 28) | (channel << 24) | (slot << 16);
  }

  Card card_{0};
  FakeDma dma_{1 << 20};
  Messages sink_;
};

TEST(simcard_digest, MatchesTheDefinitionForEveryTailAndAlignment) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 167u + (i >> 3) + 11u);
  // Lengths cover every lane count and tail size; odd starts, unaligned loads.
  for (size_t start : {0u, 1u, 7u}) {
    for (size_t length = 0; length <= 80; ++length) {
      EXPECT_EQ(Digest(data.data() + start, length),
                ReferenceCardDigest(data.data() + start, length))
          << "start " << start << " length " << length;
    }
  }
  // Zero padding of the tail does not collide with real zero bytes.
  const uint8_t zeros[9] = {};
  EXPECT_NE(Digest(zeros, 7), Digest(zeros, 8));
  EXPECT_NE(Digest(zeros, 8), Digest(zeros, 9));
  // A single flipped bit anywhere changes it, in every lane position.
  const uint64_t whole = Digest(data.data(), data.size());
  // Since 13 is odd, the 24 offsets visited fall on every position within a 16-byte group. The
  // second XOR restores the byte, so each round differs from the original in one bit only.
  for (size_t i = 0; i < data.size(); i += 13) {
    data[i] ^= 0x10;
    EXPECT_NE(Digest(data.data(), data.size()), whole) << "byte " << i;
    data[i] ^= 0x10;
  }
}

TEST_F(simcard_card, TicksCompleteSlotsAndCountFrames) {
  EXPECT_EQ(card_.Peek(kestrel::REG_INPUT_CHANNEL_STATUS(2)), 0u);
  card_.StepFrames(3);
  EXPECT_EQ(card_.Peek(kestrel::REG_FRAME_COUNT), 3u);
  for (unsigned c = 0; c < kChannels; ++c) {
    // Three ticks have filled slots 0 to 2 with frames 0 to 2, so both halves of the status read 3
    // and slot 2 carries counter 2.
    EXPECT_EQ(card_.Peek(kestrel::REG_INPUT_CHANNEL_STATUS(c)), (3u << 16) | 3u);
    EXPECT_EQ(card_.Peek(kestrel::REG_INPUT_AUDIO_SLOT(c)), 3u);
    EXPECT_EQ(card_.Peek(kestrel::REG_INPUT_FRAME_COUNTER(c, 2)), 2u);
    EXPECT_EQ(card_.Peek(kestrel::REG_INPUT_AUDIO_COUNTER(c, 1)), 1u);
    EXPECT_EQ(card_.Peek(kestrel::REG_INPUT_AUDIO_WORDS(c, 0)), kAudioWordsPerFrame);
  }
  EXPECT_EQ(card_.Peek(kestrel::REG_CURRENT_FIELD), 1u);
  // Each tick raises the vertical, frame and field messages.
  EXPECT_EQ(sink_.Take(), (std::vector<unsigned>{2, 4, 6, 2, 4, 6, 2, 4, 6}));
  // The ring wraps after sixteen frames.
  card_.StepFrames(16);
  // After 19 ticks the position is 19 mod 16 = 3, and slot 2 has been overwritten by frame 18,
  // since 18 mod 16 = 2.
  EXPECT_EQ(card_.Peek(kestrel::REG_INPUT_CHANNEL_STATUS(0)) >> 16, 3u);
  EXPECT_EQ(card_.Peek(kestrel::REG_INPUT_FRAME_COUNTER(0, 2)), 18u);
}

TEST_F(simcard_card, InputDmaWritesTheStampedPattern) {
  card_.StepFrames(6);  // slot 5 holds frame 5
  InputDescriptor(9, Control(kAreaVanc, 2, 5), FakeDma::kBus + 0x1000, 256);
  card_.Poke(kestrel::REG_INPUT_DMA_START, 1u << 9);
  EXPECT_TRUE(card_.Faults().empty());
  // The status is read straight after the start without waiting: with DMA not held, the transfer
  // is complete when the Poke returns.
  EXPECT_EQ(card_.Peek(kestrel::REG_INPUT_DMA_STATUS), 1u << 9);
  uint32_t stamp;
  std::memcpy(&stamp, &dma_.memory[0x1000], 4);
  EXPECT_EQ(stamp, 5u);
  for (uint32_t i = 0; i < 1024; ++i)
    ASSERT_EQ(dma_.memory[0x1000 + i], PatternByte(2, kAreaVanc, 5, i)) << i;
  EXPECT_EQ(dma_.memory[0x1000 + 1024], 0xEE) << "nothing past the length";
  // Restarting the descriptor clears its done bit until it completes again.
  InputDescriptor(9, Control(kAreaVideo, 0, 99), FakeDma::kBus, 1);
  // Slot 99 is beyond the sixteen slots, so this start is refused. That leaves the done bit
  // visibly cleared, where a good descriptor would have set it again at once.
  card_.Poke(kestrel::REG_INPUT_DMA_START, 1u << 9);
  EXPECT_EQ(card_.Peek(kestrel::REG_INPUT_DMA_STATUS), 0u);
}

// Every length from a lone stamp word to a whole area, and the frame keys at
// both ends of the card's rendered frames.
TEST(simcard_input, DmaCopiesTheWholePatternOfAnyLength) {
  Card card(0);
  // The 256 spare bytes give the check past the end a byte to look at even when a whole video area
  // is copied.
  FakeDma dma(kVideoAreaBytes + 256);
  card.AttachDma(&dma);
  card.StepFrames(85);  // slots hold frames 69 to 84
  struct Case {
    uint32_t channel, type, frame, bytes;
  } cases[] = {
      {0, kAreaVideo, 83, kVideoAreaBytes},  // key 255: the last window
      {2, kAreaVideo, 78, kVideoAreaBytes},  // key 0
      {3, kAreaAudio, 84, kAudioAreaBytes},
      {2, kAreaVanc, 70, kVancAreaBytes},
      {1, kAreaVanc, 71, 4},
      {1, kAreaVanc, 72, 8},
      {1, kAreaVanc, 73, 12},
  };
  // These two asserts tie the table to the keys it is meant to reach. Should the key formula
  // change, they fail here instead of letting the cases quietly stop covering both ends.
  ASSERT_EQ(PatternKey(0, kAreaVideo, 83), 255u);
  ASSERT_EQ(PatternKey(2, kAreaVideo, 78), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "channel " << c.channel << " type " << c.type << " frame " << c.frame);
    // Refilled for each case, so that bytes left by an earlier transfer cannot pass for this
    // one's.
    std::fill(dma.memory.begin(), dma.memory.end(), 0xEE);
    uint32_t d = kestrel::REG_INPUT_DMA_DESC(3);
    // The slot is the frame number modulo the ring size: frame 83 is in slot 3 and frame 78 in
    // slot 14.
    card.Poke(d, (c.type << 28) | (c.channel << 24) | ((c.frame % kSlots) << 16));
    card.Poke(d + 16, static_cast<uint32_t>(FakeDma::kBus >> 32));
    card.Poke(d + 20, static_cast<uint32_t>(FakeDma::kBus));
    card.Poke(d + 24, c.bytes / 4);
    card.Poke(kestrel::REG_INPUT_DMA_START, 1u << 3);
    ASSERT_TRUE(card.Faults().empty());
    // Looking for the first mismatch gives one failure with its offset, where an expectation per
    // byte could print millions.
    uint32_t mismatch = 0;
    while (mismatch < c.bytes &&
           dma.memory[mismatch] == PatternByte(c.channel, c.type, c.frame, mismatch))
      ++mismatch;
    EXPECT_EQ(mismatch, c.bytes) << "first byte off the pattern";
    EXPECT_EQ(dma.memory[c.bytes], 0xEE) << "nothing past the length";
  }
}

TEST_F(simcard_card, BadDescriptorsGoToTheFaultLogNotToMemory) {
  // The expected reason shows which check refused the descriptor. Type 11 needs the top bit of its
  // field, as a three-bit decode would read 3. The audio case is one word too long, and 65 words
  // are 260 bytes where only 256 remain.
  struct Case {
    uint32_t control;
    uint64_t bus;
    uint32_t words;
    const char* reason;
  } cases[] = {
      {Control(7, 0, 0), FakeDma::kBus, 4, "bad area type 7"},
      {Control(11, 0, 0), FakeDma::kBus, 4, "bad area type 11"},
      {Control(kAreaVideo, 4, 0), FakeDma::kBus, 4, "bad channel 4"},
      {Control(kAreaVideo, 0, 16), FakeDma::kBus, 4, "bad slot 16"},
      {Control(kAreaVideo, 0, 0) | 1, FakeDma::kBus, 4, "reserved control bits set"},
      {Control(kAreaVideo, 0, 0), FakeDma::kBus + 0x40, 4, "bus address not 256-byte aligned"},
      {Control(kAreaAudio, 0, 0), FakeDma::kBus, kAudioAreaBytes / 4 + 1, "length beyond the area"},
      {Control(kAreaVideo, 0, 0), FakeDma::kBus + (1 << 20) - 256, 65,
       "bus range outside the common buffers"},
      {Control(kAreaVideo, 0, 0), 0x1000, 4, "bus range outside the common buffers"},
  };
  // Writing 0 unmasks every descriptor. Without this, the empty message list at the end would
  // prove nothing, since masked completions raise no message either.
  card_.Poke(kestrel::REG_INPUT_DMA_INT_MASK, 0);
  card_.Poke(kestrel::REG_OUTPUT_DMA_INT_MASK, 0);
  for (bool input : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.reason);
      // The whole memory is compared afterwards, so a stray write anywhere in it is caught, not
      // just one at the target address.
      std::vector<uint8_t> before = dma_.memory;
      size_t faults = card_.Faults().size();
      if (input) {
        InputDescriptor(4, c.control, c.bus, c.words);
        card_.Poke(kestrel::REG_INPUT_DMA_START, 1u << 4);
      } else {
        OutputDescriptor(4, c.control, c.bus, c.words);
        card_.Poke(kestrel::REG_OUTPUT_DMA_START, 1u << 4);
      }
      auto log = card_.Faults();
      ASSERT_EQ(log.size(), faults + 1);
      EXPECT_EQ(log.back().reason, c.reason);
      EXPECT_EQ(log.back().input, input);
      EXPECT_EQ(log.back().descriptor, 4u);
      EXPECT_TRUE(dma_.memory == before);
      EXPECT_EQ(card_.Peek(input ? kestrel::REG_INPUT_DMA_STATUS : kestrel::REG_OUTPUT_DMA_STATUS),
                0u)
          << "neither done nor busy";
    }
  }
  EXPECT_TRUE(sink_.Take().empty()) << "a refused descriptor raises no completion";
  EXPECT_EQ(card_.Peek(kestrel::REG_OUTPUT_BUSY_MASK(0)), 0u);
}

TEST_F(simcard_card, PlayoutQueuesSlotsAndShowsThemInOrder) {
  for (unsigned s = 0; s < 3; ++s) {
    uint8_t* frame = &dma_.memory[s * 0x10000];
    // Each slot starts its byte ramp at a different value (0, 40, 80), so the digest tells which
    // slot's data was shown.
    for (int i = 0; i < 4096; ++i) frame[i] = static_cast<uint8_t>(s * 40 + i);
    // The count is set before the transfer starts, so it is in place when the slot is queued; it
    // comes back in the displayed-frames log.
    card_.Poke(kestrel::REG_OUTPUT_VIDEO_COUNT(1, s), 100 + s);
    OutputDescriptor(s, Control(kAreaVideo, 1, s), FakeDma::kBus + s * 0x10000, 1024);
    card_.Poke(kestrel::REG_OUTPUT_DMA_START, 1u << s);
  }
  EXPECT_EQ(card_.Peek(kestrel::REG_OUTPUT_BUSY_MASK(1)), 0x7u);
  EXPECT_EQ(card_.Peek(kestrel::REG_OUTPUT_BUSY_MASK(0)), 0u);
  // Two ticks show slots 0 and 1. Only bit 2 stays busy (0x7 becomes 0x4), and the pointer of
  // channel 1, in bits 8 to 11, moves to 2.
  card_.StepFrames(2);
  EXPECT_EQ(card_.Peek(kestrel::REG_OUTPUT_BUSY_MASK(1)), 0x4u);
  EXPECT_EQ((card_.Peek(kestrel::REG_OUTPUT_SLOT_POINTER) >> 8) & 0xF, 2u);
  auto shown = card_.Displayed();
  ASSERT_EQ(shown.size(), 2u);
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(shown[i].channel, 1u);
    EXPECT_EQ(shown[i].slot, i);
    EXPECT_EQ(shown[i].video_count, 100 + i);
    EXPECT_EQ(shown[i].video_digest, ReferenceCardDigest(&dma_.memory[i * 0x10000], 4096));
    EXPECT_EQ(shown[i].frame_count, i);
  }
  // A reset empties the channel's queue and returns it to slot 0.
  card_.Poke(kestrel::REG_OUTPUT_RESET, 0x2);
  card_.Poke(kestrel::REG_OUTPUT_RESET, 0);
  EXPECT_EQ(card_.Peek(kestrel::REG_OUTPUT_BUSY_MASK(1)), 0u);
  EXPECT_EQ(card_.Peek(kestrel::REG_OUTPUT_SLOT_POINTER), 0u);
}

TEST_F(simcard_card, DmaCompletionRaisesOnlyWhenUnmasked) {
  InputDescriptor(0, Control(kAreaVideo, 0, 0), FakeDma::kBus, 4);
  card_.Poke(kestrel::REG_INPUT_DMA_START, 1);
  EXPECT_TRUE(sink_.Take().empty());
  // The descriptor that completed while masked is not reported later: the final list holds a
  // single message per direction, from the runs after unmasking.
  card_.Poke(kestrel::REG_INPUT_DMA_INT_MASK, 0);
  card_.Poke(kestrel::REG_INPUT_DMA_START, 1);
  OutputDescriptor(1, Control(kAreaAudio, 0, 0), FakeDma::kBus, 4);
  card_.Poke(kestrel::REG_OUTPUT_DMA_START, 2);
  card_.Poke(kestrel::REG_OUTPUT_DMA_INT_MASK, 0);
  card_.Poke(kestrel::REG_OUTPUT_DMA_START, 2);
  EXPECT_EQ(sink_.Take(), (std::vector<unsigned>{kMsgInputDmaDone, kMsgOutputDmaDone}));
}

TEST_F(simcard_card, StatusChangesAreLatchedUntilRead) {
  // The two signals accumulate in the register, 0x100 | 0x001 = 0x101, yet each raises its own
  // message.
  card_.SignalStatusChange(0x100);
  card_.SignalStatusChange(0x001);
  EXPECT_EQ(sink_.Take(), (std::vector<unsigned>{kMsgStatusChange, kMsgStatusChange}));
  EXPECT_EQ(card_.Peek(kestrel::REG_INTERRUPT_STATUS), 0x101u);  // a look does not clear
  // A bus read returns the bits and clears them, so the second read gives 0. Peek above has no
  // such effect.
  EXPECT_EQ(card_.MmioRead32(card_.RegisterBase() + kestrel::REG_INTERRUPT_STATUS), 0x101u);
  EXPECT_EQ(card_.MmioRead32(card_.RegisterBase() + kestrel::REG_INTERRUPT_STATUS), 0u);
}

TEST_F(simcard_card, RegionsDecodeWordsAndBytes) {
  card_.MmioWrite32(card_.RegisterBase() + kestrel::REG_VIDEO_ENABLE, 0x0A0B0C0D);
  EXPECT_EQ(card_.MmioRead32(card_.RegisterBase() + kestrel::REG_VIDEO_ENABLE), 0x0A0B0C0Du);
  // Bytes are little-endian: offset 0 holds 0x0D and offset 1 holds 0x0C.
  EXPECT_EQ(card_.MmioRead8(card_.RegisterBase() + kestrel::REG_VIDEO_ENABLE + 1), 0x0C);
  card_.MmioWrite8(card_.BlockBase() + kBlockRegionLength - 1, 0x5F);
  EXPECT_EQ(card_.PeekBlock(kBlockRegionLength - 1), 0x5F);
  // The last byte of the region is the top byte of its last word, hence 0x5F in bits 24 to 31 with
  // the untouched bytes zero.
  EXPECT_EQ(card_.MmioRead32(card_.BlockBase() + kBlockRegionLength - 4), 0x5F000000u);
  // Read-only registers ignore writes.
  card_.MmioWrite32(card_.RegisterBase() + kestrel::REG_FRAME_COUNT, 77);
  EXPECT_EQ(card_.Peek(kestrel::REG_FRAME_COUNT), 0u);
}

TEST_F(simcard_card, ClockModes) {
  card_.SetClockMode(ClockMode::OnDemand);
  // One input poll and one output poll, on different channels, each advance the card by a frame.
  card_.MmioRead32(card_.RegisterBase() + kestrel::REG_INPUT_CHANNEL_STATUS(0));
  card_.MmioRead32(card_.RegisterBase() + kestrel::REG_OUTPUT_BUSY_MASK(3));
  EXPECT_EQ(card_.FrameCount(), 2u);
  card_.MmioRead32(card_.RegisterBase() + kestrel::REG_FRAME_COUNT);
  EXPECT_EQ(card_.FrameCount(), 2u) << "only the slot status polls advance the clock";

  card_.Poke(kestrel::REG_VIDEO_STATUS, 0x14);    // 1080p50: 20 ms frames
  auto start = std::chrono::steady_clock::now();  // before the clock thread exists
  card_.SetClockMode(ClockMode::RealTime);
  // The count stands at 2 from the polls above, so reaching 7 takes five periods, 100 ms in all;
  // the lower bound of 95 ms leaves some slack.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return card_.FrameCount() >= 7; }));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(95));  // five frames at 50 per second

  card_.SetClockMode(ClockMode::Stepped);
  // Read after the mode change has returned, so no tick may follow. The 60 ms sleep would fit
  // three more frames at the old rate.
  uint32_t frozen = card_.FrameCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(card_.FrameCount(), frozen);
}

TEST_F(simcard_card, DisconnectedInterruptsAreNotDelivered) {
  card_.ConnectInterrupts(nullptr);
  card_.StepFrames(1);
  EXPECT_TRUE(sink_.Take().empty());
  // Raising and delivering are separate: the card counts the message even with no sink connected.
  EXPECT_EQ(card_.MessagesRaised(kMsgVertical), 1u);
}

}  // namespace
// PYRRHITE_SIM_CARDS: a count of 0 to 8 in decimal digits is used; anything
// else is reported and gives the default of one card, or the most there can
// be for a larger number (never what strtoul makes of a sign).
TEST(SimSystem, CardsFromSetting) {
  // The last text in the table is 2^64 + 1, which would wrap to 1 in unchecked 64-bit arithmetic
  // and look like a good count.
  struct Case {
    const char* text;
    unsigned cards;
    bool valid;
  };
  for (const Case& c : {Case{nullptr, 1, true},
                        {"0", 0, true},
                        {"1", 1, true},
                        {"8", 8, true},
                        {"007", 7, true},
                        {"-1", 1, false},
                        {"abc", 1, false},
                        {"", 1, false},
                        {"2x", 1, false},
                        {" 2", 1, false},
                        {"+2", 1, false},
                        {"0x2", 1, false},
                        {"9", 8, false},
                        {"18446744073709551617", 8, false}}) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    // Starts as the opposite of the expected value, so a case passes only if the function really
    // writes it.
    bool valid = !c.valid;
    EXPECT_EQ(CardsFromSetting(c.text, &valid), c.cards);
    EXPECT_EQ(valid, c.valid);
  }
}

}  // namespace videosim
