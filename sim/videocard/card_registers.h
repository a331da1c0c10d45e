// The simulated card's register map (byte offsets in the 1 MB register
// region), its interrupt messages and its frame-buffer geometry.  Channels c
// are 0 to 3, slots s 0 to 15.
#pragma once

#include <cstdint>

namespace videosim {

namespace reg {
constexpr uint32_t kInterruptStatus = 0x008;  // read clears; bit 0 mode, 4 reference, 8 genlock
constexpr uint32_t kVideoStatus = 0x00C;      // bits 0-3 format, bit 4 locked, bits 8-11 reference
constexpr uint32_t kVideoEnable = 0x01C;
constexpr uint32_t kAudioEnable = 0x020;
constexpr uint32_t kOutputVancEnable = 0x024;
constexpr uint32_t kCurrentField = 0x028;
constexpr uint32_t kOutputDmaDesc = 0x400; // + s * 20, 5 words
constexpr uint32_t kOutputDmaDescStride = 20;
constexpr uint32_t kOutputDmaStart = 0x600;
constexpr uint32_t kOutputDmaStatus = 0x604; // bits 0-15 done, 16-31 busy
constexpr uint32_t kOutputDmaIntMask = 0x60C;
constexpr uint32_t kInputDmaDesc = 0x800; // + s * 28, 7 words
constexpr uint32_t kInputDmaDescStride = 28;
constexpr uint32_t kInputDmaStart = 0xA00;
constexpr uint32_t kInputDmaStatus = 0xA04;
constexpr uint32_t kInputDmaIntMask = 0xA0C;
constexpr uint32_t AncPacketHeader(uint32_t n) { return 0xC00 + n * 128; }
constexpr uint32_t AncPacketData(uint32_t n) { return 0xC04 + n * 128; }
constexpr uint32_t kAncStatus = 0xC24; // bits 0-1 pending packet, bits 4-5 nonzero: none
constexpr uint32_t InputAudioSlot(uint32_t c) { return 0xE00 + c * 256; }
constexpr uint32_t InputAudioCounter(uint32_t c, uint32_t s) { return 0xE40 + c * 256 + s * 4; }
constexpr uint32_t InputAudioWords(uint32_t c, uint32_t s) { return 0xE80 + c * 256 + s * 4; }
constexpr uint32_t OutputAudioLength(uint32_t c, uint32_t s) { return 0x1200 + (c * 16 + s) * 4; }
constexpr uint32_t InputFrameCounter(uint32_t c, uint32_t s) { return 0x1300 + c * 128 + s * 4; }
constexpr uint32_t InputChannelStatus(uint32_t c) { return 0x1500 + c * 64; } // bits 0-3 VANC, 16-19 video slot
constexpr uint32_t InputColorSpace(uint32_t c) { return 0x151C + c * 64; }
constexpr uint32_t kFrameCount = 0x1814;
constexpr uint32_t OutputBusyMask(uint32_t c) { return 0x1818 + c * 4; }
constexpr uint32_t kOutputSlotPointer = 0x1848; // byte c: slot of output channel c
constexpr uint32_t kOutputReset = 0x184C;
constexpr uint32_t kOutputColorSpace = 0x1850;
constexpr uint32_t OutputVideoCount(uint32_t c, uint32_t s) { return 0x1C00 + (c * 16 + s) * 4; }
constexpr uint32_t OutputAudioCount(uint32_t c, uint32_t s) { return 0x1D00 + (c * 16 + s) * 4; }
constexpr uint32_t OutputVancCount(uint32_t c, uint32_t s) { return 0x1E00 + (c * 16 + s) * 4; }
}  // namespace reg

// Interrupt messages.
enum Message : unsigned {
  kMsgInputDmaDone = 0,
  kMsgOutputDmaDone = 1,
  kMsgVertical = 2,
  kMsgStatusChange = 3,
  kMsgFrame = 4,
  kMsgReserved = 5,
  kMsgField = 6,
  kMessageCount = 7,
};

constexpr unsigned kChannels = 4;
constexpr unsigned kSlots = 16;
constexpr unsigned kDescriptors = 16;
constexpr uint32_t kRegisterRegionLength = 0x100000;
constexpr uint32_t kBlockRegionLength = 0x200000;

// Area types carried in a descriptor's control word (bits 28-31).
constexpr uint32_t kAreaVideo = 8;
constexpr uint32_t kAreaVanc = 9;
constexpr uint32_t kAreaAudio = 10;
// Largest transfer of each area.
constexpr uint32_t kVideoAreaBytes = 8294400;
constexpr uint32_t kAudioAreaBytes = 345600;
constexpr uint32_t kVancAreaBytes = 1260000;
constexpr uint32_t AreaBytes(uint32_t type) {
  return type == kAreaVideo ? kVideoAreaBytes : type == kAreaVanc ? kVancAreaBytes : type == kAreaAudio ? kAudioAreaBytes : 0;
}

// Video format codes (bits 0-3 of the video status) and their frame rates.
struct VideoFormat {
  const char* name;
  unsigned frames_num;  // frame rate = num / den
  unsigned frames_den;
};
constexpr VideoFormat kFormats[16] = {
    {"1080i50", 25, 1},         {"1080i59.94", 30000, 1001}, {"1080p25", 25, 1},
    {"1080p29.97", 30000, 1001}, {"1080p50", 50, 1},          {"1080p59.94", 60000, 1001},
    {"720p50", 50, 1},           {"720p59.94", 60000, 1001},  {"1080p24", 24, 1},
    {"1080p23.98", 24000, 1001}, {"2160p25", 25, 1},          {"2160p50", 50, 1},
    {"2160p59.94", 60000, 1001}, {"unknown", 25, 1},          {"unknown", 25, 1},
    {"unknown", 25, 1}};

// Captured audio per frame, in 4-byte words (1920 samples of 8 channels).
constexpr uint32_t kAudioWordsPerFrame = 15360;

// The key of an input frame's pattern: 256 distinct bodies per channel and
// area, consecutive frames always different.
constexpr uint32_t PatternKey(uint32_t channel, uint32_t type, uint32_t frame) {
  return ((frame * 13u) ^ (channel * 31u) ^ (type * 57u)) & 0xFF;
}

// The byte the card writes at `offset` of an input area of channel c for
// frame `frame`: the first 4 bytes are the frame number (little-endian), the
// next 4 the channel and area type, the rest a pattern of the offset and the
// frame's key.
constexpr uint8_t PatternByte(uint32_t channel, uint32_t type, uint32_t frame, uint32_t offset) {
  if (offset < 4) return static_cast<uint8_t>(frame >> (8 * offset));
  if (offset < 8) return static_cast<uint8_t>(((channel << 8) | type) >> (8 * (offset - 4)));
  return static_cast<uint8_t>((offset * 7u) ^ ((offset >> 8) + PatternKey(channel, type, frame)));
}

}  // namespace videosim
