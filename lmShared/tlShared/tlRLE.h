// Run-length coder for buffers of 32-bit pixels. The coded form is a series
// of packets, each led by one control byte: bit 7 set is a run (count = low
// 7 bits + 1, one 4-byte pixel follows), bit 7 clear is a literal (count =
// low 7 bits + 1, that many pixels follow). Only the encoder lives here; the
// receiving peer decodes.
#pragma once

#include <cstdint>

namespace tl {

// Most pixels one packet covers.
constexpr uint32_t kRLEMaxPacketPixels = 128;
// Bit 7 of a control byte marks a run.
constexpr uint8_t kRLERunFlag = 0x80;

// Largest output RLEEncode can write for Size input bytes.
uint32_t RLEMaxSize(uint32_t size);

// Pixel p and the following pixels equal to it, at most 128 and at most n.
uint32_t RLECountRun(const uint8_t* pixels, uint32_t n);
// Pixel p and the following pixels that differ from it, stopping before the
// first one equal to it, at most 128 and at most n.
uint32_t RLECountLiteral(const uint8_t* pixels, uint32_t n);

// Codes size div 4 pixels of source into dest, which must hold
// RLEMaxSize(size) bytes; a trailing 1 to 3 bytes are not coded.
void RLEEncode(const void* source, void* dest, uint32_t size, uint32_t& written);

}  // namespace tl
