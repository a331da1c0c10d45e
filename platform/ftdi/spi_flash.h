// The AXM-40's serial NOR flash, reached through the bridge's first SPI
// master: its command opcodes, status-register bits, geometry and
// identification. One definition for the programmer that drives the flash
// and for the simulated flash that stands in for it.
#pragma once

#include <cstdint>

namespace spi_flash {

// Command opcodes. Each command is one transaction (chip select held from
// the opcode to the last byte); erase and program run when it is released.
inline constexpr std::uint8_t kWriteEnable = 0x06;   // sets the write-enable latch
inline constexpr std::uint8_t kWriteDisable = 0x04;  // clears it
inline constexpr std::uint8_t kReadStatus = 0x05;    // status register follows
inline constexpr std::uint8_t kReadId = 0x9E;        // identification follows
inline constexpr std::uint8_t kReadJedecId = 0x9F;   // the same, under the JEDEC opcode
inline constexpr std::uint8_t kSectorErase = 0xD8;   // 64 KiB sector, address follows
inline constexpr std::uint8_t kPageProgram = 0x02;   // address, then up to one page of data
inline constexpr std::uint8_t kRead = 0x03;          // address, then data
inline constexpr std::uint8_t kFastRead = 0x0B;      // address, one dummy byte, then data

// Bytes of a command's header: the opcode and a 24-bit big-endian address.
inline constexpr std::uint16_t kAddressBytes = 3;
inline constexpr std::uint16_t kCommandBytes = 1 + kAddressBytes;
inline constexpr std::uint16_t kFastReadDummyBytes = 1;
// What the master shifts out while it only listens.
inline constexpr std::uint8_t kDummyByte = 0xFF;

// Status register bits.
inline constexpr std::uint8_t kStatusWip = 0x01;  // write (erase or program) in progress
inline constexpr std::uint8_t kStatusWel = 0x02;  // write-enable latch set

// Geometry. Erased bytes read 0xFF; programming only clears bits.
inline constexpr std::uint32_t kSize = 16u << 20;
inline constexpr std::uint32_t kSectorSize = 64u << 10;
inline constexpr std::uint32_t kPageSize = 256;
inline constexpr std::uint8_t kErasedByte = 0xFF;

// The identification of the part fitted: manufacturer, memory type and
// capacity (2^24 bytes), in the order read-ID returns them.
inline constexpr std::uint8_t kManufacturerId = 0x20;
inline constexpr std::uint8_t kMemoryType = 0xBB;
inline constexpr std::uint8_t kCapacityId = 0x18;

}  // namespace spi_flash
