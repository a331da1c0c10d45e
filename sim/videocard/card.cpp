// The simulated card: register decoding, frame ticks, the DMA engine and the
// clock.
#include "card.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "input_frames.h"

namespace videosim {

// Emulates the card as the bus sees it: a register access enters through MmioRead32 or
// MmioWrite32, is decoded by ReadLocked or WriteLocked under mu_, and may run DMA descriptors or a
// frame tick on the spot. The messages this produces collect in a Pending, and Flush raises them
// only after mu_ is released, so an interrupt handler that touches registers does not block on a
// lock its own caller holds. Lock order is mu_ before clock_mu_, because ReadLocked takes the
// second inside the first; ClockLoop therefore lets go of clock_mu_ before it steps a frame.
struct Card::Pending {
  std::vector<unsigned> messages;
};

namespace {

constexpr uint64_t kDigestMultiplier = 0x9E3779B97F4A7C15ull;

// A multiply carries changes only towards the high bits, so the shift folds the high half back
// into the low one. Both steps are reversible, so two different words mixed into the same lane
// value never give the same result.
inline uint64_t DigestMix(uint64_t lane, uint64_t word) {
  lane = (lane ^ word) * kDigestMultiplier;
  return lane ^ (lane >> 32);
}

inline uint64_t LoadLittle64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

}  // namespace

// Four independent lanes keep several multiplies in flight, so the card
// fingerprints a frame at memory speed; the definition is in card.h.
uint64_t Digest(const uint8_t* data, size_t length) {
  uint64_t lane0 = 0x243F6A8885A308D3ull;
  uint64_t lane1 = 0x13198A2E03707344ull;
  uint64_t lane2 = 0xA4093822299F31D0ull;
  uint64_t lane3 = 0x082EFA98EC4E6C89ull;
  const size_t words = length / 8;
  size_t i = 0;
  // Whole groups of four words go here and the rest follow one by one under the same lane rule.
  // For 45 bytes there are 5 words: words 0 to 3 run in this loop, word 4 goes to lane 0, and the
  // 5 tail bytes form word 5 for lane 1.
  for (; i + 4 <= words; i += 4) {
    const uint8_t* p = data + i * 8;
    lane0 = DigestMix(lane0, LoadLittle64(p));
    lane1 = DigestMix(lane1, LoadLittle64(p + 8));
    lane2 = DigestMix(lane2, LoadLittle64(p + 16));
    lane3 = DigestMix(lane3, LoadLittle64(p + 24));
  }
  uint64_t* lanes[4] = {&lane0, &lane1, &lane2, &lane3};
  for (; i < words; ++i) *lanes[i % 4] = DigestMix(*lanes[i % 4], LoadLittle64(data + i * 8));
  if (const size_t tail = length % 8) {
    uint64_t w = 0;
    for (size_t b = 0; b < tail; ++b) w |= static_cast<uint64_t>(data[words * 8 + b]) << (8 * b);
    *lanes[words % 4] = DigestMix(*lanes[words % 4], w);
  }
  // Starting from the length separates inputs that differ only in trailing zeros: the bytes 01 and
  // 01 00 leave identical lanes.
  uint64_t h = static_cast<uint64_t>(length);
  h = DigestMix(h, lane0);
  h = DigestMix(h, lane1);
  h = DigestMix(h, lane2);
  h = DigestMix(h, lane3);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// Each card gets a 16 MB window: index 2 has its registers at 0xD2000000 and its block region at
// 0xD2400000, so neighbouring cards do not overlap.
Card::Card(unsigned index)
    : index_(index),
      register_base_(0xD0000000ull + static_cast<uint64_t>(index) * 0x01000000ull),
      regs_(new std::atomic<uint32_t>[kRegisterRegionLength / 4]),
      block_(new std::atomic<uint8_t>[kBlockRegionLength]) {
  // std::atomic value-initialises: both regions start zeroed.
  // Power-up state: format 0, genlock locked, DMA interrupts masked, no
  // ancillary packet pending.
  regs_[kestrel::REG_VIDEO_STATUS / 4].store(0x10);
  regs_[kestrel::REG_OUTPUT_DMA_INT_MASK / 4].store(0xFFFFFFFFu);
  regs_[kestrel::REG_INPUT_DMA_INT_MASK / 4].store(0xFFFFFFFFu);
  regs_[kestrel::REG_ANC_STATUS / 4].store(0x30);
  for (auto& r : raised_) r.store(0);
  // The input frames are rendered before the first DMA, not during it.
  RenderInputFrames();
}

Card::~Card() {
  // The clock thread uses this object's members, so it must have ended before they are destroyed.
  StopClockThread();
}

std::string Card::InstanceId() {
  char id[64];
  std::snprintf(id, sizeof id, "PCI\\VEN_FFF0&DEV_0101\\SIMCARD%02u", index_);
  return id;
}

std::vector<kmdf::ResourceDescriptor> Card::Resources() {
  std::lock_guard lock(mu_);
  if (custom_resources_) return resources_;
  std::vector<kmdf::ResourceDescriptor> r;
  r.push_back({kmdf::kResourceMemory, register_base_, kRegisterRegionLength, true});
  r.push_back({kmdf::kResourceMemory, BlockBase(), kBlockRegionLength, true});
  for (unsigned m = 0; m < kMessageCount; ++m)
    r.push_back({kmdf::kResourceInterrupt, 0x60 + m, 0, true});
  return r;
}

void Card::SetResources(std::vector<kmdf::ResourceDescriptor> resources) {
  std::lock_guard lock(mu_);
  resources_ = std::move(resources);
  custom_resources_ = true;
}

uint32_t Card::MmioRead32(uint64_t physical) {
  if (physical >= register_base_ && physical < register_base_ + kRegisterRegionLength) {
    Pending p;
    uint32_t v;
    {
      std::lock_guard lock(mu_);
      v = ReadLocked(static_cast<uint32_t>(physical - register_base_) & ~3u, p, true);
    }
    Flush(p);
    return v;
  }
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= static_cast<uint32_t>(MmioRead8(physical + i)) << (8 * i);
  return v;
}

void Card::MmioWrite32(uint64_t physical, uint32_t value) {
  if (physical >= register_base_ && physical < register_base_ + kRegisterRegionLength) {
    Pending p;
    {
      std::lock_guard lock(mu_);
      WriteLocked(static_cast<uint32_t>(physical - register_base_) & ~3u, value, p);
    }
    Flush(p);
    return;
  }
  // The block region is stored as bytes, so a word is split with its low byte at the lowest
  // address: 0x44332211 stores 0x11 first.
  for (unsigned i = 0; i < 4; ++i) MmioWrite8(physical + i, static_cast<uint8_t>(value >> (8 * i)));
}

uint8_t Card::MmioRead8(uint64_t physical) {
  if (physical >= BlockBase() && physical < BlockBase() + kBlockRegionLength) {
    return block_[physical - BlockBase()].load(std::memory_order_relaxed);
  }
  // A byte read of a register performs the full 32-bit read, side effects included: reading one
  // byte of the interrupt status clears all of it.
  uint32_t word = MmioRead32(physical & ~3ull);
  return static_cast<uint8_t>(word >> (8 * (physical & 3)));
}

void Card::MmioWrite8(uint64_t physical, uint8_t value) {
  if (physical >= BlockBase() && physical < BlockBase() + kBlockRegionLength) {
    block_[physical - BlockBase()].store(value, std::memory_order_relaxed);
  }
  // Byte writes into the register region are not decoded.
}

void Card::AttachDma(kmdf::DmaSpace* space) {
  std::lock_guard lock(mu_);
  dma_ = space;
}

void Card::ConnectInterrupts(kmdf::InterruptSink* sink) {
  std::lock_guard lock(sink_mu_);
  sink_ = sink;
}

void Card::RaiseMessage(unsigned message) {
  // Counted even when no sink is connected, so MessagesRaised also covers messages nobody
  // received.
  raised_[message % kMessageCount].fetch_add(1);
  std::lock_guard lock(sink_mu_);
  if (sink_) sink_->RaiseMessage(message);
}

void Card::Flush(Pending& pending) {
  for (unsigned m : pending.messages) RaiseMessage(m);
}

void Card::SignalStatusChange(uint32_t bits) {
  {
    std::lock_guard lock(mu_);
    // The bits are set before the message goes out, so a handler that reads the status finds them.
    // They accumulate until a read clears them.
    interrupt_status_ |= bits;
  }
  RaiseMessage(kMsgStatusChange);
}

uint32_t Card::Peek(uint32_t offset) {
  Pending ignored;
  std::lock_guard lock(mu_);
  // With effects off, nothing is cleared and no tick can run, so the Pending stays empty and needs
  // no Flush.
  return ReadLocked(offset & ~3u, ignored, false);
}

void Card::Poke(uint32_t offset, uint32_t value) {
  Pending p;
  {
    std::lock_guard lock(mu_);
    // WriteLocked ignores this register, so it is set directly here. The value replaces the old
    // bits and raises no message.
    if ((offset & ~3u) == kestrel::REG_INTERRUPT_STATUS) {
      interrupt_status_ = value;
    } else {
      WriteLocked(offset & ~3u, value, p);
    }
  }
  Flush(p);
}

std::vector<DmaFault> Card::Faults() {
  std::lock_guard lock(mu_);
  return faults_;
}

std::vector<DisplayedFrame> Card::Displayed() {
  std::lock_guard lock(mu_);
  return displayed_;
}

uint32_t Card::FrameCount() {
  std::lock_guard lock(mu_);
  return frame_count_;
}

uint32_t Card::ReadLocked(uint32_t offset, Pending& pending, bool effects) {
  // In OnDemand mode polling drives time: reading a channel's input status or output busy mask
  // runs one tick first, and that tick advances all channels, not just the one polled.
  bool on_demand = false;
  if (effects) {
    std::lock_guard clock(clock_mu_);
    on_demand = mode_ == ClockMode::OnDemand;
  }
  switch (offset) {
    case kestrel::REG_INTERRUPT_STATUS: {
      uint32_t v = interrupt_status_;
      if (effects) interrupt_status_ = 0;  // read clears
      return v;
    }
    case kestrel::REG_CURRENT_FIELD:
      return field_;
    case kestrel::REG_FRAME_COUNT:
      return frame_count_;
    case kestrel::REG_INPUT_DMA_STATUS:
      return input_done_ | (input_busy_ << 16);
    case kestrel::REG_OUTPUT_DMA_STATUS:
      return output_done_ | (output_busy_ << 16);
    case kestrel::REG_OUTPUT_SLOT_POINTER: {
      uint32_t v = 0;
      // One byte per channel, channel 0 lowest: pointers 3, 0, 0 and 15 read as 0x0F000003.
      for (unsigned c = 0; c < kChannels; ++c) v |= outputs_[c].pointer << (8 * c);
      return v;
    }
    default:
      break;
  }
  for (unsigned c = 0; c < kChannels; ++c) {
    const Input& in = inputs_[c];
    if (offset == kestrel::REG_INPUT_CHANNEL_STATUS(c)) {
      if (on_demand) TickLocked(pending);
      return (inputs_[c].write_slot << 16) | inputs_[c].write_slot;
    }
    if (offset == kestrel::REG_INPUT_AUDIO_SLOT(c)) return in.write_slot;
    if (offset == kestrel::REG_OUTPUT_BUSY_MASK(c)) {
      if (on_demand) TickLocked(pending);
      return outputs_[c].busy;
    }
    // The range test relies on a channel's sixteen counters lying in consecutive words; the
    // distance from the first one then gives the slot.
    if (offset >= kestrel::REG_INPUT_FRAME_COUNTER(c, 0) &&
        offset <= kestrel::REG_INPUT_FRAME_COUNTER(c, kSlots - 1)) {
      return in.counter[(offset - kestrel::REG_INPUT_FRAME_COUNTER(c, 0)) / 4];
    }
    if (offset >= kestrel::REG_INPUT_AUDIO_COUNTER(c, 0) &&
        offset <= kestrel::REG_INPUT_AUDIO_COUNTER(c, kSlots - 1)) {
      return in.counter[(offset - kestrel::REG_INPUT_AUDIO_COUNTER(c, 0)) / 4];
    }
    if (offset >= kestrel::REG_INPUT_AUDIO_WORDS(c, 0) &&
        offset <= kestrel::REG_INPUT_AUDIO_WORDS(c, kSlots - 1)) {
      return in.audio_words[(offset - kestrel::REG_INPUT_AUDIO_WORDS(c, 0)) / 4];
    }
  }
  return regs_[offset / 4].load(std::memory_order_relaxed);
}

void Card::WriteLocked(uint32_t offset, uint32_t value, Pending& pending) {
  switch (offset) {
    case kestrel::REG_INPUT_DMA_START:
      StartDescriptors(true, value & 0xFFFF, pending);
      return;
    case kestrel::REG_OUTPUT_DMA_START:
      StartDescriptors(false, value & 0xFFFF, pending);
      return;
    case kestrel::REG_OUTPUT_RESET:
      for (unsigned c = 0; c < kChannels; ++c) {
        if (value & (1u << c)) {
          // Clearing busy unqueues the slots, so the next tick shows nothing on this channel until
          // slot 0 is sent again. Held descriptors must go too, or completing them later would
          // queue a slot after the reset.
          outputs_[c].busy = 0;
          outputs_[c].pointer = 0;
          DropHeldOutputLocked(c);
        }
      }
      regs_[offset / 4].store(value, std::memory_order_relaxed);
      return;
    case kestrel::REG_INTERRUPT_STATUS:
    case kestrel::REG_FRAME_COUNT:
    case kestrel::REG_CURRENT_FIELD:
    case kestrel::REG_INPUT_DMA_STATUS:
    case kestrel::REG_OUTPUT_DMA_STATUS:
    case kestrel::REG_OUTPUT_SLOT_POINTER:
      return;  // read-only
    default:
      break;
  }
  // Registers that ReadLocked answers from live state, such as the busy masks and frame counters,
  // accept a write here, but reads do not return it.
  regs_[offset / 4].store(value, std::memory_order_relaxed);
}

void Card::TickLocked(Pending& pending) {
  uint32_t frame = frame_count_;
  for (Input& in : inputs_) {
    // The slot is labelled with the frame it just received before the pointer moves on. Both start
    // at 0 and step together, so frame 17 lands in slot 1. RunInput later uses this counter to
    // recreate the slot's contents.
    in.counter[in.write_slot] = frame;
    in.audio_words[in.write_slot] = audio_words_per_frame_;
    in.write_slot = (in.write_slot + 1) % kSlots;
  }
  for (unsigned c = 0; c < kChannels; ++c) {
    Output& out = outputs_[c];
    // Output is strictly in slot order. If the slot at the pointer is not queued, nothing is shown
    // and the pointer waits, even when later slots are ready: with pointer 0 and busy 0x6, slots 1
    // and 2 stay queued until slot 0 arrives.
    if (out.busy & (1u << out.pointer)) {
      const OutputSlot& s = out.slots[out.pointer];
      displayed_.push_back(DisplayedFrame{
          c, out.pointer, frame, regs_[kestrel::REG_OUTPUT_VIDEO_COUNT(c, out.pointer) / 4].load(),
          regs_[kestrel::REG_OUTPUT_AUDIO_COUNT(c, out.pointer) / 4].load(),
          regs_[kestrel::REG_OUTPUT_VANC_COUNT(c, out.pointer) / 4].load(), s.video_bytes,
          s.video_digest, s.video_stamp});
      out.busy &= ~(1u << out.pointer);
      out.pointer = (out.pointer + 1) % kSlots;
    }
  }
  AncillaryTickLocked();
  frame_count_ = frame + 1;
  field_ ^= 1;
  pending.messages.push_back(kMsgVertical);
  pending.messages.push_back(kMsgFrame);
  pending.messages.push_back(kMsgField);
}

// Runs the selected descriptors in ascending order with mu_ held, so no tick falls between them. A
// done bit stays set until its descriptor is started again. With mask 0x5, descriptor 0 succeeding
// and 2 refused, done gains bit 0, both busy bits end clear, one fault is logged and at most one
// message is queued.
void Card::StartDescriptors(bool input, uint32_t mask, Pending& pending) {
  uint32_t& done = input ? input_done_ : output_done_;
  uint32_t& busy = input ? input_busy_ : output_busy_;
  bool any_done = false;
  for (unsigned s = 0; s < kDescriptors; ++s) {
    if (!(mask & (1u << s))) continue;
    done &= ~(1u << s);
    busy |= 1u << s;
    // A held descriptor keeps its busy bit and has no done bit; CompleteHeldDma brings it back
    // through this method.
    if (HoldLocked(input, s)) continue;
    std::string reason;
    bool ok = input ? RunInput(s, &reason) : RunOutput(s, &reason);
    busy &= ~(1u << s);
    if (ok) {
      done |= 1u << s;
      any_done = true;
    } else {
      DmaFault f{input, s, reason, {}};
      uint32_t base = input ? kestrel::REG_INPUT_DMA_DESC(s) : kestrel::REG_OUTPUT_DMA_DESC(s);
      // Enough words to reach the length, the last one each ring uses: word 6 for input, word 4
      // for output.
      unsigned words = input ? 7 : 5;
      for (unsigned w = 0; w < words; ++w) f.words[w] = regs_[base / 4 + w].load();
      faults_.push_back(f);
    }
  }
  uint32_t int_mask =
      regs_[(input ? kestrel::REG_INPUT_DMA_INT_MASK : kestrel::REG_OUTPUT_DMA_INT_MASK) / 4]
          .load();
  // One message covers the whole batch, and only if something succeeded. The masks power up
  // nonzero, so the host must write 0 before any completion message arrives.
  if (any_done && int_mask == 0)
    pending.messages.push_back(input ? kMsgInputDmaDone : kMsgOutputDmaDone);
}

namespace {

// The fields of a descriptor, wherever its ring keeps them.
struct Descriptor {
  // Packs type, channel and slot above 16 reserved bits: 0x82030000 is video (8), channel 2, slot
  // 3.
  uint32_t control;
  uint64_t bus;
  uint32_t bytes;
  uint32_t type() const { return control >> 28; }
  uint32_t channel() const { return (control >> 24) & 0xF; }
  uint32_t slot() const { return (control >> 16) & 0xFF; }
};

// The tests build on each other: the type is verified before AreaBytes uses it, and the channel
// and slot before the callers index arrays with them. The first failure supplies the reason.
bool Check(const Descriptor& d, kmdf::DmaSpace* dma, uint8_t** memory, std::string* reason) {
  if (d.type() != kAreaVideo && d.type() != kAreaVanc && d.type() != kAreaAudio) {
    *reason = "bad area type " + std::to_string(d.type());
  } else if (d.channel() >= kChannels) {
    *reason = "bad channel " + std::to_string(d.channel());
  } else if (d.slot() >= kSlots) {
    *reason = "bad slot " + std::to_string(d.slot());
  } else if (d.control & 0xFFFF) {
    *reason = "reserved control bits set";
  } else if (d.bus & 0xFF) {
    *reason = "bus address not 256-byte aligned";
  } else if (d.bytes > AreaBytes(d.type())) {
    *reason = "length beyond the area";
  } else if (d.bytes == 0) {
    *memory = nullptr;
    return true;
  } else if (!dma || !(*memory = dma->Translate(d.bus, d.bytes))) {
    *reason = "bus range outside the common buffers";
  } else {
    return true;
  }
  return false;
}

}  // namespace

bool Card::RunInput(unsigned s, std::string* reason) {
  uint32_t base = (kestrel::REG_INPUT_DMA_DESC(s)) / 4;
  Descriptor d{regs_[base].load(),
               (static_cast<uint64_t>(regs_[base + 4].load()) << 32) | regs_[base + 5].load(),
               regs_[base + 6].load() * 4u};
  uint8_t* memory = nullptr;
  if (!Check(d, dma_, &memory, reason)) return false;
  // No captured pixels are stored; the frame number last recorded for the slot is enough to
  // generate its bytes.
  uint32_t frame = inputs_[d.channel()].counter[d.slot()];
  CopyInputFrame(memory, d.channel(), d.type(), frame, d.bytes);
  return true;
}

bool Card::RunOutput(unsigned s, std::string* reason) {
  uint32_t base = (kestrel::REG_OUTPUT_DMA_DESC(s)) / 4;
  Descriptor d{regs_[base + 2].load(),
               (static_cast<uint64_t>(regs_[base].load()) << 32) | regs_[base + 1].load(),
               regs_[base + 4].load() * 4u};
  uint8_t* memory = nullptr;
  if (!Check(d, dma_, &memory, reason)) return false;
  if (d.type() == kAreaVideo) {
    Output& out = outputs_[d.channel()];
    OutputSlot& slot = out.slots[d.slot()];
    slot.video_bytes = d.bytes;
    slot.video_digest = Digest(memory, d.bytes);
    slot.video_stamp = 0;
    if (d.bytes >= 4) std::memcpy(&slot.video_stamp, memory, 4);
    // Only video queues a slot; audio and VANC descriptors are checked but leave no trace in it.
    // The count words are read at display time, so the host must write them before the tick that
    // shows the slot.
    out.busy |= 1u << d.slot();  // queued for display
  }
  return true;
}

void Card::StepFrames(unsigned frames) {
  for (unsigned i = 0; i < frames; ++i) {
    // A fresh Pending per frame delivers each frame's messages before the next frame ticks.
    Pending p;
    {
      std::lock_guard lock(mu_);
      TickLocked(p);
    }
    Flush(p);
  }
}

ClockMode Card::GetClockMode() {
  std::lock_guard lock(clock_mu_);
  return mode_;
}

void Card::SetClockMode(ClockMode mode) {
  // The old thread must be joined first, since assigning to a joinable std::thread terminates the
  // program. This also means the clock thread itself must not change the mode.
  StopClockThread();
  std::lock_guard lock(clock_mu_);
  mode_ = mode;
  if (mode == ClockMode::RealTime) {
    clock_stop_ = false;
    clock_thread_ = std::thread([this] { ClockLoop(); });
  }
}

void Card::StopClockThread() {
  {
    std::lock_guard lock(clock_mu_);
    clock_stop_ = true;
    clock_cv_.notify_all();
  }
  // Joined outside the lock, because ClockLoop has to reacquire clock_mu_ to notice the stop flag
  // and leave.
  if (clock_thread_.joinable()) clock_thread_.join();
}

void Card::ClockLoop() {
  kio::SetCurrentProcess(kio::kSystemProcess);
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(clock_mu_);
  while (!clock_stop_) {
    const VideoFormat& f = kFormats[regs_[kestrel::REG_VIDEO_STATUS / 4].load() & 0xF];
    // Deadlines advance from the previous deadline, not from the current time, so delays do not
    // add up and a late loop catches up with immediate ticks. Format 1 gives 1000000000 * 1001 /
    // 30000 = 33366666 ns. The format is read again each round, so a change takes effect with the
    // next wait.
    next += std::chrono::nanoseconds(1000000000ull * f.frames_den / f.frames_num);
    if (clock_cv_.wait_until(lock, next, [this] { return clock_stop_; })) break;
    lock.unlock();
    StepFrames(1);
    lock.lock();
  }
}

}  // namespace videosim
