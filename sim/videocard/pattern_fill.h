// Filling an input area with the card's capture pattern at memory speed.
#pragma once

#include <cstdint>

namespace videosim {

// Writes PatternByte(channel, type, frame, i) for i in [0, length) to dst.
void FillPattern(uint8_t* dst, uint32_t channel, uint32_t type, uint32_t frame, uint32_t length);

}  // namespace videosim
