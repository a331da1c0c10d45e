// Byte order of the card protocol: every number of more than one byte (frame
// length, OIDs, counts, indices, values, constraint and upload fields) is
// big-endian. The one place that reads and writes them.
#pragma once

#include <cstdint>

// Store the low 16 or 32 bits of value most significant byte first; return
// the number of bytes written, so encoders can advance by it.
inline int write_u16_be(uint8_t* buf, uint32_t value) {
  buf[0] = static_cast<uint8_t>(value >> 8);
  buf[1] = static_cast<uint8_t>(value);
  return 2;
}

inline int write_u32_be(uint8_t* buf, uint32_t value) {
  buf[0] = static_cast<uint8_t>(value >> 24);
  buf[1] = static_cast<uint8_t>(value >> 16);
  buf[2] = static_cast<uint8_t>(value >> 8);
  buf[3] = static_cast<uint8_t>(value);
  return 4;
}

// Stores the low `size` bytes of value most significant first (a value in
// its parameter's own element size); bytes above the 32 bits are zero.
inline void write_uint_be(uint8_t* buf, unsigned size, uint32_t value) {
  for (unsigned b = 0; b < size; ++b) {
    unsigned shift = 8 * (size - 1 - b);
    buf[b] = shift < 32 ? static_cast<uint8_t>(value >> shift) : 0;
  }
}

inline uint16_t read_u16_be(const uint8_t* buf) {
  return static_cast<uint16_t>((buf[0] << 8) | buf[1]);
}

inline uint32_t read_u32_be(const uint8_t* buf) {
  return (uint32_t{buf[0]} << 24) | (uint32_t{buf[1]} << 16) | (uint32_t{buf[2]} << 8) | buf[3];
}

// Signed readings: indices and values whose top bit is a sign.
inline int16_t read_i16_be(const uint8_t* buf) {
  return static_cast<int16_t>(read_u16_be(buf));
}

inline int32_t read_i32_be(const uint8_t* buf) {
  return static_cast<int32_t>(read_u32_be(buf));
}
