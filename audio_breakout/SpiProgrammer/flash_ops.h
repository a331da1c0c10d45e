// Flash and expander transactions over the bridge's SPI masters.
#pragma once

#include <cstdint>

#include "ftdi_bridge.h"

namespace axm40 {

inline constexpr std::uint32_t kFlashSize = 16u << 20;
inline constexpr std::uint32_t kSectorSize = 0x10000;
inline constexpr std::uint32_t kPageSize = 256;

// A slow 64 KiB sector erase takes up to this long.
inline constexpr std::uint64_t kReadyBudgetMs = 4000;

bool is_transient(ftdi::Status st);

// SPI master set-up: single line, clock divider code 2, mode 0, both chip selects.
bool init_spi_master(ftdi::Bridge& b, ftdi::Handle h);

// Polls the status register until the busy bit clears or the budget runs out.
bool wait_flash_ready(ftdi::Bridge& b, ftdi::Handle h);

// Write enable, retried on transient statuses.
bool flash_write_enable(ftdi::Bridge& b, ftdi::Handle h);

// A two-byte expander register write; status and bytes transferred come back.
ftdi::Status expander_write(ftdi::Bridge& b, ftdi::Handle h, std::uint8_t reg, std::uint8_t value,
                            std::uint16_t* transferred);

}  // namespace axm40
