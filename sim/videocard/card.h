// A simulated PCI Express video I/O card: a 1 MB register region, a 2 MB
// block region, seven message interrupts and a DMA engine with an input and
// an output ring of sixteen descriptors that moves frames between the card's
// slots and host memory through bus addresses.
//
// The card's state is split by job: the register file (plain storage), the
// input channels (write slots, frame counters, audio), the output channels
// (slot pointer, busy mask, displayed log) and the DMA rings.  A frame tick
// advances all of them; the clock decides when ticks happen.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card_registers.h"
#include "km_hardware.h"
#include "sim_system.h"

namespace videosim {

// A descriptor the card refused; nothing of it reached memory.
struct DmaFault {
  bool input;
  unsigned descriptor;
  std::string reason;
  std::array<uint32_t, 7> words;
};

// One frame the card showed on an output.
struct DisplayedFrame {
  unsigned channel;
  unsigned slot;
  uint32_t frame_count;  // the card's frame count when it was shown
  uint32_t video_count;  // the slot's count words as the host wrote them
  uint32_t audio_count;
  uint32_t vanc_count;
  uint32_t video_bytes;  // what the video DMA brought, and its digest
  uint64_t video_digest;
  uint32_t video_stamp;  // the first 4 bytes of the video
};

// How the card fingerprints what it was sent (deterministic on every host):
// M = 0x9E3779B97F4A7C15, mix(x, w) = y ^ (y >> 32) with y = (x ^ w) * M
// (mod 2^64).  The data is read as 8-byte little-endian words; word i is
// mixed into lane i % 4.  The lanes start at 0x243F6A8885A308D3,
// 0x13198A2E03707344, 0xA4093822299F31D0 and 0x082EFA98EC4E6C89.  Trailing
// bytes (length % 8) form one more word, zero-padded at its high end, that
// follows the same rule.  Then h = length, h = mix(h, lane j) for j = 0..3,
// h ^= h >> 29, h *= 0xBF58476D1CE4E5B9, and the digest is h ^ (h >> 32).
uint64_t Digest(const uint8_t* data, size_t length);

class Card : public kmdf::HardwareFunction {
 public:
  // `index` picks the physical addresses and the instance id.
  explicit Card(unsigned index);
  ~Card() override;

  // kmdf::HardwareFunction
  std::string InstanceId() override;
  std::vector<kmdf::ResourceDescriptor> Resources() override;
  uint32_t MmioRead32(uint64_t physical) override;
  void MmioWrite32(uint64_t physical, uint32_t value) override;
  uint8_t MmioRead8(uint64_t physical) override;
  void MmioWrite8(uint64_t physical, uint8_t value) override;
  void AttachDma(kmdf::DmaSpace* space) override;
  void ConnectInterrupts(kmdf::InterruptSink* sink) override;

  uint64_t RegisterBase() const { return register_base_; }
  uint64_t BlockBase() const { return register_base_ + 0x400000; }
  // Replaces the resource list the card reports (tests of odd layouts).
  void SetResources(std::vector<kmdf::ResourceDescriptor> resources);

  // Clock.
  void SetClockMode(ClockMode mode);
  ClockMode GetClockMode();
  void StepFrames(unsigned frames);

  // Interrupts.
  void RaiseMessage(unsigned message);
  void SignalStatusChange(uint32_t bits);
  uint64_t MessagesRaised(unsigned message) const {
    return raised_[message % kMessageCount].load();
  }

  // Direct register access for tests (no side effects except where the card
  // would have them on a bus access).
  uint32_t Peek(uint32_t offset);
  void Poke(uint32_t offset, uint32_t value);
  uint8_t PeekBlock(uint32_t offset) const {
    return block_[offset % kBlockRegionLength].load(std::memory_order_relaxed);
  }

  std::vector<DmaFault> Faults();
  std::vector<DisplayedFrame> Displayed();
  uint32_t FrameCount();

  // Test control of transfers (card_transfer_control.cpp). While DMA is held,
  // started descriptors stay busy until CompleteHeldDma runs them; an output
  // reset drops the held descriptors of its channels.
  void HoldDma(bool hold);
  unsigned CompleteHeldDma();  // how many descriptors it ran
  // An ancillary packet that arrives with the next frame; one a frame, in
  // order. A frame with none queued leaves none pending.
  void QueueAncillaryPacket(uint32_t header, uint32_t data);
  // Audio words captured per frame from the next frame on.
  void SetAudioWordsPerFrame(uint32_t words);

 private:
  struct Pending;  // messages to raise once the state lock is released
  uint32_t ReadLocked(uint32_t offset, Pending& pending, bool effects);
  void WriteLocked(uint32_t offset, uint32_t value, Pending& pending);
  void TickLocked(Pending& pending);
  void StartDescriptors(bool input, uint32_t mask, Pending& pending);
  bool RunInput(unsigned s, std::string* reason);
  bool RunOutput(unsigned s, std::string* reason);
  // Transfer test control (card_transfer_control.cpp).
  bool HoldLocked(bool input, unsigned s);
  void AncillaryTickLocked();
  void DropHeldOutputLocked(unsigned channel);
  bool hold_dma_ = false;
  uint32_t held_input_ = 0, held_output_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> anc_queue_;  // header, data
  unsigned anc_next_index_ = 0;
  uint32_t audio_words_per_frame_ = kAudioWordsPerFrame;
  void Flush(Pending& pending);
  void ClockLoop();
  void StopClockThread();

  unsigned index_;
  uint64_t register_base_;
  std::vector<kmdf::ResourceDescriptor> resources_;
  bool custom_resources_ = false;

  std::unique_ptr<std::atomic<uint32_t>[]> regs_;
  std::unique_ptr<std::atomic<uint8_t>[]> block_;

  std::mutex mu_;  // card state below
  uint32_t frame_count_ = 0;
  uint32_t field_ = 0;
  uint32_t interrupt_status_ = 0;
  // Input channels: the slot being written and each slot's frame counter.
  struct Input {
    uint32_t write_slot = 0;
    std::array<uint32_t, kSlots> counter{};
    std::array<uint32_t, kSlots> audio_words{};
  };
  std::array<Input, kChannels> inputs_{};
  // Output channels: the slot being shown, slots queued, what each slot holds.
  struct OutputSlot {
    uint32_t video_bytes = 0;
    uint64_t video_digest = 0;
    uint32_t video_stamp = 0;
  };
  struct Output {
    uint32_t pointer = 0;
    uint32_t busy = 0;
    std::array<OutputSlot, kSlots> slots{};
  };
  std::array<Output, kChannels> outputs_{};
  // DMA rings.
  uint32_t input_done_ = 0, input_busy_ = 0, output_done_ = 0, output_busy_ = 0;
  std::vector<DmaFault> faults_;
  std::vector<DisplayedFrame> displayed_;
  kmdf::DmaSpace* dma_ = nullptr;

  std::mutex sink_mu_;  // held while raising, so that disconnecting waits
  kmdf::InterruptSink* sink_ = nullptr;
  std::array<std::atomic<uint64_t>, kMessageCount> raised_{};

  std::mutex clock_mu_;
  std::condition_variable clock_cv_;
  ClockMode mode_ = ClockMode::Stepped;
  bool clock_stop_ = false;
  std::thread clock_thread_;
};

}  // namespace videosim
