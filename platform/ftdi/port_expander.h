// The SPI port expander that switches the audio breakout unit into
// programming mode: its register numbers and the command byte that opens a
// transaction. One definition for the programmer and the simulated expander.
#pragma once

#include <cstdint>

namespace port_expander {

// Registers.
inline constexpr std::uint8_t kIoDir = 0x0A;    // line directions, 1 = output
inline constexpr std::uint8_t kIoState = 0x0B;  // line levels

// The first byte of a transaction: bit 7 set reads, clear writes; bits 3-6
// hold the register.
inline constexpr std::uint8_t kReadBit = 0x80;
constexpr std::uint8_t WriteCommand(std::uint8_t reg) {
  return static_cast<std::uint8_t>(reg << 3);
}
constexpr std::uint8_t ReadCommand(std::uint8_t reg) {
  return static_cast<std::uint8_t>(kReadBit | (reg << 3));
}
constexpr std::uint8_t RegisterOf(std::uint8_t command) {
  return (command >> 3) & 0x0F;
}
constexpr bool IsRead(std::uint8_t command) {
  return (command & kReadBit) != 0;
}

static_assert(WriteCommand(kIoDir) == 0x50 && WriteCommand(kIoState) == 0x58);

}  // namespace port_expander
