// A 16 MiB SPI NOR flash whose contents live in a file, driven byte by byte
// while its chip select is held, with busy times on the caller's clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "spi_flash.h"

namespace sim::ft4222 {

struct FlashTiming {
  std::uint64_t sector_erase_ns = 150'000'000;  // 64 KiB sector
  std::uint64_t page_program_ns = 400'000;      // up to 256 bytes
};

// Protocol violations seen by the flash; a correct programmer causes none.
struct FlashViolations {
  std::uint64_t no_wel = 0;      // erase or program without write enable
  std::uint64_t while_busy = 0;  // any command but read status while busy
  std::uint64_t page_cross = 0;  // program data running past its page
  std::uint64_t total() const { return no_wel + while_busy + page_cross; }
};

struct FlashStats {
  std::uint64_t sector_erases = 0;
  std::uint64_t page_programs = 0;
  std::uint64_t bytes_read = 0;
};

class Flash {
 public:
  static constexpr std::uint32_t kSize = spi_flash::kSize;
  static constexpr std::uint32_t kSectorSize = spi_flash::kSectorSize;
  static constexpr std::uint32_t kPageSize = spi_flash::kPageSize;

  Flash() = default;
  ~Flash();
  Flash(const Flash&) = delete;
  Flash& operator=(const Flash&) = delete;

  // Maps the image file; a missing or empty file is created erased (all 0xFF).
  bool open(const std::string& path, std::string* error);

  void set_id(std::uint8_t man, std::uint8_t id1, std::uint8_t id2);
  void set_timing(const FlashTiming& t) { timing_ = t; }
  void set_stuck_busy(bool stuck) { stuck_busy_ = stuck; }

  // One SPI transaction: select, exchange bytes, deselect (which runs erase,
  // program and write-enable commands). abort() deselects without running.
  void select();
  std::uint8_t exchange(std::uint8_t mosi, std::uint64_t now_ns);
  void deselect(std::uint64_t now_ns);
  void abort();

  std::uint8_t status(std::uint64_t now_ns);
  const std::uint8_t* data() const { return mem_; }
  const FlashViolations& violations() const { return violations_; }
  const FlashStats& stats() const { return stats_; }

 private:
  void settle(std::uint64_t now_ns);

  std::uint8_t* mem_ = nullptr;
  int fd_ = -1;
  std::uint8_t id_[3] = {spi_flash::kManufacturerId, spi_flash::kMemoryType,
                         spi_flash::kCapacityId};
  FlashTiming timing_;
  bool stuck_busy_ = false;

  bool wel_ = false;
  bool busy_ = false;
  std::uint64_t busy_until_ = 0;

  // The transaction in progress.
  bool selected_ = false;
  bool ignored_ = false;
  std::uint8_t opcode_ = 0;
  std::size_t pos_ = 0;
  std::uint32_t addr_ = 0;
  std::uint32_t data_count_ = 0;
  std::uint8_t latch_[kPageSize] = {};

  FlashViolations violations_;
  FlashStats stats_;
};

}  // namespace sim::ft4222
