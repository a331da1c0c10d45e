#include "tlRLE.h"

#include <cstring>

namespace tl {

namespace {
constexpr uint32_t kPixelSize = 4;

// Pixels are compared as 32-bit values; the buffer need not be aligned.
uint32_t PixelAt(const uint8_t* pixels, uint32_t index) {
  uint32_t v;
  std::memcpy(&v, pixels + static_cast<size_t>(index) * kPixelSize, kPixelSize);
  return v;
}

uint32_t Limit(uint32_t n) {
  return n < kRLEMaxPacketPixels ? n : kRLEMaxPacketPixels;
}
}  // namespace

uint32_t RLEMaxSize(uint32_t size) {
  // A literal is at least two pixels long except at the very end, so the worst
  // case is 9 output bytes per 8 input bytes, plus the last control byte.
  return size + size / 8 + 1;
}

uint32_t RLECountRun(const uint8_t* pixels, uint32_t n) {
  const uint32_t limit = Limit(n);
  if (limit == 0) return 0;
  const uint32_t first = PixelAt(pixels, 0);
  uint32_t count = 1;
  while (count < limit && PixelAt(pixels, count) == first) ++count;
  return count;
}

uint32_t RLECountLiteral(const uint8_t* pixels, uint32_t n) {
  const uint32_t limit = Limit(n);
  if (limit == 0) return 0;
  const uint32_t first = PixelAt(pixels, 0);
  uint32_t count = 1;
  while (count < limit && PixelAt(pixels, count) != first) ++count;
  return count;
}

void RLEEncode(const void* source, void* dest, uint32_t size, uint32_t& written) {
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(dest);
  const uint32_t pixels = size / kPixelSize;
  uint32_t pos = 0;
  size_t w = 0;
  while (pos < pixels) {
    const uint8_t* at = in + static_cast<size_t>(pos) * kPixelSize;
    const uint32_t left = pixels - pos;
    const uint32_t run = RLECountRun(at, left);
    if (run >= 2) {
      out[w++] = static_cast<uint8_t>((run - 1) | kRLERunFlag);
      std::memcpy(out + w, at, kPixelSize);
      w += kPixelSize;
      pos += run;
      continue;
    }
    const uint32_t literal = RLECountLiteral(at, left);
    out[w++] = static_cast<uint8_t>(literal - 1);
    std::memcpy(out + w, at, static_cast<size_t>(literal) * kPixelSize);
    w += static_cast<size_t>(literal) * kPixelSize;
    pos += literal;
  }
  written = static_cast<uint32_t>(w);
}

}  // namespace tl
