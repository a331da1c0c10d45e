// The simulated card's interrupt messages and frame-buffer geometry; its
// register map is the card's own. Channels c are 0 to 3, slots s 0 to 15.
#pragma once

#include <cstdint>

#include "kestrel_card_registers.h"

namespace videosim {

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
  return type == kAreaVideo   ? kVideoAreaBytes
         : type == kAreaVanc  ? kVancAreaBytes
         : type == kAreaAudio ? kAudioAreaBytes
                              : 0;
}

// Video format codes (bits 0-3 of the video status) and their frame rates.
struct VideoFormat {
  const char* name;
  unsigned frames_num;  // frame rate = num / den
  unsigned frames_den;
};
constexpr VideoFormat kFormats[16] = {
    {"1080i50", 25, 1},          {"1080i59.94", 30000, 1001}, {"1080p25", 25, 1},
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
