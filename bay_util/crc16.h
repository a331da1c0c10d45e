// CRC-16/KERMIT (reflected 0x1021, initial 0, no final XOR).
#pragma once
#include <cstddef>
#include <cstdint>

// CRC of n bytes from initial value 0 ("123456789" gives 0x2189).
uint16_t crc16(const void* bytes, size_t n);
// Continues the running value crc over n more bytes.
uint16_t crc16_update(const void* bytes, size_t n, uint16_t crc);
// One table step: ((crc >> 8) & 0xFF) ^ table[(crc ^ byte) & 0xFF].
uint16_t crc16_byte(uint8_t byte, uint16_t crc);
