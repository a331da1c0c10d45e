// Test control of a simulated card's transfers, reachable without the kernel
// layer's headers (so that user-mode code and its tests can include it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace videosim {

// While held, started DMA descriptors of card `card` stay busy until
// CompleteHeldDma runs them (returning how many ran); an output reset drops
// the held descriptors of its channels.
void HoldDma(unsigned card, bool hold);
unsigned CompleteHeldDma(unsigned card);
// A packet that arrives with the next frame (one a frame, in order).
void QueueAncillaryPacket(unsigned card, uint32_t header, uint32_t data);
// Audio words captured per frame from the next frame on.
void SetAudioWordsPerFrame(unsigned card, uint32_t words);

// Register access without bus side effects (see Card::Peek and Card::Poke).
uint32_t PeekRegister(unsigned card, uint32_t offset);
void PokeRegister(unsigned card, uint32_t offset, uint32_t value);
uint32_t FrameCount(unsigned card);
// Descriptors the card refused so far.
std::size_t DmaFaultCount(unsigned card);

// One frame the card showed on an output.
struct ShownFrame {
  unsigned channel;
  unsigned slot;
  uint32_t frame_count;
  uint32_t video_count, audio_count, vanc_count;
  uint32_t video_bytes;
  uint64_t video_digest;
  uint32_t video_stamp;
};
std::vector<ShownFrame> DisplayedFrames(unsigned card);

}  // namespace videosim
