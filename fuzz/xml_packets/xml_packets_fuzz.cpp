// Frames as a peer may send them: any bytes, decoded with a small receive
// limit. A frame that decodes is framed again, and that frame must decode to
// the same streams.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tlXMLClientServer.h"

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
    at += d.Consumed;
    left -= d.Consumed;
  }
  return 0;
}
