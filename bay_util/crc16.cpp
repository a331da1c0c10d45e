/*
 * Computes the CRC one byte at a time from a 256-entry table built at compile time. Passing a
 * result back in as crc lets data arrive in pieces.
 */
#include "crc16.h"

namespace {
struct crc_table {
  uint16_t v[256];
  constexpr crc_table() : v() {
    for (unsigned i = 0; i < 256; i++) {
      uint16_t c = static_cast<uint16_t>(i);
      // Low bit first: index 1 becomes 0x8408 on the first pass and ends as 0x1189.
      for (int k = 0; k < 8; k++)
        c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
      v[i] = c;
    }
  }
};
constexpr crc_table kTable;
}  // namespace

uint16_t crc16_byte(uint8_t byte, uint16_t crc) {
  return static_cast<uint16_t>(((crc >> 8) & 0xFF) ^ kTable.v[(crc ^ byte) & 0xFF]);
}

uint16_t crc16_update(const void* bytes, size_t n, uint16_t crc) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < n; i++) crc = crc16_byte(p[i], crc);
  return crc;
}

uint16_t crc16(const void* bytes, size_t n) {
  return crc16_update(bytes, n, 0);
}
