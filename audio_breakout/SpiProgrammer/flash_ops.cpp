#include "flash_ops.h"

#include <cstdio>

namespace axm40 {
namespace {
constexpr int kWriteEnableTries = 100;
}

bool is_transient(ftdi::Status st) { return st == ftdi::kWriteFailed || st == ftdi::kReadFailed; }

bool init_spi_master(ftdi::Bridge& b, ftdi::Handle h) {
  ftdi::Status st = b.spi_master_init(h, ftdi::SpiMode::kSingle, 2, 0, 0, 0x03);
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

bool wait_flash_ready(ftdi::Bridge& b, ftdi::Handle h) {
  // Bounded by time rather than by a count of polls, so that a slow sector
  // erase does not read as a dead flash however long each poll takes.
  const std::uint64_t start = b.now_ms();
  for (;;) {
    const std::uint8_t out[2] = {0x05, 0xFF};
    std::uint8_t in[2] = {};
    std::uint16_t n = 0;
    const ftdi::Status st = b.spi_single_read_write(h, in, out, 2, &n, true);
    if (st == ftdi::kOk) {
      if (n != 2) return false;
      if ((in[1] & 0x01) == 0) return true;
    } else if (is_transient(st)) {
      b.spi_reset_transaction(h, 0);
    } else {
      return false;
    }
    if (b.now_ms() - start >= kReadyBudgetMs) return false;
    b.sleep_ms(1);
  }
}

bool flash_write_enable(ftdi::Bridge& b, ftdi::Handle h) {
  for (int i = 0; i < kWriteEnableTries; ++i) {
    const std::uint8_t cmd = 0x06;
    std::uint16_t n = 0;
    const ftdi::Status st = b.spi_single_write(h, &cmd, 1, &n, true);
    if (st == ftdi::kOk) return n == 1;
    if (!is_transient(st)) return false;
    b.spi_reset_transaction(h, 0);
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
