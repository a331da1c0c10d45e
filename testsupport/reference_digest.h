// The simulated video card's frame fingerprint written plainly from its
// definition, one byte at a time: 8-byte little-endian words (the tail
// zero-padded) mixed into four lanes by word index, then folded with the
// length. Tests check the card's fast version and its displayed frames
// against it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testing_support {

inline uint64_t ReferenceCardDigest(const uint8_t* data, size_t length) {
  auto mix = [](uint64_t x, uint64_t w) {
    uint64_t y = (x ^ w) * 0x9E3779B97F4A7C15ull;
    return y ^ (y >> 32);
  };
  uint64_t lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                       0x082EFA98EC4E6C89ull};
  for (size_t start = 0, i = 0; start < length; start += 8, ++i) {
    uint64_t w = 0;
    for (size_t b = 0; b < 8 && start + b < length; ++b)
      w |= static_cast<uint64_t>(data[start + b]) << (8 * b);
    lanes[i % 4] = mix(lanes[i % 4], w);
  }
  uint64_t h = length;
  for (uint64_t lane : lanes) h = mix(h, lane);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

}  // namespace testing_support
