// Frame layout and per-client reassembly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sbp/sbp_msg.h"

namespace {

// Builds the bytes without sbp_frame_encode, so an error in the encoder cannot hide the same error
// in the reader. The header is 9 bytes: four of magic, source, destination, type, and the length
// high byte first.
std::vector<uint8_t> frame(int src, int dst, int type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f = {0xBA,
                            0xD2,
                            0xAC,
                            0xE5,
                            static_cast<uint8_t>(src),
                            static_cast<uint8_t>(dst),
                            static_cast<uint8_t>(type),
                            static_cast<uint8_t>(payload.size() >> 8),
                            static_cast<uint8_t>(payload.size())};
  for (uint8_t b : payload) f.push_back(b);
  return f;
}

}  // namespace

TEST(SbpFrame, EncodeWritesHeaderBigEndianAndPayload) {
  sbp_msg m{};
  m.src = 0x110;  // only the low 8 bits travel
  m.dst = 2;
  m.type = 0xC9;
  m.length = 258;
  for (unsigned i = 0; i < m.length; ++i) m.payload[i] = static_cast<uint8_t>(i);
  uint8_t out[SBP_MAX_FRAME];
  // 9 header bytes and 258 of payload. The length 258 is 0x0102, so swapped length bytes would be
  // noticed.
  ASSERT_EQ(sbp_frame_encode(&m, out), 267u);
  const uint8_t head[] = {0xBA, 0xD2, 0xAC, 0xE5, 0x10, 0x02, 0xC9, 0x01, 0x02};
  EXPECT_EQ(0, std::memcmp(out, head, sizeof(head)));
  // The last payload byte is 257 cut to eight bits.
  EXPECT_EQ(out[9 + 257], 1);
}

TEST(SbpFrame, ReassemblesAFrameSplitAtEveryPosition) {
  std::vector<uint8_t> f = frame(2, 16, 0x49, {0, 0x01, 0x02});
  // The frame has 12 bytes. Cut 0 feeds nothing at first, cuts below 9 split the header, and cut
  // 12 delivers the whole frame in one call.
  for (size_t cut = 0; cut <= f.size(); ++cut) {
    sbp_frame_reader r;
    sbp_frame_reader_init(&r);
    sbp_msg m{};
    size_t used = 0;
    sbp_frame_status st = sbp_frame_reader_feed(&r, f.data(), cut, &used, &m);
    if (cut < f.size()) {
      ASSERT_EQ(st, SBP_FRAME_NEED_MORE) << cut;
      // An incomplete frame is still consumed entirely. The reader keeps the bytes, so the caller
      // must feed only what comes after them.
      ASSERT_EQ(used, cut);
      st = sbp_frame_reader_feed(&r, f.data() + cut, f.size() - cut, &used, &m);
      ASSERT_EQ(used, f.size() - cut);
    }
    ASSERT_EQ(st, SBP_FRAME_READY) << cut;
    EXPECT_EQ(m.src, 2);
    EXPECT_EQ(m.dst, 16);
    EXPECT_EQ(m.type, 0x49);
    EXPECT_EQ(m.length, 3u);
    EXPECT_EQ(m.payload[2], 0x02);
  }
}

TEST(SbpFrame, TwoFramesInOneReadComeOutOneByOne) {
  std::vector<uint8_t> a = frame(2, 16, 0x45, {});
  std::vector<uint8_t> b = frame(3, 17, 0x49, {0, 0xFF, 0x01});
  std::vector<uint8_t> both = a;
  for (uint8_t x : b) both.push_back(x);
  sbp_frame_reader r;
  sbp_frame_reader_init(&r);
  sbp_msg m{};
  size_t used = 0;
  ASSERT_EQ(sbp_frame_reader_feed(&r, both.data(), both.size(), &used, &m), SBP_FRAME_READY);
  // The reader stops at the end of the first frame. The caller has to call again with the
  // remaining bytes, or the second frame is lost.
  EXPECT_EQ(used, a.size());
  EXPECT_EQ(m.length, 0u) << "a length-0 frame is a frame";
  size_t rest = both.size() - used;
  ASSERT_EQ(sbp_frame_reader_feed(&r, both.data() + used, rest, &used, &m), SBP_FRAME_READY);
  EXPECT_EQ(used, rest);
  EXPECT_EQ(m.src, 3);
}

TEST(SbpFrame, PayloadPastTheLengthReadsAsZeros) {
  sbp_frame_reader r;
  sbp_frame_reader_init(&r);
  sbp_msg m{};
  // Fills the message with 0xAA so that anything left over from it is visible in the short frame
  // that follows. Reader and message are deliberately reused for both frames.
  std::vector<uint8_t> big(260, 0xAA);
  std::vector<uint8_t> f1 = frame(2, 16, 0x44, big);
  std::vector<uint8_t> f2 = frame(2, 16, 0x49, {0});
  size_t used;
  ASSERT_EQ(sbp_frame_reader_feed(&r, f1.data(), f1.size(), &used, &m), SBP_FRAME_READY);
  EXPECT_EQ(m.length, 260u) << "260 is the largest accepted length";
  ASSERT_EQ(sbp_frame_reader_feed(&r, f2.data(), f2.size(), &used, &m), SBP_FRAME_READY);
  // Byte 0 is the payload of the second frame; everything after it must be zero and not the
  // earlier 0xAA.
  for (unsigned i = 1; i < SBP_MAX_PAYLOAD; ++i) ASSERT_EQ(m.payload[i], 0) << i;
}

TEST(SbpFrame, BadMagicAndOverlongLengthAreErrors) {
  struct Case {
    std::vector<uint8_t> bytes;
    sbp_frame_status want;
  };
  std::vector<uint8_t> bad = frame(2, 16, 0x45, {});
  // Just the last magic byte differs, so all four have to be compared.
  bad[3] = 0xE6;
  // 0x0105 is 261, one more than the limit. The next case announces 65535 and adds three payload
  // bytes, which must stay unread.
  std::vector<uint8_t> long261 = {0xBA, 0xD2, 0xAC, 0xE5, 2, 16, 0x44, 0x01, 0x05};
  std::vector<uint8_t> huge = {0xBA, 0xD2, 0xAC, 0xE5, 2, 16, 0x44, 0xFF, 0xFF, 1, 2, 3};
  for (const Case& c : {Case{bad, SBP_FRAME_BAD_MAGIC}, Case{long261, SBP_FRAME_TOO_LONG},
                        Case{huge, SBP_FRAME_TOO_LONG}}) {
    sbp_frame_reader r;
    sbp_frame_reader_init(&r);
    sbp_msg m{};
    size_t used = 0;
    EXPECT_EQ(sbp_frame_reader_feed(&r, c.bytes.data(), c.bytes.size(), &used, &m), c.want);
    EXPECT_EQ(used, 9u) << "nothing past the header is taken";
  }
}
