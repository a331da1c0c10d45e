// The video card's register map: byte offsets in its 1 MB register region.
// Every register is 32 bits; c is a channel 0-3, s a slot 0-15. The library
// that drives the card and the simulated card both read this one definition.
#pragma once

#include <cstdint>

namespace kestrel {

constexpr std::uint32_t REG_INTERRUPT_STATUS =
    0x008;  // read clears; bit 0 mode, 4 reference, 8 genlock
constexpr std::uint32_t REG_VIDEO_STATUS =
    0x00C;  // bits 0-3 format, bit 4 locked, bits 8-11 reference
constexpr std::uint32_t REG_VIDEO_ENABLE = 0x01C;
constexpr std::uint32_t REG_AUDIO_ENABLE = 0x020;
constexpr std::uint32_t REG_OUTPUT_VANC_ENABLE = 0x024;
constexpr std::uint32_t REG_CURRENT_FIELD = 0x028;
constexpr std::uint32_t kOutputDmaDescStride = 20;  // 5 words per slot
constexpr std::uint32_t REG_OUTPUT_DMA_DESC(std::uint32_t s) {
  return 0x400 + s * kOutputDmaDescStride;
}
constexpr std::uint32_t REG_OUTPUT_DMA_START = 0x600;
constexpr std::uint32_t REG_OUTPUT_DMA_STATUS = 0x604;  // bits 0-15 done, 16-31 busy
constexpr std::uint32_t REG_OUTPUT_DMA_INT_MASK = 0x60C;
constexpr std::uint32_t kInputDmaDescStride = 28;  // 7 words per slot
constexpr std::uint32_t REG_INPUT_DMA_DESC(std::uint32_t s) {
  return 0x800 + s * kInputDmaDescStride;
}
constexpr std::uint32_t REG_INPUT_DMA_START = 0xA00;
constexpr std::uint32_t REG_INPUT_DMA_STATUS = 0xA04;
constexpr std::uint32_t REG_INPUT_DMA_INT_MASK = 0xA0C;
constexpr std::uint32_t REG_ANC_PACKET_HEADER(std::uint32_t n) {
  return 0xC00 + n * 128;
}
constexpr std::uint32_t REG_ANC_PACKET_DATA(std::uint32_t n) {
  return 0xC04 + n * 128;
}
constexpr std::uint32_t REG_ANC_STATUS = 0xC24;  // bits 0-1 pending packet, bits 4-5 nonzero: none
constexpr std::uint32_t REG_INPUT_AUDIO_SLOT(std::uint32_t c) {
  return 0xE00 + c * 256;
}
constexpr std::uint32_t REG_INPUT_AUDIO_COUNTER(std::uint32_t c, std::uint32_t s) {
  return 0xE40 + c * 256 + s * 4;
}
constexpr std::uint32_t REG_INPUT_AUDIO_WORDS(std::uint32_t c, std::uint32_t s) {
  return 0xE80 + c * 256 + s * 4;
}
constexpr std::uint32_t REG_OUTPUT_AUDIO_LENGTH(std::uint32_t c, std::uint32_t s) {
  return 0x1200 + (c * 16 + s) * 4;
}
constexpr std::uint32_t REG_INPUT_FRAME_COUNTER(std::uint32_t c, std::uint32_t s) {
  return 0x1300 + c * 128 + s * 4;
}
constexpr std::uint32_t REG_INPUT_CHANNEL_STATUS(std::uint32_t c) {
  return 0x1500 + c * 64;
}  // bits 0-3 VANC, 16-19 video slot
constexpr std::uint32_t REG_INPUT_COLOR_SPACE(std::uint32_t c) {
  return 0x151C + c * 64;
}
constexpr std::uint32_t REG_FRAME_COUNT = 0x1814;
constexpr std::uint32_t REG_OUTPUT_BUSY_MASK(std::uint32_t c) {
  return 0x1818 + c * 4;
}
constexpr std::uint32_t REG_OUTPUT_SLOT_POINTER = 0x1848;  // byte c: slot of output channel c
constexpr std::uint32_t REG_OUTPUT_RESET = 0x184C;
constexpr std::uint32_t REG_OUTPUT_COLOR_SPACE = 0x1850;
constexpr std::uint32_t REG_OUTPUT_VIDEO_COUNT(std::uint32_t c, std::uint32_t s) {
  return 0x1C00 + (c * 16 + s) * 4;
}
constexpr std::uint32_t REG_OUTPUT_AUDIO_COUNT(std::uint32_t c, std::uint32_t s) {
  return 0x1D00 + (c * 16 + s) * 4;
}
constexpr std::uint32_t REG_OUTPUT_VANC_COUNT(std::uint32_t c, std::uint32_t s) {
  return 0x1E00 + (c * 16 + s) * 4;
}

// Bits of REG_INTERRUPT_STATUS.
constexpr std::uint32_t kStatusVideoModeChange = 1u << 0;
constexpr std::uint32_t kStatusReferenceSourceChange = 1u << 4;
constexpr std::uint32_t kStatusGenlockStateChange = 1u << 8;

}  // namespace kestrel
