// The 32-bit millisecond tick counter since boot. It wraps after 49.7 days;
// tests move it near the wrap with an offset instead of waiting.
#pragma once

#include <cstdint>

namespace win32 {

uint32_t GetTickCount();
// Added to every later reading (modulo 2^32). Process-wide; for tests.
void SetTickCountOffset(uint32_t offset);
uint32_t TickCountOffset();
// Milliseconds between two readings: the absolute value of the signed 32-bit
// difference, so the wrap is harmless.
uint32_t TickDiff(uint32_t earlier, uint32_t later);

}  // namespace win32
