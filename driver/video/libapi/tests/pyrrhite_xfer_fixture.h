// One acquired card with a stepped clock, its simulator object, and helpers
// that compute what the card should have sent, independently of the
// simulator's code.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "frame_transfer.h"
#include "pyrrhite_fixture.h"
#include "pyrrhite_frames.h"
#include "reference_digest.h"
#include "transfer_control.h"
#include "wait_until.h"

class pyrrhite_xfer_Card : public pyrrhite_Device {
 protected:
  void SetUp() override {
    Start(1);
    testing::internal::CaptureStdout();
    h_ = KESTREL_DeviceAcquire(0);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(h_, nullptr);
  }

  void TearDown() override {
    if (started_) {
      videosim::HoldDma(0, false);
      videosim::CompleteHeldDma(0);
    }
    if (h_) {
      KESTREL_DeviceRelease(h_);
      // Transfers, waits and failures leave no handle or record behind.
      ExpectNothingLeft();
    }
    pyrrhite::SetDescriptorWaitTimeout(10000);
    pyrrhite::SetDescriptorWaitClock(nullptr);
    pyrrhite::SetSemaphoreWaitTimeout(10000);
    pyrrhite_Device::TearDown();
  }

  // Steps frames and waits until the library's dispatch thread has had them.
  void Step(unsigned frames) {
    videosim::StepFrames(0, frames);
    ASSERT_TRUE(videosim::WaitInterruptsHandled(0));
  }

  static KESTREL_TransferRequest Request(uint8_t channel, uint32_t mask,
                                         uint32_t video = KESTREL_VIDEO_BYTES,
                                         uint32_t vanc = KESTREL_VANC_BYTES,
                                         uint32_t audio = KESTREL_AUDIO_BYTES,
                                         uint32_t slot_count = 0) {
    KESTREL_TransferRequest r{};
    r.channel = channel;
    r.buffer_type_mask = mask;
    r.video_length = video;
    r.vanc_length = vanc;
    r.audio_length = audio;
    r.slot_count = slot_count;
    return r;
  }

  // The slot bookkeeping of the acquired card.
  pyrrhite::SlotBook& Book() { return pyrrhite::Book(pyrrhite::DeviceGetState(h_)); }

  uint8_t* Area(bool input, unsigned channel, uint32_t type, int* size = nullptr) {
    int n = 0;
    void* p = input ? KESTREL_InputFrameBufferAlloc(h_, channel, type, &n)
                    : KESTREL_OutputFrameBufferAlloc(h_, channel, type, &n);
    if (size) *size = n;
    return static_cast<uint8_t*>(p);
  }

  // The card's capture pattern: frame number, then channel and area, then
  // a mix of the offset and a key of frame, channel and area.
  static uint8_t Expected(uint32_t channel, uint32_t type, uint32_t frame, uint32_t i) {
    if (i < 4) return static_cast<uint8_t>(frame >> (8 * i));
    if (i < 8) return static_cast<uint8_t>(((channel << 8) | type) >> (8 * (i - 4)));
    const uint32_t key = (frame * 13u) ^ (channel * 31u) ^ (type * 57u);
    return static_cast<uint8_t>((i * 7u) ^ ((i >> 8) + key));
  }

  // Index of the first byte that differs from the pattern, or -1.
  static long FirstMismatch(const uint8_t* p, uint32_t length, uint32_t channel, uint32_t type,
                            uint32_t frame) {
    for (uint32_t i = 0; i < length; ++i)
      if (p[i] != Expected(channel, type, frame, i)) return static_cast<long>(i);
    return -1;
  }

  // The fingerprint the card's displayed-frames log carries.
  static uint64_t CardDigest(const uint8_t* p, size_t n) {
    return testing_support::ReferenceCardDigest(p, n);
  }

  static bool WaitFor(const std::function<bool()>& condition, int ms = 180000) {
    return testing_support::WaitUntil(condition, std::chrono::milliseconds(ms));
  }

  // The simulated card's side.
  struct SimCard {
    void HoldDma(bool hold) { videosim::HoldDma(0, hold); }
    unsigned CompleteHeldDma() { return videosim::CompleteHeldDma(0); }
    void QueueAncillaryPacket(uint32_t header, uint32_t data) {
      videosim::QueueAncillaryPacket(0, header, data);
    }
    void SetAudioWordsPerFrame(uint32_t words) { videosim::SetAudioWordsPerFrame(0, words); }
    uint32_t Peek(uint32_t offset) { return videosim::PeekRegister(0, offset); }
    void Poke(uint32_t offset, uint32_t value) { videosim::PokeRegister(0, offset, value); }
    uint32_t FrameCount() { return videosim::FrameCount(0); }
    std::size_t FaultCount() { return videosim::DmaFaultCount(0); }
    std::vector<videosim::ShownFrame> Displayed() { return videosim::DisplayedFrames(0); }
  };
  SimCard sim_;
  SimCard* const card_ = &sim_;
  KESTREL_HANDLE h_ = nullptr;
};
