// Run-length coder: coded bytes for hand-made pixel rows, and a round trip
// through a decoder written from the packet scheme (run: control byte with
// bit 7 set and one pixel; literal: control byte and count pixels).
#include "tlRLE.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tl {
namespace {

using Bytes = std::vector<uint8_t>;

// Pixel value for a letter, spelled out byte by byte so the expected
// output does not depend on the machine's byte order.
Bytes PixelBytes(char letter) {
  return {static_cast<uint8_t>(letter), 0x11, 0x22, static_cast<uint8_t>(0x80 | (letter & 0x7F))};
}

Bytes Row(const std::string& letters) {
  Bytes b;
  for (char c : letters) {
    Bytes p = PixelBytes(c);
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

struct Packet {
  uint8_t control;
  std::string pixels;  // one letter per pixel that follows the control byte
};

Bytes Coded(const std::vector<Packet>& packets) {
  Bytes b;
  for (const Packet& p : packets) {
    b.push_back(p.control);
    Bytes px = Row(p.pixels);
    b.insert(b.end(), px.begin(), px.end());
  }
  return b;
}

Bytes Encode(const Bytes& in) {
  Bytes out(RLEMaxSize(static_cast<uint32_t>(in.size())) + 16, 0xEE);
  uint32_t written = 0xFFFFFFFF;
  RLEEncode(in.data(), out.data(), static_cast<uint32_t>(in.size()), written);
  EXPECT_LE(written, RLEMaxSize(static_cast<uint32_t>(in.size())));
  // Nothing is written past the reported length.
  for (size_t i = written; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "byte " << i;
  out.resize(written);
  return out;
}

// Decoder written from the scheme; fails the test on a malformed stream.
Bytes Decode(const Bytes& coded) {
  Bytes out;
  size_t i = 0;
  while (i < coded.size()) {
    uint8_t control = coded[i++];
    size_t count = (control & 0x7F) + 1u;
    size_t need = (control & 0x80) ? 4 : 4 * count;
    if (i + need > coded.size()) {
      ADD_FAILURE() << "coded stream ends inside a packet at " << i;
      return out;
    }
    if (control & 0x80) {
      for (size_t k = 0; k < count; ++k)
        out.insert(out.end(), coded.begin() + i, coded.begin() + i + 4);
    } else {
      out.insert(out.end(), coded.begin() + i, coded.begin() + i + need);
    }
    i += need;
  }
  return out;
}

struct Case {
  const char* name;
  Bytes input;
  Bytes expected;
};

TEST(TlRLE, CodesRunsAndLiterals) {
  const std::vector<Case> cases = {
      {"empty input", {}, {}},
      {"one pixel", Row("A"), Coded({{0x00, "A"}})},
      {"four equal pixels", Row("AAAA"), Coded({{0x83, "A"}})},
      {"two equal pixels make a run", Row("AA"), Coded({{0x81, "A"}})},
      {"longest run", Row(std::string(128, 'A')), Coded({{0xFF, "A"}})},
      {"run one past the longest", Row(std::string(129, 'A')), Coded({{0xFF, "A"}, {0x00, "A"}})},
      {"200 equal pixels", Row(std::string(200, 'A')), Coded({{0xFF, "A"}, {0xC7, "A"}})},
      {"literal swallows a later run of other pixels", Row("ABCCC"), Coded({{0x04, "ABCCC"}})},
      {"literal stops before its first pixel", Row("ABAB"), Coded({{0x01, "AB"}, {0x01, "AB"}})},
      {"literal then run", Row("ABAAA"), Coded({{0x01, "AB"}, {0x82, "A"}})},
      {"literal compares with its first pixel", Row("BAAA"), Coded({{0x03, "BAAA"}})},
      {"run then literal", Row("AAABC"), Coded({{0x82, "A"}, {0x01, "BC"}})},
      {"truncated pixel after one pixel", Bytes{1, 2, 3, 4, 5, 6}, Bytes{0x00, 1, 2, 3, 4}},
      {"truncated pixel alone", Bytes{1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.input), c.expected);
  }
}

TEST(TlRLE, LongestLiteralIs128Pixels) {
  Bytes in;
  for (uint32_t i = 0; i < 130; ++i) {
    uint32_t v = 0x01000000u + i;
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    in.insert(in.end(), b, b + 4);
  }
  Bytes out = Encode(in);
  ASSERT_EQ(out.size(), 1 + 128 * 4 + 1 + 2 * 4u);
  EXPECT_EQ(out[0], 0x7F);
  EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 513), Bytes(in.begin(), in.begin() + 512));
  EXPECT_EQ(out[513], 0x01);
  EXPECT_EQ(Bytes(out.begin() + 514, out.end()), Bytes(in.begin() + 512, in.end()));
}

TEST(TlRLE, CountersStopAtTheLimitAndAtWhatIsLeft) {
  Bytes same = Row(std::string(300, 'A'));
  EXPECT_EQ(RLECountRun(same.data(), 300), 128u);
  EXPECT_EQ(RLECountRun(same.data(), 5), 5u);
  Bytes mixed = Row("ABCDA");
  EXPECT_EQ(RLECountRun(mixed.data(), 5), 1u);
  EXPECT_EQ(RLECountLiteral(mixed.data(), 5), 4u);
  EXPECT_EQ(RLECountLiteral(mixed.data(), 3), 3u);
}

TEST(TlRLE, MaxSizeCoversTheWorstInput) {
  // Two values in alternation: 9 bytes out per 8 in, the bound's own case.
  for (uint32_t pixels : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 256u, 1001u}) {
    std::string letters;
    for (uint32_t i = 0; i < pixels; ++i) letters += (i % 2) ? 'B' : 'A';
    Bytes in = Row(letters);
    Bytes out = Encode(in);
    EXPECT_EQ(Decode(out), in) << pixels;
    if (pixels % 2 == 1) {
      EXPECT_EQ(out.size(), RLEMaxSize(static_cast<uint32_t>(in.size()))) << pixels;
    }
  }
  for (uint32_t size : {0u, 1u, 7u, 8u, 9u, 1000u})
    EXPECT_EQ(RLEMaxSize(size), size + size / 8 + 1);
}

TEST(TlRLE, RandomRowsRoundTrip) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; ++round) {
    // Few distinct values so that runs and literals both occur; odd sizes
    // leave a tail that is not coded.
    size_t size = rng() % 3000;
    Bytes in(size);
    uint32_t palette = 1 + rng() % 4;
    for (size_t p = 0; p + 4 <= size; p += 4) {
      uint32_t v = 0xA0000000u + rng() % palette;
      if (rng() % 8 == 0 && p >= 4) std::memcpy(&v, &in[p - 4], 4);
      std::memcpy(&in[p], &v, 4);
    }
    Bytes out = Encode(in);
    EXPECT_EQ(Decode(out),
              Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(size / 4 * 4)))
        << "round " << round;
  }
}

}  // namespace
}  // namespace tl
