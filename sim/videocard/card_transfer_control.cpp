// Test control of the simulated card's transfers: descriptors held busy until
// a test lets them run, ancillary packets arriving with frames, and the amount
// of audio captured per frame.
#include "card.h"

namespace videosim {

// Lets a test park started descriptors, run them later and feed in packets. StartDescriptors asks
// HoldLocked whether to park; CompleteHeldDma passes the parked masks back to it. The Locked
// methods need mu_ held by the caller. This struct must stay identical to its definition in
// card.cpp.
struct Card::Pending {
  std::vector<unsigned> messages;
};

void Card::HoldDma(bool hold) {
  std::lock_guard lock(mu_);
  hold_dma_ = hold;
}

bool Card::HoldLocked(bool input, unsigned s) {
  if (!hold_dma_) return false;
  (input ? held_input_ : held_output_) |= 1u << s;
  return true;
}

unsigned Card::CompleteHeldDma() {
  Pending p;
  unsigned ran = 0;
  {
    std::lock_guard lock(mu_);
    uint32_t in = held_input_, out = held_output_;
    held_input_ = held_output_ = 0;
    bool hold = hold_dma_;
    // Lifted for the run, or HoldLocked would park the same descriptors again.
    hold_dma_ = false;
    // Counts set bits, refused descriptors included: in 0x3 and out 0x1 make 0x10003, so 3.
    for (uint32_t m = in | (out << 16); m; m &= m - 1) ++ran;
    if (in) StartDescriptors(true, in, p);
    if (out) StartDescriptors(false, out, p);
    hold_dma_ = hold;
  }
  for (unsigned m : p.messages) RaiseMessage(m);
  return ran;
}

void Card::DropHeldOutputLocked(unsigned channel) {
  for (unsigned s = 0; s < kDescriptors; ++s) {
    if (!(held_output_ & (1u << s))) continue;
    // Word 2 holds the control word, read as it stands at reset time.
    uint32_t control = regs_[(kestrel::REG_OUTPUT_DMA_DESC(s)) / 4 + 2].load();
    if (((control >> 24) & 0xF) != channel) continue;
    held_output_ &= ~(1u << s);
    output_busy_ &= ~(1u << s);
  }
}

void Card::QueueAncillaryPacket(uint32_t header, uint32_t data) {
  std::lock_guard lock(mu_);
  anc_queue_.emplace_back(header, data);
}

void Card::AncillaryTickLocked() {
  if (anc_queue_.empty()) {
    regs_[kestrel::REG_ANC_STATUS / 4].store(0x30);  // none pending
    return;
  }
  auto [header, data] = anc_queue_.front();
  anc_queue_.erase(anc_queue_.begin());
  unsigned n = anc_next_index_++ % 4;
  regs_[kestrel::REG_ANC_PACKET_HEADER(n) / 4].store(header);
  regs_[kestrel::REG_ANC_PACKET_DATA(n) / 4].store(data);
  // Stored after the packet, whose index cycles through 0 to 3.
  regs_[kestrel::REG_ANC_STATUS / 4].store(n);
}

void Card::SetAudioWordsPerFrame(uint32_t words) {
  std::lock_guard lock(mu_);
  audio_words_per_frame_ = words;
}

}  // namespace videosim
