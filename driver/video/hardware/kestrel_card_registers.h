// The video card's register map: byte offsets in its 1 MB register region.
// Every register is 32 bits; c is a channel 0-3, s a slot 0-15. The library
// that drives the card and the simulated card both read this one definition.
#pragma once

#include <cstdint>

namespace kestrel {

namespace reg {
constexpr std::uint32_t kInterruptStatus =
    0x008;                                     // read clears; bit 0 mode, 4 reference, 8 genlock
constexpr std::uint32_t kVideoStatus = 0x00C;  // bits 0-3 format, bit 4 locked, bits 8-11 reference
constexpr std::uint32_t kVideoEnable = 0x01C;
constexpr std::uint32_t kAudioEnable = 0x020;
constexpr std::uint32_t kOutputVancEnable = 0x024;
constexpr std::uint32_t kCurrentField = 0x028;
constexpr std::uint32_t kOutputDmaDesc = 0x400;  // 5 words per slot
constexpr std::uint32_t kOutputDmaDescStride = 20;
constexpr std::uint32_t OutputDmaDesc(std::uint32_t s) {
  return kOutputDmaDesc + s * kOutputDmaDescStride;
}
constexpr std::uint32_t kOutputDmaStart = 0x600;
constexpr std::uint32_t kOutputDmaStatus = 0x604;  // bits 0-15 done, 16-31 busy
constexpr std::uint32_t kOutputDmaIntMask = 0x60C;
constexpr std::uint32_t kInputDmaDesc = 0x800;  // 7 words per slot
constexpr std::uint32_t kInputDmaDescStride = 28;
constexpr std::uint32_t InputDmaDesc(std::uint32_t s) {
  return kInputDmaDesc + s * kInputDmaDescStride;
}
constexpr std::uint32_t kInputDmaStart = 0xA00;
constexpr std::uint32_t kInputDmaStatus = 0xA04;
constexpr std::uint32_t kInputDmaIntMask = 0xA0C;
constexpr std::uint32_t AncPacketHeader(std::uint32_t n) {
  return 0xC00 + n * 128;
}
constexpr std::uint32_t AncPacketData(std::uint32_t n) {
  return 0xC04 + n * 128;
}
constexpr std::uint32_t kAncStatus = 0xC24;  // bits 0-1 pending packet, bits 4-5 nonzero: none
constexpr std::uint32_t InputAudioSlot(std::uint32_t c) {
  return 0xE00 + c * 256;
}
constexpr std::uint32_t InputAudioCounter(std::uint32_t c, std::uint32_t s) {
  return 0xE40 + c * 256 + s * 4;
}
constexpr std::uint32_t InputAudioWords(std::uint32_t c, std::uint32_t s) {
  return 0xE80 + c * 256 + s * 4;
}
constexpr std::uint32_t OutputAudioLength(std::uint32_t c, std::uint32_t s) {
  return 0x1200 + (c * 16 + s) * 4;
}
constexpr std::uint32_t InputFrameCounter(std::uint32_t c, std::uint32_t s) {
  return 0x1300 + c * 128 + s * 4;
}
constexpr std::uint32_t InputChannelStatus(std::uint32_t c) {
  return 0x1500 + c * 64;
}  // bits 0-3 VANC, 16-19 video slot
constexpr std::uint32_t InputColorSpace(std::uint32_t c) {
  return 0x151C + c * 64;
}
constexpr std::uint32_t kFrameCount = 0x1814;
constexpr std::uint32_t OutputBusyMask(std::uint32_t c) {
  return 0x1818 + c * 4;
}
constexpr std::uint32_t kOutputSlotPointer = 0x1848;  // byte c: slot of output channel c
constexpr std::uint32_t kOutputReset = 0x184C;
constexpr std::uint32_t kOutputColorSpace = 0x1850;
constexpr std::uint32_t OutputVideoCount(std::uint32_t c, std::uint32_t s) {
  return 0x1C00 + (c * 16 + s) * 4;
}
constexpr std::uint32_t OutputAudioCount(std::uint32_t c, std::uint32_t s) {
  return 0x1D00 + (c * 16 + s) * 4;
}
constexpr std::uint32_t OutputVancCount(std::uint32_t c, std::uint32_t s) {
  return 0x1E00 + (c * 16 + s) * 4;
}
}  // namespace reg

// Bits of reg::kInterruptStatus.
constexpr std::uint32_t kStatusVideoModeChange = 1u << 0;
constexpr std::uint32_t kStatusReferenceSourceChange = 1u << 4;
constexpr std::uint32_t kStatusGenlockStateChange = 1u << 8;

}  // namespace kestrel
