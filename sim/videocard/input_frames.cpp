// The body of every input frame (bytes from offset 8 on) is the strip
// S(j) = (7j) ^ (j >> 8) (low 8 bits) read from position 256 * k, k being
// the frame's pattern key (see PatternByte).  S repeats every 64 KiB, so one
// strip as long as the largest area plus 255 rows holds all 256 bodies of
// every channel and area: 8.4 MB for the whole card, rendered once.
#include "input_frames.h"

#include <cstring>
#include <vector>

#include "card_registers.h"

namespace videosim {

namespace {

constexpr uint32_t kPeriod = 65536;
constexpr uint32_t kStripBytes = 255 * 256 + kVideoAreaBytes;

const std::vector<uint8_t>& Strip() {
  static const std::vector<uint8_t> strip = [] {
    std::vector<uint8_t> s(kStripBytes);
    for (uint32_t j = 0; j < kPeriod; ++j) s[j] = static_cast<uint8_t>((j * 7u) ^ (j >> 8));
    for (uint32_t at = kPeriod; at < kStripBytes; at += kPeriod) {
      const uint32_t n = kStripBytes - at < kPeriod ? kStripBytes - at : kPeriod;
      std::memcpy(s.data() + at, s.data(), n);
    }
    return s;
  }();
  return strip;
}

}  // namespace

void RenderInputFrames() {
  Strip();
}

void CopyInputFrame(uint8_t* dst, uint32_t channel, uint32_t type, uint32_t frame,
                    uint32_t length) {
  uint8_t stamp[8];
  for (uint32_t i = 0; i < 8; ++i) stamp[i] = PatternByte(channel, type, frame, i);
  std::memcpy(dst, stamp, length < 8 ? length : 8);
  if (length <= 8) return;
  std::memcpy(dst + 8, Strip().data() + 256 * PatternKey(channel, type, frame) + 8, length - 8);
}

}  // namespace videosim
