// The device-control requests through the I/O manager, against the
// simulated card.
#include <sys/mman.h>

#include <vector>

#include "driver_fixture.h"

namespace drivertest {
namespace {

constexpr kio::Status kInvalidParameter = static_cast<kio::Status>(0xC000000Du);
constexpr kio::Status kBufferTooSmall = static_cast<kio::Status>(0xC0000023u);
constexpr kio::Status kInvalidRequest = static_cast<kio::Status>(0xC0000010u);
constexpr kio::Status kAccessViolation = static_cast<kio::Status>(0xC0000005u);

using driver_requests = DriverTest;

// Failure is reported as MAP_FAILED, not null, so callers compare with that. Lengths are whole
// pages, and the caller unmaps them.
void* MapPages(size_t length, int prot) {
  return mmap(nullptr, length, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

TEST_F(driver_requests, RegisterOffsetsAreBoundedByTheRegion) {
  kio::Handle h = OpenCard();
  // The region is 1048576 bytes long, so 1048572 is the last offset with room for four bytes.
  // 1048573 starts inside but would end one byte past the region. 0xFFFFFFFE plus 4 wraps to 2 in
  // 32 bits, so a check on a plain 32-bit sum would let it through.
  struct Case {
    uint32_t offset;
    kio::Status status;
  } cases[] = {{0x1C00, 0},
               {1048572, 0},
               {1048576, kInvalidParameter},
               {1048573, kInvalidParameter},
               {0xFFFFFFFE, kInvalidParameter}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // The low half of the value repeats the offset, so an access that lands on another register
    // shows up: offset 0x1C00 gets 0xA5A51C00.
    EXPECT_EQ(WriteRegister(h, c.offset, 0xA5A50000u | (c.offset & 0xFFFF)), c.status);
    uint32_t value = 0xDEADBEEF;
    uint32_t n = 99;
    EXPECT_EQ(Ioctl(h, IOCTL_KESTREL_REGISTER_READ, &c.offset, 4, &value, 4, &n), c.status);
    if (c.status == 0) {
      EXPECT_EQ(n, 4u);
      EXPECT_EQ(value, 0xA5A50000u | (c.offset & 0xFFFF));
      EXPECT_EQ(card_->Peek(c.offset), value);  // the write reached the card's register
    } else {
      EXPECT_EQ(n, 0u);
      // The marker set before the read must survive, as a refused request may not write to the
      // caller's output.
      EXPECT_EQ(value, 0xDEADBEEFu);
    }
  }
  EXPECT_EQ(kio::CloseHandle(h), 0);
}

TEST_F(driver_requests, RegistersReadTheCardsLiveState) {
  kio::Handle h = OpenCard();
  // The clock is stepped, so the count is exactly 3 and not merely at least 3.
  card_->StepFrames(3);
  uint32_t frames = 0;
  ASSERT_EQ(ReadRegister(h, kestrel::REG_FRAME_COUNT, &frames), 0);
  EXPECT_EQ(frames, 3u);
  kio::CloseHandle(h);
}

TEST_F(driver_requests, BlockAccessBoundsAndCopies) {
  kio::Handle h = OpenCard();
  std::vector<uint8_t> data(KESTREL_BLOCK_REGION_LENGTH);
  // As 13 is odd, the pattern runs through all 256 byte values before repeating, starting 5, 18,
  // 31, so a copy shifted by a few bytes cannot match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
  ASSERT_EQ(Block(h, false, 0, KESTREL_BLOCK_REGION_LENGTH, data.data()), 0);
  EXPECT_EQ(card_->PeekBlock(0), data[0]);
  EXPECT_EQ(card_->PeekBlock(KESTREL_BLOCK_REGION_LENGTH - 1), data.back());

  // The end of the access may equal the region length but not pass it. Offset 1 with the full
  // length ends one byte too far, and 0xFFFFFFF0 plus 0x20 wraps to 0x10 in 32 bits. A zero length
  // succeeds, even at the offset just past the last byte.
  struct Case {
    uint32_t offset, length;
    kio::Status status;
  } cases[] = {
      {0, KESTREL_BLOCK_REGION_LENGTH, 0},    {1, KESTREL_BLOCK_REGION_LENGTH, kInvalidParameter},
      {0xFFFFFFF0u, 0x20, kInvalidParameter}, {KESTREL_BLOCK_REGION_LENGTH - 16, 16, 0},
      {KESTREL_BLOCK_REGION_LENGTH, 0, 0},    {100, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    // The 32 extra bytes leave a marker to check even after a read of the full region.
    std::vector<uint8_t> back(KESTREL_BLOCK_REGION_LENGTH + 32, 0xEE);
    EXPECT_EQ(Block(h, true, c.offset, c.length, back.data()), c.status);
    for (uint32_t i = 0; i < (c.status == 0 ? c.length : 0); ++i) {
      if (back[i] != data[c.offset + i]) {
        ADD_FAILURE() << "byte " << i;
        break;
      }
    }
    // Nothing beyond the length (everything, on failure) is touched.
    uint32_t untouched_from = c.status == 0 ? c.length : 0;
    // Looks at the first byte after the copied range, or at byte 0 when the request failed or had
    // zero length.
    EXPECT_EQ(back[untouched_from], 0xEE);
  }
  kio::CloseHandle(h);
}

TEST_F(driver_requests, BlockBuffersAreProbedNotTrusted) {
  kio::Handle h = OpenCard();
  // Read-only memory cannot receive a block read; unmapped memory is no buffer.
  void* ro = MapPages(4096, PROT_READ);
  ASSERT_NE(ro, MAP_FAILED);
  // A block read writes into the caller's buffer and so needs write access; the block write two
  // lines down merely reads from the same page and succeeds.
  EXPECT_EQ(Block(h, true, 0, 64, ro), kAccessViolation);
  uint8_t byte_ok = 0;
  EXPECT_EQ(Block(h, false, 0, 64, ro), 0);  // reading from it is fine
  // Inaccessible rather than unmapped: an unmapped range may be reused at once
  // by another thread's mapping, which would then be a valid buffer.
  mprotect(ro, 4096, PROT_NONE);
  EXPECT_EQ(Block(h, false, 0, 64, ro), kAccessViolation);
  EXPECT_EQ(Block(h, true, 0, 16, reinterpret_cast<void*>(16)), kAccessViolation);
  // A buffer that runs off the end of its memory fails as a whole.
  auto* two = static_cast<uint8_t*>(MapPages(8192, PROT_READ | PROT_WRITE));
  ASSERT_NE(two, MAP_FAILED);
  mprotect(two + 4096, 4096, PROT_NONE);
  // A marker in the last writable byte. The two-byte read that follows starts here and ends in the
  // inaccessible page, and the marker must survive, so the driver may not copy the part that fits.
  two[4095] = 0x77;
  EXPECT_EQ(Block(h, true, 0, 2, two + 4095), kAccessViolation);
  EXPECT_EQ(two[4095], 0x77);
  munmap(two, 8192);
  munmap(ro, 4096);
  // After all the refusals the same handle still serves an ordinary request.
  EXPECT_EQ(Block(h, true, 0, 1, &byte_ok), 0);
  kio::CloseHandle(h);
}

TEST_F(driver_requests, ShortBuffersFailAndReadNothing) {
  kio::Handle h = OpenCard();
  uint8_t in[16] = {};
  uint8_t out[8] = {};
  // Most entries are one byte short of what the code needs: 4 in and 4 out for a register read, 8
  // in for a register write, 16 in for block and event records, 8 out for addresses and mappings.
  // Surplus input does not make up for short output, as the 8/4 entry shows.
  struct Case {
    uint32_t code, in_len, out_len;
  } cases[] = {{IOCTL_KESTREL_REGISTER_READ, 3, 4},
               {IOCTL_KESTREL_REGISTER_READ, 4, 3},
               {IOCTL_KESTREL_REGISTER_READ, 0, 4},
               {IOCTL_KESTREL_REGISTER_WRITE, 7, 0},
               {IOCTL_KESTREL_BLOCK_READ, 15, 0},
               {IOCTL_KESTREL_BLOCK_WRITE, 15, 0},
               {IOCTL_KESTREL_GET_INPUT_BUFFER_ADDRESS, 0, 7},
               {IOCTL_KESTREL_GET_OUTPUT_BUFFER_ADDRESS, 0, 0},
               {IOCTL_KESTREL_MAP_INPUT_BUFFER, 0, 7},
               {IOCTL_KESTREL_MAP_OUTPUT_BUFFER, 8, 4},
               {IOCTL_KESTREL_REGISTER_EVENT, 15, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << c.in_len << "/" << c.out_len);
    uint32_t n = 99;
    // A zero length goes with a null pointer, so the length check has to come before any use of
    // the buffer.
    EXPECT_EQ(Ioctl(h, c.code, c.in_len ? in : nullptr, c.in_len, c.out_len ? out : nullptr,
                    c.out_len, &n),
              kBufferTooSmall);
    EXPECT_EQ(n, 0u);
  }
  // Larger buffers are fine: only the leading bytes count.
  uint8_t big_in[32] = {};
  uint8_t big_out[32] = {};
  std::memset(big_out, 0xCC, sizeof big_out);
  uint32_t n = 0;
  // The zeroed input asks for offset 0. Four bytes come back, and the fifth output byte keeps its
  // 0xCC marker.
  EXPECT_EQ(
      Ioctl(h, IOCTL_KESTREL_REGISTER_READ, big_in, sizeof big_in, big_out, sizeof big_out, &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(big_out[4], 0xCC);
  kio::CloseHandle(h);
}

TEST_F(driver_requests, UnknownCodesAreRefused) {
  kio::Handle h = OpenCard();
  uint8_t buf[16] = {};
  // Emptied first so that an older error line cannot satisfy the search below.
  kio::ClearTraceLog();
  // The function number sits above two low bits, so function 11 adds 11 * 4 = 0x2C to the base
  // 0x220000, giving the 0x22002C looked for in the trace.
  EXPECT_EQ(Ioctl(h, KESTREL_CTL_CODE(11), buf, 16, buf, 16), kInvalidRequest);
  // The refusal is traced at error level with the code.
  bool traced = false;
  for (const std::string& line : kio::TraceLog()) {
    traced = traced || (line.find("[ERROR]") != std::string::npos &&
                        line.find("0x22002C") != std::string::npos);
  }
  EXPECT_TRUE(traced);
  // The upper half is 0x23 here instead of 0x22, so the driver has to compare the whole code and
  // not just the function bits.
  EXPECT_EQ(Ioctl(h, 0x00230000, buf, 16, buf, 16), kInvalidRequest);
  kio::CloseHandle(h);
}

TEST_F(driver_requests, BusAddressesAreFixedAlignedAndShared) {
  kio::Handle a = OpenCard();
  kio::Handle b = OpenCard();
  uint64_t in_a = 0, out_a = 0, in_b = 0, out_b = 0;
  ASSERT_EQ(Address(a, IOCTL_KESTREL_GET_INPUT_BUFFER_ADDRESS, &in_a), 0);
  ASSERT_EQ(Address(a, IOCTL_KESTREL_GET_OUTPUT_BUFFER_ADDRESS, &out_a), 0);
  ASSERT_EQ(Address(b, IOCTL_KESTREL_GET_INPUT_BUFFER_ADDRESS, &in_b), 0);
  ASSERT_EQ(Address(b, IOCTL_KESTREL_GET_OUTPUT_BUFFER_ADDRESS, &out_b), 0);
  EXPECT_NE(in_a, 0u);
  EXPECT_NE(in_a, out_a);
  EXPECT_EQ(in_a, in_b);
  EXPECT_EQ(out_a, out_b);
  EXPECT_EQ(in_a % 256, 0u);
  EXPECT_EQ(out_a % 256, 0u);
  EXPECT_GE(in_a >> 32, 1u) << "bus addresses above 4 GB exercise both halves";
  // The handle stays open across the restart and the address must not move, because a client may
  // have given the old one to the card already.
  ASSERT_EQ(videosim::RestartDevice(0), 0);
  uint64_t in_c = 0;
  ASSERT_EQ(Address(a, IOCTL_KESTREL_GET_INPUT_BUFFER_ADDRESS, &in_c), 0);
  EXPECT_EQ(in_c, in_a);
  kio::CloseHandle(a);
  kio::CloseHandle(b);
}

TEST_F(driver_requests, NullOrBadCallerBuffersAreRefused) {
  kio::Handle h = OpenCard();
  uint32_t offset = 0;
  // The lengths are sufficient, so it is the null pointer that gets refused: an access violation,
  // not a buffer that is too small.
  EXPECT_EQ(Ioctl(h, IOCTL_KESTREL_REGISTER_READ, &offset, 4, nullptr, 4), kAccessViolation);
  EXPECT_EQ(Ioctl(h, IOCTL_KESTREL_REGISTER_READ, nullptr, 4, &offset, 4), kAccessViolation);
  EXPECT_EQ(
      kio::DeviceControl(h + 400, IOCTL_KESTREL_REGISTER_READ, &offset, 4, &offset, 4, nullptr),
      static_cast<kio::Status>(0xC0000008u));
  kio::CloseHandle(h);
  // Once closed, the handle value gets the same answer as one that was not opened.
  EXPECT_EQ(kio::DeviceControl(h, IOCTL_KESTREL_REGISTER_READ, &offset, 4, &offset, 4, nullptr),
            static_cast<kio::Status>(0xC0000008u));
}

}  // namespace
}  // namespace drivertest

namespace drivertest {
namespace {

// Any record a caller can send is answered with a status; nothing it names is
// touched unless it is the caller's own writable memory.
TEST_F(driver_requests, ArbitraryRecordsAreAnsweredNotObeyed) {
  kio::Handle h = OpenCard();
  // As long as the longest length drawn below, so that no read runs past it
  // into whatever happens to be mapped next.
  void* ro = MapPages(8192, PROT_READ);
  // Kept reserved but inaccessible for the whole test, so that no other
  // mapping can take its place and turn it into a valid buffer.
  void* gone = MapPages(4096, PROT_NONE);
  std::vector<uint8_t> mine(8192, 0);
  // Null, a low address, read-only memory, inaccessible memory, the caller's own buffer and an
  // address at the very top of the range, where adding a length can wrap. Only the caller's buffer
  // can receive a block read.
  const uint64_t pointers[] = {0,
                               8,
                               reinterpret_cast<uintptr_t>(ro),
                               reinterpret_cast<uintptr_t>(gone),
                               reinterpret_cast<uintptr_t>(mine.data()),
                               0xFFFFFFFFFFFFF000ull};
  // A fixed seed makes each run send the same sequence, so a failure can be repeated. It must not
  // be zero, since shifts and exclusive-ors would keep a zero state at zero for good.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // A status outside this list fails the test. Besides success it holds the refusals for bad
  // parameters, short buffers, unknown codes, bad memory and bad handles, and for unmapping what
  // is not mapped.
  const kio::Status allowed[] = {0,
                                 static_cast<kio::Status>(0xC000000Du),
                                 static_cast<kio::Status>(0xC0000023u),
                                 static_cast<kio::Status>(0xC0000010u),
                                 static_cast<kio::Status>(0xC0000005u),
                                 static_cast<kio::Status>(0xC0000008u),
                                 static_cast<kio::Status>(0xC0000024u),
                                 static_cast<kio::Status>(0xC0000141u)};
  for (int i = 0; i < 3000; ++i) {
    uint8_t in[24];
    for (auto& b : in) b = static_cast<uint8_t>(next());
    // Yields 0 to 12, which includes function 11, a code the driver refuses.
    uint32_t function = static_cast<uint32_t>(next() % 13);
    uint32_t code = KESTREL_CTL_CODE(function);
    if (code == IOCTL_KESTREL_BLOCK_READ || code == IOCTL_KESTREL_BLOCK_WRITE) {
      // Four random bytes would nearly always give an offset far outside the region. This range
      // keeps most offsets valid and lets some pass the end by up to 63 bytes, while other
      // accesses start inside and run over.
      uint32_t offset = static_cast<uint32_t>(next() % (KESTREL_BLOCK_REGION_LENGTH + 64));
      uint32_t length =
          static_cast<uint32_t>(next() % (8192 + 1));  // at most the caller's own buffer
      std::memcpy(in, &offset, 4);
      std::memcpy(in + 4, &length, 4);
      std::memcpy(in + 8, &pointers[next() % 6], 8);
    }
    // Three in four register writes are steered to offsets 0x400 to 0xAFC in steps of four; the
    // rest keep a fully random offset. The value stays random in both cases.
    if (code == IOCTL_KESTREL_REGISTER_WRITE && next() % 4) {
      // Mostly descriptors and start registers: random DMA must be refused by the card.
      uint32_t offset = 0x400 + static_cast<uint32_t>(next() % 0x1C0) * 4;
      std::memcpy(in, &offset, 4);
    }
    // Lengths run from 0 to the full size of each array, 24 in and 16 out, so short buffers are
    // mixed in without overrunning the arrays.
    uint32_t in_len = static_cast<uint32_t>(next() % 25);
    uint8_t out[16];
    uint32_t out_len = static_cast<uint32_t>(next() % 17);
    kio::Status st = Ioctl(h, code, in, in_len, out, out_len);
    bool known = false;
    for (kio::Status a : allowed) known = known || st == a;
    ASSERT_TRUE(known) << std::hex << code << " -> " << st;
    if (code == IOCTL_KESTREL_MAP_INPUT_BUFFER || code == IOCTL_KESTREL_MAP_OUTPUT_BUFFER) {
      // Codes of neighbouring functions differ by 4, and each unmap code follows its map code.
      // Unmapping makes a later map build a new mapping instead of returning the existing one. The
      // status is ignored because the map itself may have been refused.
      Ioctl(h, code + 4, nullptr, 0, nullptr, 0);  // unmap again
    }
  }
  // Guards the test itself: without a recorded fault, the random writes would not have started any
  // transfer for the card to refuse.
  EXPECT_FALSE(card_->Faults().empty())
      << "random descriptors reached the card and were refused there";
  EXPECT_EQ(kio::CloseHandle(h), 0);
  munmap(ro, 8192);
  munmap(gone, 4096);
}

}  // namespace
}  // namespace drivertest
