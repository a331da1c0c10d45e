// The card's input frames, rendered once: every channel and area reads its
// frame body as a window of one shared strip, so that an input DMA is a plain
// copy plus an 8-byte stamp.
#pragma once

#include <cstdint>

namespace videosim {

// Renders the strip if it is not yet there (the first card does it when it
// is made); safe from any thread.
void RenderInputFrames();

// Writes PatternByte(channel, type, frame, i) for i in [0, length) to dst;
// length is at most the area's size.
void CopyInputFrame(uint8_t* dst, uint32_t channel, uint32_t type, uint32_t frame, uint32_t length);

}  // namespace videosim
