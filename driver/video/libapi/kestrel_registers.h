// The card's register map: byte offsets in the 1 MB register region. Every
// register is 32 bits; c is a channel 0-3, s a slot 0-15.
#pragma once

#include <cstdint>

namespace pyrrhite {

// Maps each register to its byte offset, as a plain constant where the card has one and as a
// constexpr function where it repeats per slot, packet or channel. The functions only compute an
// address and check no range, so the caller must keep c within 0-3 and s within 0-15 or the result
// falls into another register's block.
constexpr std::uint32_t REG_INTERRUPT_STATUS = 0x008;
constexpr std::uint32_t REG_VIDEO_STATUS = 0x00C;
constexpr std::uint32_t REG_VIDEO_ENABLE = 0x01C;
constexpr std::uint32_t REG_AUDIO_ENABLE = 0x020;
constexpr std::uint32_t REG_OUTPUT_VANC_ENABLE = 0x024;
constexpr std::uint32_t REG_CURRENT_FIELD = 0x028;
// A slot's descriptor takes 20 bytes, five registers: slot 15 starts at 0x52C and ends before
// 0x540.
constexpr std::uint32_t REG_OUTPUT_DMA_DESC(unsigned s) { return 0x400 + s * 20; }
constexpr std::uint32_t REG_OUTPUT_DMA_START = 0x600;
constexpr std::uint32_t REG_OUTPUT_DMA_STATUS = 0x604;
constexpr std::uint32_t REG_OUTPUT_DMA_INT_MASK = 0x60C;
// Capture descriptors are longer than playout ones, 28 bytes or seven registers, so the two
// strides must not be mixed up.
constexpr std::uint32_t REG_INPUT_DMA_DESC(unsigned s) { return 0x800 + s * 28; }
constexpr std::uint32_t REG_INPUT_DMA_START = 0xA00;
constexpr std::uint32_t REG_INPUT_DMA_STATUS = 0xA04;
constexpr std::uint32_t REG_INPUT_DMA_INT_MASK = 0xA0C;
// n must stay below 4, because 0xC00 + 4 * 128 is 0xE00, where the input audio registers begin.
constexpr std::uint32_t REG_ANC_PACKET_HEADER(unsigned n) { return 0xC00 + n * 128; }
constexpr std::uint32_t REG_ANC_PACKET_DATA(unsigned n) { return 0xC04 + n * 128; }
constexpr std::uint32_t REG_ANC_STATUS = 0xC24;
constexpr std::uint32_t REG_INPUT_AUDIO_SLOT(unsigned c) { return 0xE00 + c * 256; }
// Each channel has a 256-byte block with its counters from +0x40 and its words from +0x80; channel
// 3, slot 15 gives 0x117C here.
constexpr std::uint32_t REG_INPUT_AUDIO_COUNTER(unsigned c, unsigned s) { return 0xE40 + c * 256 + s * 4; }
constexpr std::uint32_t REG_INPUT_AUDIO_WORDS(unsigned c, unsigned s) { return 0xE80 + c * 256 + s * 4; }
constexpr std::uint32_t REG_OUTPUT_AUDIO_LENGTH(unsigned c, unsigned s) { return 0x1200 + (c * 16 + s) * 4; }
// The stride is 128 bytes although 16 counters fill only 64, unlike the packed (c * 16 + s) * 4
// tables.
constexpr std::uint32_t REG_INPUT_FRAME_COUNTER(unsigned c, unsigned s) { return 0x1300 + c * 128 + s * 4; }
constexpr std::uint32_t REG_INPUT_CHANNEL_STATUS(unsigned c) { return 0x1500 + c * 64; }
constexpr std::uint32_t REG_INPUT_COLOR_SPACE(unsigned c) { return 0x151C + c * 64; }
constexpr std::uint32_t REG_FRAME_COUNT = 0x1814;
constexpr std::uint32_t REG_OUTPUT_BUSY_MASK(unsigned c) { return 0x1818 + c * 4; }
constexpr std::uint32_t REG_OUTPUT_SLOT_POINTER = 0x1848;
constexpr std::uint32_t REG_OUTPUT_RESET = 0x184C;
constexpr std::uint32_t REG_OUTPUT_COLOR_SPACE = 0x1850;
constexpr std::uint32_t REG_OUTPUT_VIDEO_COUNT(unsigned c, unsigned s) { return 0x1C00 + (c * 16 + s) * 4; }
constexpr std::uint32_t REG_OUTPUT_AUDIO_COUNT(unsigned c, unsigned s) { return 0x1D00 + (c * 16 + s) * 4; }
constexpr std::uint32_t REG_OUTPUT_VANC_COUNT(unsigned c, unsigned s) { return 0x1E00 + (c * 16 + s) * 4; }

// REG_INTERRUPT_STATUS bits.
constexpr std::uint32_t kStatusVideoModeChange = 1u << 0;
constexpr std::uint32_t kStatusReferenceSourceChange = 1u << 4;
constexpr std::uint32_t kStatusGenlockStateChange = 1u << 8;

}  // namespace pyrrhite
