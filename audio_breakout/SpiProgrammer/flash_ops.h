// The flash command layer: one function per flash command over the bridge's
// SPI master, and the bridge and expander set-up the tool needs around them.
// The functions send commands and report how the transfer went; deciding
// what to send when, and what to print, is the tool's.
#pragma once

#include <cstdint>

#include "ftdi_bridge.h"
#include "spi_flash.h"

namespace axm40 {

// A slow 64 KiB sector erase takes up to this long.
inline constexpr std::uint64_t kReadyBudgetMs = 4000;

// What read-ID returns, in its order.
struct FlashId {
  std::uint8_t manufacturer = 0;
  std::uint8_t memory_type = 0;
  std::uint8_t capacity = 0;
};

// Statuses on which an SPI transfer is worth resetting and retrying.
bool is_transient(ftdi::Status st);

// SPI master set-up: single line, clock divider code 2, mode 0, both chip selects.
bool init_spi_master(ftdi::Bridge& b, ftdi::Handle h);

// Read-status, once. A transfer that moves fewer bytes reads as kIoError.
ftdi::Status flash_read_status(ftdi::Bridge& b, ftdi::Handle h, std::uint8_t* status);

// Polls read-status until the write-in-progress bit clears or the budget
// runs out; transient statuses are retried.
bool wait_flash_ready(ftdi::Bridge& b, ftdi::Handle h);

// Write-enable, retried on transient statuses.
bool flash_write_enable(ftdi::Bridge& b, ftdi::Handle h);

// Read-ID.
bool flash_read_id(ftdi::Bridge& b, ftdi::Handle h, FlashId* id);

// Sector erase of the sector holding `address`; write-enable must precede it.
bool flash_sector_erase(ftdi::Bridge& b, ftdi::Handle h, std::uint32_t address);

// Page program of `size` bytes (at most one page, not crossing its end) at
// `address`; write-enable must precede it.
bool flash_page_program(ftdi::Bridge& b, ftdi::Handle h, std::uint32_t address,
                        const std::uint8_t* data, std::uint16_t size);

// Fast read of `size` bytes at `address`, retried on transient statuses.
bool flash_fast_read(ftdi::Bridge& b, ftdi::Handle h, std::uint32_t address, std::uint8_t* data,
                     std::uint16_t size);

// A two-byte expander register write; status and bytes transferred come back.
ftdi::Status expander_write(ftdi::Bridge& b, ftdi::Handle h, std::uint8_t reg, std::uint8_t value,
                            std::uint16_t* transferred);

}  // namespace axm40
