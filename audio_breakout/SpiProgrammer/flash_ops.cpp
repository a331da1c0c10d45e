#include "flash_ops.h"

#include <cstdio>
#include <cstring>

namespace axm40 {
namespace {

using namespace spi_flash;

constexpr int kWriteEnableTries = 100;
constexpr int kFastReadTries = 100;

// SPI master settings: the system clock divided by 2^2, clock idle low and
// data sampled on its first edge, both chip-select lines.
constexpr int kClockDivCode = 2;
constexpr int kClockPolarity = 0;
constexpr int kClockPhase = 0;
constexpr std::uint8_t kChipSelects = 0x03;
// The bridge's one SPI master per interface.
constexpr std::uint8_t kSpiIndex = 0;

// Opcode and address, as every addressed command starts.
void put_header(std::uint8_t* p, std::uint8_t opcode, std::uint32_t address) {
  p[0] = opcode;
  p[1] = static_cast<std::uint8_t>(address >> 16);
  p[2] = static_cast<std::uint8_t>(address >> 8);
  p[3] = static_cast<std::uint8_t>(address);
}

// One whole command in one transaction: true when every byte went out.
bool send(ftdi::Bridge& b, ftdi::Handle h, const std::uint8_t* bytes, std::uint16_t size) {
  std::uint16_t sent = 0;
  return b.spi_single_write(h, bytes, size, &sent, true) == ftdi::kOk && sent == size;
}

// Ends a transaction that failed on the way, before trying it again.
void reset_transfer(ftdi::Bridge& b, ftdi::Handle h) {
  b.spi_reset_transaction(h, kSpiIndex);
}

}  // namespace

bool is_transient(ftdi::Status st) {
  return st == ftdi::kWriteFailed || st == ftdi::kReadFailed;
}

bool init_spi_master(ftdi::Bridge& b, ftdi::Handle h) {
  ftdi::Status st = b.spi_master_init(h, ftdi::SpiMode::kSingle, kClockDivCode, kClockPolarity,
                                      kClockPhase, kChipSelects);
  if (st != ftdi::kOk) {
    std::printf("Init FT4222 as SPI master device failed. Error:%d!\n", static_cast<int>(st));
    return false;
  }
  st = b.spi_set_driving_strength(h, 0, 0, 0);
  if (st != ftdi::kOk) {
    std::printf("Set spi driving strength failed. Error:%d!\n", static_cast<int>(st));
    return false;
  }
  st = b.spi_master_set_lines(h, ftdi::SpiMode::kSingle);
  if (st != ftdi::kOk) {
    std::printf("Set spi single line failed. Error:%d!\n", static_cast<int>(st));
    return false;
  }
  return true;
}

ftdi::Status flash_read_status(ftdi::Bridge& b, ftdi::Handle h, std::uint8_t* status) {
  const std::uint8_t out[2] = {kReadStatus, kDummyByte};
  std::uint8_t in[2] = {};
  std::uint16_t n = 0;
  const ftdi::Status st = b.spi_single_read_write(h, in, out, sizeof out, &n, true);
  if (st != ftdi::kOk) return st;
  if (n != sizeof out) return ftdi::kIoError;
  *status = in[1];
  return ftdi::kOk;
}

bool wait_flash_ready(ftdi::Bridge& b, ftdi::Handle h) {
  // Bounded by time rather than by a count of polls, so that a slow sector
  // erase does not read as a dead flash however long each poll takes.
  const std::uint64_t start = b.now_ms();
  for (;;) {
    std::uint8_t status = 0;
    const ftdi::Status st = flash_read_status(b, h, &status);
    if (st == ftdi::kOk) {
      if ((status & kStatusWip) == 0) return true;
    } else if (is_transient(st)) {
      reset_transfer(b, h);
    } else {
      return false;
    }
    if (b.now_ms() - start >= kReadyBudgetMs) return false;
    b.sleep_ms(1);
  }
}

bool flash_write_enable(ftdi::Bridge& b, ftdi::Handle h) {
  for (int i = 0; i < kWriteEnableTries; ++i) {
    const std::uint8_t cmd = kWriteEnable;
    std::uint16_t n = 0;
    const ftdi::Status st = b.spi_single_write(h, &cmd, 1, &n, true);
    if (st == ftdi::kOk) return n == 1;
    if (!is_transient(st)) return false;
    reset_transfer(b, h);
  }
  return false;
}

bool flash_read_id(ftdi::Bridge& b, ftdi::Handle h, FlashId* id) {
  const std::uint8_t out[4] = {kReadId, kDummyByte, kDummyByte, kDummyByte};
  std::uint8_t in[4] = {};
  std::uint16_t n = 0;
  const ftdi::Status st = b.spi_single_read_write(h, in, out, sizeof out, &n, true);
  if (st != ftdi::kOk || n != sizeof out) return false;
  id->manufacturer = in[1];
  id->memory_type = in[2];
  id->capacity = in[3];
  return true;
}

bool flash_sector_erase(ftdi::Bridge& b, ftdi::Handle h, std::uint32_t address) {
  std::uint8_t cmd[kCommandBytes];
  put_header(cmd, kSectorErase, address);
  return send(b, h, cmd, sizeof cmd);
}

bool flash_page_program(ftdi::Bridge& b, ftdi::Handle h, std::uint32_t address,
                        const std::uint8_t* data, std::uint16_t size) {
  if (size > kPageSize) return false;
  std::uint8_t cmd[kCommandBytes + kPageSize];
  put_header(cmd, kPageProgram, address);
  std::memcpy(cmd + kCommandBytes, data, size);
  return send(b, h, cmd, static_cast<std::uint16_t>(kCommandBytes + size));
}

bool flash_fast_read(ftdi::Bridge& b, ftdi::Handle h, std::uint32_t address, std::uint8_t* data,
                     std::uint16_t size) {
  std::uint8_t cmd[kCommandBytes + kFastReadDummyBytes];
  put_header(cmd, kFastRead, address);
  cmd[kCommandBytes] = kDummyByte;
  for (int t = 0; t < kFastReadTries; ++t) {
    // The command goes out with chip select held; the data is read in the
    // same transaction.
    std::uint16_t moved = 0;
    ftdi::Status st = b.spi_single_write(h, cmd, sizeof cmd, &moved, false);
    if (is_transient(st)) {
      reset_transfer(b, h);
      b.sleep_ms(1);
      continue;
    }
    if (st != ftdi::kOk || moved != sizeof cmd) return false;
    st = b.spi_single_read(h, data, size, &moved, true);
    if (st == ftdi::kReadFailed) {
      reset_transfer(b, h);
      b.sleep_ms(1);
      continue;
    }
    return st == ftdi::kOk && moved == size;
  }
  return false;
}

ftdi::Status expander_write(ftdi::Bridge& b, ftdi::Handle h, std::uint8_t reg, std::uint8_t value,
                            std::uint16_t* transferred) {
  const std::uint8_t out[2] = {reg, value};
  *transferred = 0;
  return b.spi_single_write(h, out, 2, transferred, true);
}

}  // namespace axm40
