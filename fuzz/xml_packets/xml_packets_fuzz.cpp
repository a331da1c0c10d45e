// Frames as a peer may send them: any bytes, decoded with a small receive
// limit. A frame that decodes is framed again, and that frame must decode to
// the same streams, also with one of its attached streams held apart as a
// receiver holds a long one.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tlXMLClientServer.h"

namespace {

int32_t Int32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return static_cast<int32_t>(v);
}

std::string Bytes(std::iostream& s) {
  s.clear();
  s.seekg(0);
  std::string out;
  char c;
  while (s.get(c)) out.push_back(c);
  s.clear();
  return out;
}

// A receiver reads a long attached stream into storage of its own: the frame
// without that stream's bytes, plus the bytes held apart, must decode to the
// same streams.
void CheckHeldStream(const std::string& frame, tl::TXMLPacket& packet, uint8_t pick) {
  if (packet.StreamCount() == 0) return;
  const int32_t chosen = pick % packet.StreamCount();
  size_t at = 12 + static_cast<size_t>(Int32At(frame, 4));
  for (int32_t i = 0; i < chosen; ++i) at += 4 + static_cast<size_t>(Int32At(frame, at));
  const size_t n = static_cast<size_t>(Int32At(frame, at));
  tl::THeldStream held;
  held.LengthAt = at;
  held.Bytes = frame.substr(at + 4, n);
  const std::string rest = frame.substr(0, at + 4) + frame.substr(at + 4 + n);
  tl::TDecodedFrame d;
  if (tl::DecodePacketFrame(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), 1 << 22, d,
                            &held) != tl::TFrameResult::frComplete)
    std::abort();
  if (d.Consumed != rest.size() || d.Packet->StreamCount() != packet.StreamCount()) std::abort();
  for (int32_t i = 0; i < packet.StreamCount(); ++i)
    if (Bytes(*d.Packet->GetStream(i)) != Bytes(*packet.GetStream(i))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* at = data;
  size_t left = size;
  // Several frames back to back, as on a connection.
  while (left > 0) {
    tl::TDecodedFrame d;
    tl::TFrameResult r = tl::DecodePacketFrame(at, left, 1 << 20, d);
    if (r != tl::TFrameResult::frComplete) break;
    if (d.Consumed == 0 || d.Consumed > left) std::abort();
    std::string again;
    if (!tl::FramePacket(*d.Packet, again)) std::abort();
    // The forgiving dialect writes names as they are, so a document whose
    // names hold markup or quotes may read back as another tree; framing is
    // only held to documents the writer can express (saved, read and saved
    // again to the same text).
    std::string text, text2;
    d.Packet->Data().SaveToString(text);
    tl::TXMLUnicode reread;
    reread.LoadFromBuffer(text.data(), static_cast<int32_t>(text.size()));
    reread.SaveToString(text2);
    if (text != text2) break;
    tl::TDecodedFrame back;
    if (tl::DecodePacketFrame(reinterpret_cast<const uint8_t*>(again.data()), again.size(), 1 << 22,
                              back) != tl::TFrameResult::frComplete)
      std::abort();
    if (back.Packet->StreamCount() != d.Packet->StreamCount()) std::abort();
    CheckHeldStream(again, *back.Packet, data[0]);
    at += d.Consumed;
    left -= d.Consumed;
  }
  return 0;
}
