// Test control of the simulated cards' transfers by card index.
#include "transfer_control.h"

#include "card.h"

namespace videosim {

// Like the other setters here, this does nothing for an index without a card.
void HoldDma(unsigned card, bool hold) {
  if (Card* c = GetCard(card)) c->HoldDma(hold);
}

// A result of 0 can mean that nothing was held or that the index has no card.
unsigned CompleteHeldDma(unsigned card) {
  Card* c = GetCard(card);
  return c ? c->CompleteHeldDma() : 0;
}

void QueueAncillaryPacket(unsigned card, uint32_t header, uint32_t data) {
  if (Card* c = GetCard(card)) c->QueueAncillaryPacket(header, data);
}

void SetAudioWordsPerFrame(unsigned card, uint32_t words) {
  if (Card* c = GetCard(card)) c->SetAudioWordsPerFrame(words);
}

// A bad index reads as 0, so a test that expects 0 should make sure the card exists.
uint32_t PeekRegister(unsigned card, uint32_t offset) {
  Card* c = GetCard(card);
  return c ? c->Peek(offset) : 0;
}

void PokeRegister(unsigned card, uint32_t offset, uint32_t value) {
  if (Card* c = GetCard(card)) c->Poke(offset, value);
}

uint32_t FrameCount(unsigned card) {
  Card* c = GetCard(card);
  return c ? c->FrameCount() : 0;
}

std::size_t DmaFaultCount(unsigned card) {
  Card* c = GetCard(card);
  return c ? c->Faults().size() : 0;
}

// Entries are copied field by field into ShownFrame, which keeps card.h out of the callers'
// includes. A bad index gives an empty list.
std::vector<ShownFrame> DisplayedFrames(unsigned card) {
  std::vector<ShownFrame> out;
  if (Card* c = GetCard(card)) {
    for (const DisplayedFrame& f : c->Displayed())
      out.push_back(ShownFrame{f.channel, f.slot, f.frame_count, f.video_count, f.audio_count,
                               f.vanc_count, f.video_bytes, f.video_digest, f.video_stamp});
  }
  return out;
}

}  // namespace videosim
