// XML packets: the document and its root attributes, attached and streaming
// streams, and the frame bytes, built here field by field from the layout
// (little-endian int32 Total, XmlSize, StreamCount, the text, per stream an
// int32 length and its bytes, an int64 streaming length).
#include "tlXMLClientServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <streambuf>

namespace tl {
namespace {

// Lowest byte first, so 300 in four bytes is 2C 01 00 00. The value is made unsigned before the
// shift, which turns -1 into FF bytes throughout. At most 8 bytes can be asked for, because a
// shift by 64 or more is undefined.
std::string LE(int64_t v, size_t bytes) {
  std::string s;
  for (size_t i = 0; i < bytes; ++i)
    s.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
  return s;
}
// Takes an int64_t so that sums of sizes can be passed without a cast; just the low four bytes are
// kept.
std::string I32(int64_t v) {
  return LE(v, 4);
}
std::string I64(int64_t v) {
  return LE(v, 8);
}

// The stream is handed out with its read position at 0. Where framing starts is set by the second
// argument of AddStream, not here.
std::unique_ptr<std::iostream> Memory(const std::string& bytes) {
  auto s = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  s->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  s->seekg(0);
  return s;
}

// The root attributes are part of this text, so a test whose framing changes them has to frame
// first and save afterwards.
std::string Saved(TXMLPacket& p) {
  std::string xml;
  p.Data().SaveToString(xml);
  return xml;
}

// Uses EXPECT because a fatal ASSERT needs a void function; after a refusal the caller gets
// whatever FramePacket left in f.
std::string Frame(TXMLPacket& p) {
  std::string f;
  EXPECT_TRUE(FramePacket(p, f));
  return f;
}

TEST(TlXMLPacket, NoopPacketAndItsFrame) {
  auto p = NewPacket(u"noop", u"");
  const std::string xml = Saved(*p);
  // Searching backwards from position 0 can match only at the start, so this means "begins with".
  EXPECT_EQ(xml.rfind("<packet", 0), 0u) << xml;
  EXPECT_NE(xml.find("type=\"noop\""), std::string::npos) << xml;
  // An empty subtype leaves the attribute out instead of writing it empty.
  EXPECT_EQ(xml.find("subtype"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<?xml"), std::string::npos) << xml;
  // Total does not count its own four bytes: the 8 stands for XmlSize and StreamCount, and the
  // text follows.
  EXPECT_EQ(Frame(*p), I32(8 + xml.size()) + I32(xml.size()) + I32(0) + xml);
}

TEST(TlXMLPacket, AttachedStreamsAreFramedFromTheirPosition) {
  auto p = NewPacket(u"data", u"2");
  p->AddStream(Memory("0123456789"), 0);
  p->AddStream(Memory(""), 0);
  p->AddStream(Memory("abcdefghij"), 4);  // framed from byte 4: 6 bytes
  const std::string xml = Saved(*p);
  EXPECT_NE(xml.find("subtype=\"2\""), std::string::npos);
  // Each stream costs four bytes of length plus its data: 4 + 10 for the first, 4 + 0 for the
  // empty one, which still gets a length field, and 4 + 6 for the third, whose first four bytes
  // are skipped.
  const std::string expected = I32(8 + xml.size() + 14 + 4 + 10) + I32(xml.size()) + I32(3) + xml +
                               I32(10) + "0123456789" + I32(0) + I32(6) + "efghij";
  EXPECT_EQ(Frame(*p), expected);
  // Framing leaves every position where it was.
  EXPECT_EQ(p->GetStream(2)->tellg(), 4);
  EXPECT_EQ(Frame(*p), expected);
}

TEST(TlXMLPacket, StreamingStreamAloneCountsMinusOneAndMarksTheRoot) {
  auto p = NewPacket(u"file", u"");
  std::stringstream body(std::string(1000, 'z'));
  // Passed as a plain pointer: body stays with the caller and has to live as long as the packet
  // may frame it, unlike attached streams, which the packet owns.
  p->StartStreaming(&body);
  // Framed before saving, because framing is what puts "sc" on the root; a text saved earlier
  // would be shorter than the one in the frame.
  std::string f = Frame(*p);
  std::string xml = Saved(*p);
  EXPECT_NE(xml.find("sc=\"1\""), std::string::npos) << xml;
  // Total takes in the eight bytes of the streaming length but not the 1000 bytes it announces,
  // which are not part of the frame.
  EXPECT_EQ(f, I32(8 + xml.size() + 8) + I32(xml.size()) + I32(-1) + xml + I64(1000));
  // A second framing does not add "sc" again.
  Frame(*p);
  // The two are type and "sc".
  EXPECT_EQ(p->Data().Root()->AttributeCount(), 2);
  // Without the stream again, the flag goes: a receiver would wait for a
  // streaming length that never comes.
  p->StartStreaming(nullptr);
  // Bytes 8 to 11 hold StreamCount, after Total and XmlSize.
  EXPECT_EQ(Frame(*p).substr(8, 4), I32(0));
  EXPECT_FALSE(p->Data().Root()->AttribExists(u"sc"));
  p->StartStreaming(&body);
  // With an attached stream too, the count is the attached streams'.
  p->AddStream(Memory("ab"), 0);
  f = Frame(*p);
  EXPECT_EQ(f.substr(8, 4), I32(1));
  // The streaming length stays last in the frame, behind the attached streams.
  EXPECT_EQ(f.substr(f.size() - 8), I64(1000));
}

// A stream that claims a size without holding the bytes.
class HugeBuf : public std::streambuf {
 public:
  explicit HugeBuf(int64_t size) : size_(size) {}

 protected:
  // Seeking and telling on the iostream end up here, tellg as an offset of 0 from the current
  // position. Offsets are taken from the start, from pos_ or from size_ without any bounds check,
  // which is enough to measure a size without a byte being read.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    pos_ = dir == std::ios_base::beg ? off : dir == std::ios_base::cur ? pos_ + off : size_ + off;
    return pos_;
  }
  pos_type seekpos(pos_type p, std::ios_base::openmode) override { return pos_ = p; }

 private:
  // The size the buffer claims; it is used just for seeks relative to the end.
  int64_t size_;
  int64_t pos_ = 0;
};

TEST(TlXMLPacket, FrameAboveTheSignedTotalIsRefused) {
  auto p = NewPacket(u"big", u"");
  // 2147483647 is the largest int32, so this one stream uses up the whole range, and the header
  // fields, the text and the stream's length field push Total beyond it.
  HugeBuf buf(0x7FFFFFFF);
  p->AddStream(std::make_unique<std::iostream>(&buf), 0);
  // Starts non-empty to show that a refusal clears the output, so the caller cannot send stale
  // bytes.
  std::string f = "untouched";
  EXPECT_FALSE(FramePacket(*p, f));
  EXPECT_TRUE(f.empty());
}

TEST(TlXMLPacket, MessageIdsAndSuccess) {
  auto p = NewPacket(u"req", u"");
  TGUID first = p->AddMessageID();
  // A second id replaces the first: the root still has a single msgid, and it reads back as this
  // one.
  TGUID second = p->AddMessageID();
  EXPECT_FALSE(IsNullGUID(first));
  EXPECT_NE(std::memcmp(&first, &second, sizeof first), 0);
  EXPECT_EQ(p->Data().Root()->AttributeCount(), 2);  // type and one msgid
  TGUID read = p->Data().Root()->Attrib(u"msgid").AsGUID(nullptr);
  EXPECT_EQ(std::memcmp(&read, &second, sizeof read), 0);

  auto reply = NewPacket(u"req", u"1");
  // A null id writes no attribute, so the answer to a request without an id carries none either.
  reply->AddMessageResponse(TGUID{});
  EXPECT_FALSE(reply->Data().Root()->AttribExists(u"msgid"));
  reply->AddMessageResponse(second);
  read = reply->Data().Root()->Attrib(u"msgid").AsGUID(nullptr);
  EXPECT_EQ(std::memcmp(&read, &second, sizeof read), 0);

  // Success means the subtype is exactly "1". Near misses such as "01", "1 " and "true" are
  // failures, as is an empty subtype.
  for (auto [sub, ok] : std::vector<std::pair<std::u16string, bool>>{{u"1", true},
                                                                     {u"", false},
                                                                     {u"0", false},
                                                                     {u"01", false},
                                                                     {u"1 ", false},
                                                                     {u"true", false}}) {
    EXPECT_EQ(NewPacket(u"t", sub)->Success(), ok);
  }
}

TEST(TlXMLPacket, RunLengthBufferAndAssign) {
  auto p = NewPacket(u"img", u"");
  // Four equal pixels of four bytes each. The coded form is five bytes, one lead byte and the
  // pixel once, instead of 16.
  const uint8_t pixels[16] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
  p->AddBufferRLE(pixels, sizeof pixels);
  ASSERT_EQ(p->StreamCount(), 1);
  std::string coded;
  // The delimiter is a byte that the expected data does not contain, so getline reads to the end
  // of the stream.
  std::getline(*p->GetStream(0), coded, '\xEE');
  EXPECT_EQ(coded, std::string("\x83\x01\x02\x03\x04", 5));

  p->AddStream(Memory("0123456789"), 3);
  TXMLPacket copy;
  // The copy gets streams of its own at the same positions, and the source's positions stay put;
  // that is why both packets give equal frames below.
  copy.Assign(*p);
  EXPECT_EQ(copy.PacketType(), u"img");
  EXPECT_EQ(Saved(copy), Saved(*p));
  ASSERT_EQ(copy.StreamCount(), 2);
  EXPECT_EQ(copy.GetStream(1)->tellg(), 3);
  EXPECT_EQ(p->GetStream(1)->tellg(), 3);
  std::string f1 = Frame(*p), f2 = Frame(copy);
  EXPECT_EQ(f1, f2);
  copy.Clear();
  EXPECT_EQ(copy.StreamCount(), 0);
  EXPECT_TRUE(copy.PacketType().empty());
}

TEST(TlXMLPacket, BitmapsTravelAsJPEG) {
  win32::Surface bitmap;
  bitmap.Resize(24, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x)
      bitmap.At(x, y) = win32::RGB(static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 12), 200);
  auto p = NewPacket(u"img", u"");
  // The packet owns the new stream; the returned pointer is a view of it for as long as the packet
  // keeps it.
  std::iostream* s = p->AddJPEGStream(bitmap);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(p->StreamCount(), 1);
  std::string jpeg((std::istreambuf_iterator<char>(*s)), std::istreambuf_iterator<char>());
  s->clear();
  // Reading the bytes out left the stream at its end. It is rewound so that GetBitmap finds the
  // image, and so that the later check for position 0 can show that GetBitmap puts the position
  // back.
  s->seekg(0);
  ASSERT_GT(jpeg.size(), 100u);
  // FF D8 is the marker that begins a JPEG image.
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  // Quality 80: the first luminance quantiser is 16 scaled by 40 %, rounded.
  size_t dqt = jpeg.find("\xFF\xDB");
  ASSERT_NE(dqt, std::string::npos);
  // Offset 5 skips the two marker bytes, the two length bytes and the byte with precision and
  // table number. 16 * 40 / 100 is 6.4, hence 6.
  EXPECT_EQ(static_cast<uint8_t>(jpeg[dqt + 5]), 6);

  auto back = p->GetBitmap(0);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->width, 24);
  ASSERT_EQ(back->height, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) {
      uint32_t a = bitmap.At(x, y), b = back->At(x, y);
      // The shifts pick the three colour channels one after another.
      for (int shift : {0, 8, 16}) {
        int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        // JPEG is lossy, so each channel may be off by up to 24 of 255 instead of having to match.
        EXPECT_LE(std::abs(d), 24) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(s->tellg(), 0);

  // What gives no bitmap: an index out of range, a stream of 100 bytes
  // (not read), data that is no JPEG image, an empty bitmap.
  EXPECT_EQ(p->GetBitmap(1), nullptr);
  EXPECT_EQ(p->GetBitmap(-1), nullptr);
  // Cut from the valid image above, so it begins like a JPEG; its position must still be 0 after
  // the refusal.
  p->AddStream(Memory(jpeg.substr(0, 100)), 0);
  EXPECT_EQ(p->GetBitmap(1), nullptr);
  EXPECT_EQ(p->GetStream(1)->tellg(), 0);
  p->AddStream(Memory(std::string(500, 'x')), 0);
  EXPECT_EQ(p->GetBitmap(2), nullptr);
  EXPECT_EQ(p->AddJPEGStream(win32::Surface{}), nullptr);
  // The image, the 100 bytes and the 500 bytes: the empty bitmap has added nothing.
  EXPECT_EQ(p->StreamCount(), 3);
}

TEST(TlXMLPacket, DecodedFramesGiveThePacketBack) {
  auto p = NewPacket(u"reply", u"1");
  TGUID id = p->AddMessageID();
  p->AddStream(Memory("hello"), 0);
  p->AddStream(Memory(""), 0);
  std::stringstream body("streamed");
  p->StartStreaming(&body);
  std::string f = Frame(*p);
  // With a second frame behind the first, Consumed must stop at f.size() and not take in the whole
  // input. The frame announces eight streamed bytes but does not hold them, so the next frame can
  // follow at once.
  std::string two = f + f;  // back to back
  TDecodedFrame d;
  ASSERT_EQ(DecodePacketFrame(reinterpret_cast<const uint8_t*>(two.data()), two.size(),
                              kDefaultMaxReceiveTotal, d),
            TFrameResult::frComplete);
  EXPECT_EQ(d.Consumed, f.size());
  EXPECT_EQ(d.StreamingLength, 8);
  EXPECT_EQ(d.Packet->PacketType(), u"reply");
  EXPECT_EQ(d.Packet->PacketSubType(), u"1");
  EXPECT_TRUE(d.Packet->HasStreamingStream());
  EXPECT_EQ(std::memcmp(&d.Packet->MessageID(), &id, sizeof id), 0);
  ASSERT_EQ(d.Packet->StreamCount(), 2);
  std::string s0;
  *d.Packet->GetStream(0) >> s0;
  EXPECT_EQ(s0, "hello");
}

TEST(TlXMLPacket, BlockStreamReadsSeeksAndWritesLikeAMemoryStream) {
  TByteBlock block(6);
  std::memcpy(block.data(), "abcdef", 6);
  TBlockStream s(std::move(block));
  EXPECT_EQ(s.View(), "abcdef");
  char buf[4] = {};
  s.read(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(s.tellg(), 3);
  s.seekg(0, std::ios::end);
  EXPECT_EQ(s.tellg(), 6);
  // Reading at the end sets eofbit and failbit. Until clear() is called, later seeks and reads on
  // the stream would fail.
  EXPECT_EQ(s.get(), std::char_traits<char>::eof());
  s.clear();
  // Writes start at the beginning, overwrite, then append and grow.
  s.seekp(4);
  // From position 4, "XY" replaces "ef" and "ZW" goes past the old end, growing the block from 6
  // to 8 bytes.
  s.write("XYZW", 4);
  EXPECT_EQ(s.View(), "abcdXYZW");
  s.seekp(0, std::ios::end);
  const std::string more(1000, 'm');
  s.write(more.data(), static_cast<std::streamsize>(more.size()));
  EXPECT_EQ(s.View(), "abcdXYZW" + more);
  s.seekg(2);
  std::string rest;
  // The data has no zero byte, so this reads all that is left from position 2.
  std::getline(s, rest, '\0');
  EXPECT_EQ(rest, "cdXYZW" + more);
  s.clear();
  EXPECT_TRUE(s.seekg(-1, std::ios::beg).fail());
  s.clear();
  // The stream holds 1008 bytes, so 2000 lies past the end, and such a seek fails instead of
  // growing the stream.
  EXPECT_TRUE(s.seekg(2000).fail());
  // An empty block.
  TBlockStream e{TByteBlock()};
  EXPECT_EQ(e.View(), "");
  EXPECT_EQ(e.get(), std::char_traits<char>::eof());
}

TEST(TlXMLPacket, HeldStreamIsTakenOverOrTheFrameRefused) {
  // The frame's data lacks the bytes of its second stream, which a receiver
  // holds apart; they belong at the length field after "ab".
  const std::string xml = "<packet type=\"h\"/>";
  const std::string held = "0123456789";
  // Where the second stream's length field begins: 12 header bytes, the 18 bytes of text, then the
  // first stream's length and "ab", which makes 36.
  const size_t lengthAt = 12 + xml.size() + 4 + 2;
  // Total counts the held bytes although data lacks them: 51 here, while data has just 45 bytes.
  const int64_t total = 8 + xml.size() + 4 + 2 + 4 + held.size() + 4 + 1;
  const std::string data =
      I32(total) + I32(xml.size()) + I32(3) + xml + I32(2) + "ab" + I32(held.size()) + I32(1) + "c";
  struct Case {
    const char* name;
    size_t at;
    std::string bytes;
    TFrameResult result;
  };
  const std::vector<Case> cases = {
      {"in place", lengthAt, held, TFrameResult::frComplete},
      {"other length", lengthAt, held + "x", TFrameResult::frInvalid},
      {"not at a length field", lengthAt - 2, held, TFrameResult::frInvalid},
      {"after the last stream", data.size(), held, TFrameResult::frInvalid},
  };
  for (const auto& c : cases) {
    THeldStream h;
    h.LengthAt = c.at;
    h.Bytes = c.bytes;
    TDecodedFrame d;
    ASSERT_EQ(DecodePacketFrame(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                kDefaultMaxReceiveTotal, d, &h),
              c.result)
        << c.name;
    if (c.result != TFrameResult::frComplete) continue;
    // Consumed covers the bytes taken from data. The ten held bytes are not among them, although
    // Total includes them.
    EXPECT_EQ(d.Consumed, data.size());
    ASSERT_EQ(d.Packet->StreamCount(), 3);
    std::string s;
    std::getline(*d.Packet->GetStream(1), s);
    EXPECT_EQ(s, held);
    std::getline(*d.Packet->GetStream(2), s);
    EXPECT_EQ(s, "c");
  }
  // Missing bytes after the held stream: more is needed.
  THeldStream h;
  h.LengthAt = lengthAt;
  h.Bytes = held;
  TDecodedFrame d;
  // One byte short, the "c" of the third stream is missing. That is a matter of waiting, not an
  // invalid frame, even though the held stream already fits.
  EXPECT_EQ(DecodePacketFrame(reinterpret_cast<const uint8_t*>(data.data()), data.size() - 1,
                              kDefaultMaxReceiveTotal, d, &h),
            TFrameResult::frNeedMore);
}

TEST(TlXMLPacket, RepeatedStreamingAttributeLeavesOneOrNone) {
  const std::string xml = "<packet type=\"t\" sc=\"1\" sc=\"0\"/>";
  // StreamCount is 0, yet eight bytes of streaming length follow. The frame decodes, so the
  // document counts as streaming despite the second "sc" of "0".
  const std::string f = I32(8 + xml.size() + 8) + I32(xml.size()) + I32(0) + xml + I64(3);
  TDecodedFrame d;
  ASSERT_EQ(DecodePacketFrame(reinterpret_cast<const uint8_t*>(f.data()), f.size(),
                              kDefaultMaxReceiveTotal, d),
            TFrameResult::frComplete);
  // Framed again without a streaming stream: no "sc" at all.
  std::string again = Frame(*d.Packet);
  EXPECT_EQ(again.find("sc="), std::string::npos) << again;
  std::stringstream body("abc");
  d.Packet->StartStreaming(&body);
  again = Frame(*d.Packet);
  // When the first and the last occurrence are at the same place, there is no second one.
  EXPECT_EQ(again.find("sc="), again.rfind("sc=")) << again;
}

TEST(TlXMLPacket, DecoderBoundsEveryLength) {
  const std::string xml = "<packet type=\"t\"/>";
  const int64_t x = static_cast<int64_t>(xml.size());
  struct Case {
    const char* name;
    std::string bytes;
    TFrameResult result;
  };
  // The text is 18 bytes, so a plain Total is 26. Lengths that can still be completed give
  // frNeedMore, contradictory ones frInvalid. A Total of 1000 is refused from its four bytes
  // alone, without waiting for a body, because the call below sets a limit of 100.
  const std::vector<Case> cases = {
      {"plain", I32(8 + x) + I32(x) + I32(0) + xml, TFrameResult::frComplete},
      {"empty input", "", TFrameResult::frNeedMore},
      {"half a total", I32(8 + x).substr(0, 2), TFrameResult::frNeedMore},
      {"truncated body", (I32(8 + x) + I32(x) + I32(0) + xml).substr(0, 20),
       TFrameResult::frNeedMore},
      {"negative total", I32(-5) + I32(0) + I32(0), TFrameResult::frInvalid},
      {"total above the limit", I32(1000), TFrameResult::frInvalid},
      {"total shorter than the header", I32(4) + I32(0), TFrameResult::frInvalid},
      {"document longer than the frame", I32(8 + x) + I32(x + 1) + I32(0) + xml,
       TFrameResult::frInvalid},
      {"negative document length", I32(8 + x) + I32(-1) + I32(0) + xml, TFrameResult::frInvalid},
      {"stream count below -1", I32(8 + x) + I32(x) + I32(-2) + xml, TFrameResult::frInvalid},
      {"huge stream count", I32(8 + x) + I32(x) + I32(0x7FFFFFFF) + xml, TFrameResult::frInvalid},
      {"stream longer than the frame", I32(8 + x + 4 + 2) + I32(x) + I32(1) + xml + I32(3) + "ab",
       TFrameResult::frInvalid},
      {"negative stream length", I32(8 + x + 4) + I32(x) + I32(1) + xml + I32(-1),
       TFrameResult::frInvalid},
      {"bytes left over", I32(8 + x + 1) + I32(x) + I32(0) + xml + "!", TFrameResult::frInvalid},
      {"streaming length missing", I32(8 + x) + I32(x) + I32(-1) + xml, TFrameResult::frInvalid},
      {"negative streaming length", I32(8 + x + 8) + I32(x) + I32(-1) + xml + I64(-1),
       TFrameResult::frInvalid},
      {"streaming alone", I32(8 + x + 8) + I32(x) + I32(-1) + xml + I64(5),
       TFrameResult::frComplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDecodedFrame d;
    EXPECT_EQ(
        DecodePacketFrame(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 100, d),
        c.result);
    // A packet is handed out exactly when the frame is complete, so callers may test either one.
    EXPECT_EQ(d.Packet != nullptr, c.result == TFrameResult::frComplete);
    if (c.result == TFrameResult::frInvalid) {
      EXPECT_FALSE(d.Error.empty());
    }
  }
}

}  // namespace
}  // namespace tl
