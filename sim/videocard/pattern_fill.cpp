// The pattern byte at offset i >= 8 is (i * 7) ^ (i >> 8) ^ k in its low 8
// bits, k fixed by frame, channel and type. Within a 256-byte block i >> 8 is
// constant, so every block is one of 256 precomputed rows: the fill becomes a
// run of 256-byte copies, as fast as the card's DMA would be.
#include "pattern_fill.h"

#include <array>
#include <cstring>

#include "card_registers.h"

namespace videosim {

namespace {

struct Rows {
  std::array<std::array<uint8_t, 256>, 256> row;  // row[x][j] = (j * 7) ^ x
  Rows() {
    for (unsigned x = 0; x < 256; ++x)
      for (unsigned j = 0; j < 256; ++j) row[x][j] = static_cast<uint8_t>((j * 7u) ^ x);
  }
};

const Rows& Table() {
  static const Rows rows;
  return rows;
}

}  // namespace

void FillPattern(uint8_t* dst, uint32_t channel, uint32_t type, uint32_t frame, uint32_t length) {
  const uint32_t head = length < 8 ? length : 8;
  for (uint32_t i = 0; i < head; ++i) dst[i] = PatternByte(channel, type, frame, i);
  if (length <= 8) return;
  const Rows& t = Table();
  const uint32_t k = ((frame * 13u) ^ (channel * 31u) ^ (type * 57u)) & 0xFF;
  // The first block starts after the 8 header bytes.
  uint32_t i = 8;
  while (i < length) {
    const uint32_t block = i >> 8;
    const uint32_t j = i & 0xFF;
    const uint32_t n = (256 - j) < (length - i) ? (256 - j) : (length - i);
    std::memcpy(dst + i, t.row[(block ^ k) & 0xFF].data() + j, n);
    i += n;
  }
}

}  // namespace videosim
