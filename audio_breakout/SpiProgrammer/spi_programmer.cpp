#include "spi_programmer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "flash_ops.h"

namespace axm40 {
namespace {

constexpr std::size_t kMaxBridges = 20;
constexpr std::uint8_t kExpIoDir = 0x50;
constexpr std::uint8_t kExpIoState = 0x58;

enum class Mode { kHardwareCheck, kProgram, kVerify };

struct BridgeRecord {
  std::uint32_t list_index = 0;
  ftdi::DeviceInfo info;
};

// Reads up to one page, filling it unless the file ends; -1 on a read error.
long read_chunk(int fd, std::uint8_t* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t r = ::read(fd, buf + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

void put_address(std::uint8_t* p, std::uint32_t a) {
  p[0] = static_cast<std::uint8_t>(a >> 16);
  p[1] = static_cast<std::uint8_t>(a >> 8);
  p[2] = static_cast<std::uint8_t>(a);
}

class Session {
 public:
  Session(ftdi::Bridge& b, Mode mode, int fd, long long file_size)
      : b_(b), mode_(mode), fd_(fd), file_size_(file_size) {}

  int run(std::uint32_t base_index);

 private:
  bool bring_up(std::uint32_t base_index);
  bool identify();
  bool erase();
  bool program();
  bool verify();
  void clean_up();

  ftdi::Bridge& b_;
  Mode mode_;
  int fd_;
  long long file_size_;
  ftdi::Handle h_flash_ = 0, h_exp_ = 0, h_gpio_ = 0;
  bool failed_ = false;
  bool identified_ = false;
};

bool Session::bring_up(std::uint32_t base) {
  ftdi::Status st = b_.open(static_cast<int>(base), &h_flash_);
  if (st != ftdi::kOk) {
    std::printf("AXM-40 0x0 Device open failed. Error:%lu!\n", static_cast<unsigned long>(st));
    return false;
  }
  st = b_.set_timeouts(h_flash_, 10, 10);
  if (st != ftdi::kOk) {
    std::printf("Failed to set timeouts. Error:%lu!\n", static_cast<unsigned long>(st));
    return false;
  }
  st = b_.open(static_cast<int>(base + 2), &h_exp_);
  if (st != ftdi::kOk) {
    std::printf("AXM-40 0x2 Device open failed. Error:%lu!\n", static_cast<unsigned long>(st));
    return false;
  }
  st = b_.open(static_cast<int>(base + 3), &h_gpio_);
  if (st != ftdi::kOk) {
    std::printf("AXM-40 0x3 Device open failed. Error:%lu!\n", static_cast<unsigned long>(st));
    return false;
  }
  if (!init_spi_master(b_, h_flash_)) {
    std::printf("SPI Master init A failed!\n");
    return false;
  }
  b_.sleep_ms(1);
  if (!init_spi_master(b_, h_exp_)) {
    std::printf("SPI Master init B failed!\n");
    return false;
  }
  b_.sleep_ms(1);

  const ftdi::GpioDir dirs[4] = {ftdi::GpioDir::kOutput, ftdi::GpioDir::kOutput,
                                 ftdi::GpioDir::kOutput, ftdi::GpioDir::kOutput};
  st = b_.gpio_init(h_gpio_, dirs);
  if (st != ftdi::kOk) {
    std::printf("Setting GPIO direction failed Error:%lu!\n", static_cast<unsigned long>(st));
    return false;
  }
  b_.set_suspend_out(h_gpio_, false);
  b_.set_wake_up_interrupt(h_gpio_, false);
  st = b_.gpio_write(h_gpio_, 2, true);
  if (st != ftdi::kOk) {
    std::printf("Could not write to GPIO PORT 2. Error:%lu!\n", static_cast<unsigned long>(st));
    return false;
  }

  // Expander lines 0-3 as outputs, then line 3 high and 0-2 low: programming mode.
  std::uint16_t n = 0;
  st = expander_write(b_, h_exp_, kExpIoDir, 0x0F, &n);
  if (st != ftdi::kOk || n != 2) {
    std::printf("Write to U151 failed. Error:%d Transfer:%u!\n", static_cast<int>(st), n);
    return false;
  }
  st = expander_write(b_, h_exp_, kExpIoState, 0x08, &n);
  if (st != ftdi::kOk || n != 2) {
    std::printf("Could not set outputs on PCA9502. Error:%d Transfer:%u!\n", static_cast<int>(st),
                n);
    return false;
  }
  return true;
}

bool Session::identify() {
  if (!wait_flash_ready(b_, h_flash_)) {
    std::printf("Wait for flash ready failed!\n");
    return false;
  }
  const std::uint8_t out[4] = {0x9E, 0xFF, 0xFF, 0xFF};
  std::uint8_t in[4] = {};
  std::uint16_t n = 0;
  const ftdi::Status st = b_.spi_single_read_write(h_flash_, in, out, 4, &n, true);
  if (st != ftdi::kOk || n != 4) {
    std::printf("Flash id read failed!\n");
    return false;
  }
  std::printf("Flash ID read: man 0x%02x id1 0x%02x id2 0x%02x\n", in[1], in[2], in[3]);
  if (in[1] != 0x20 || in[2] != 0xBB || in[3] != 0x18) {
    std::printf("Skipping non-Oriel product\n");
    std::printf("Flash id read failed!\n");
    return false;
  }
  std::printf("Flash ID PASS\n");
  identified_ = true;
  if (!wait_flash_ready(b_, h_flash_)) {
    std::printf("Wait for flash ready failed!\n");
    return false;
  }
  return true;
}

bool Session::erase() {
  std::printf("Starting flash erase\n");
  bool ok = wait_flash_ready(b_, h_flash_);
  std::uint32_t addr = 0;
  while (ok && addr < kFlashSize) {
    std::uint8_t cmd[4] = {0xD8};
    put_address(cmd + 1, addr);
    std::uint16_t n = 0;
    ok = flash_write_enable(b_, h_flash_) &&
         b_.spi_single_write(h_flash_, cmd, 4, &n, true) == ftdi::kOk && n == 4;
    if (!ok) break;
    addr += kSectorSize;
    if (addr % 0x100000 == 0) std::printf("Address: 0x%x\n", addr);
    ok = wait_flash_ready(b_, h_flash_);
  }
  if (!ok) {
    std::printf("Flash erase failed!\n");
    std::printf("Flash Program FAIL\n");
    return false;
  }
  std::printf("Finished flash erase\n");
  std::printf("Programing...");
  return true;
}

bool Session::program() {
  std::uint8_t cmd[4 + kPageSize];
  std::uint32_t addr = 0;
  unsigned long programmed = 0, since_line = 0;
  ::lseek(fd_, 0, SEEK_SET);
  for (;;) {
    const long got = read_chunk(fd_, cmd + 4, kPageSize);
    if (got < 0) {
      // A short read must not pass for a complete image.
      std::printf("File read failed!\n");
      std::printf("Flash Program FAIL\n");
      return false;
    }
    if (got == 0) break;
    const auto n = static_cast<std::uint16_t>(got);
    const char* failure = nullptr;
    std::uint16_t sent = 0;
    cmd[0] = 0x02;
    put_address(cmd + 1, addr);
    if (!wait_flash_ready(b_, h_flash_)) {
      failure = "Wait for flash ready failed!\n";
    } else if (!flash_write_enable(b_, h_flash_)) {
      failure = "Write enable failed!\n";
    } else if (b_.spi_single_write(h_flash_, cmd, static_cast<std::uint16_t>(n + 4), &sent,
                                   true) != ftdi::kOk ||
               sent != n + 4) {
      failure = "SPI write failed!\n";
    }
    if (failure == nullptr) {
      if (addr % 0x10000 == 0) {
        std::printf("address[%x] %lu bytes\n", addr, since_line);
        since_line = 0;
      }
      addr += n;
      programmed += n;
      since_line += n;
      if (!wait_flash_ready(b_, h_flash_)) failure = "wait flash ready failed!\n";
    }
    if (failure != nullptr) {
      std::fputs(failure, stdout);
      std::printf("Flash Program FAIL\n");
      return false;
    }
  }
  std::printf("Flash Program PASS\n");
  std::printf("File %d bytes : programmed %d bytes, status %d\n", static_cast<int>(file_size_),
              static_cast<int>(programmed), 0);
  return true;
}

bool Session::verify() {
  constexpr int kTries = 100;
  std::uint8_t file_buf[kPageSize];
  std::uint8_t flash_buf[kPageSize];
  std::uint32_t addr = 0;
  unsigned long verified = 0, since_line = 0;
  ::lseek(fd_, 0, SEEK_SET);
  std::printf("Verifying...");
  for (;;) {
    const long got = read_chunk(fd_, file_buf, kPageSize);
    if (got < 0) {
      std::printf("File read failed!\n");
      std::printf("Flash Verify FAIL\n");
      return false;
    }
    if (got == 0) break;
    const auto n = static_cast<std::uint16_t>(got);
    bool read_ok = false;
    for (int t = 0; t < kTries && !read_ok; ++t) {
      std::uint8_t cmd[5] = {0x0B, 0, 0, 0, 0xFF};
      put_address(cmd + 1, addr);
      std::uint16_t moved = 0;
      ftdi::Status st = b_.spi_single_write(h_flash_, cmd, 5, &moved, false);
      if (is_transient(st)) {
        b_.spi_reset_transaction(h_flash_, 0);
        b_.sleep_ms(1);
        continue;
      }
      if (st != ftdi::kOk || moved != 5) break;
      st = b_.spi_single_read(h_flash_, flash_buf, n, &moved, true);
      if (st == ftdi::kReadFailed) {
        b_.spi_reset_transaction(h_flash_, 0);
        b_.sleep_ms(1);
        continue;
      }
      if (st != ftdi::kOk || moved != n) break;
      read_ok = true;
    }
    if (!read_ok) {
      std::printf("Read failed!\n");
      std::printf("Flash Verify FAIL\n");
      return false;
    }
    if (addr % 0x10000 == 0) {
      std::printf("reading flash start address =[%x] %lu bytes\n", addr, since_line);
      since_line = 0;
    }
    if (std::memcmp(file_buf, flash_buf, n) != 0) {
      std::printf("Verifcation failed at 0x%x!\n", addr);
      std::printf("Flash Verify FAIL\n");
      return false;
    }
    addr += n;
    verified += n;
    since_line += n;
  }
  std::printf("Flash Verify PASS\n");
  std::printf("File %d bytes : verified %d bytes, status %d\n", static_cast<int>(file_size_),
              static_cast<int>(verified), 0);
  return true;
}

void Session::clean_up() {
  // Release the unit from programming mode: outputs high, then all inputs.
  if (h_exp_ != 0) {
    std::uint16_t n = 0;
    ftdi::Status st = expander_write(b_, h_exp_, kExpIoState, 0x0F, &n);
    if (st != ftdi::kOk || n != 2) {
      std::printf("Failed to set u151 GPIOs. Error:%d Transfer:%u!\n", static_cast<int>(st), n);
      failed_ = true;
    } else {
      st = expander_write(b_, h_exp_, kExpIoDir, 0x00, &n);
      if (st != ftdi::kOk || n != 2) {
        std::printf("Failed to set u151 GPIOs to inputs. Error:%d Transfer:%u!\n",
                    static_cast<int>(st), n);
        failed_ = true;
      }
    }
  }
  // Interfaces that were never opened fail quietly here.
  for (ftdi::Handle h : {h_flash_, h_exp_, h_gpio_}) b_.uninitialize(h);
  for (ftdi::Handle h : {h_flash_, h_exp_, h_gpio_}) b_.close(h);
  h_flash_ = h_exp_ = h_gpio_ = 0;
}

int Session::run(std::uint32_t base_index) {
  bool ok = bring_up(base_index) && identify();
  if (ok && mode_ == Mode::kProgram) {
    if (!erase()) {
      clean_up();
      return kExitRefused;
    }
    ok = program();
  } else if (ok && mode_ == Mode::kVerify) {
    ok = verify();
  }
  if (!ok) failed_ = true;
  clean_up();
  if (mode_ == Mode::kHardwareCheck) {
    if (identified_) std::printf("Found AXM-40\n");
  } else {
    std::printf("DONE\n");
  }
  return failed_ ? kExitFailed : kExitOk;
}

// The bridge's interfaces: the first record whose description is one of the
// bridge's own; the list index is kept so that the interfaces opened are
// that bridge's.
std::vector<BridgeRecord> find_bridges(ftdi::Bridge& b) {
  std::vector<BridgeRecord> found;
  std::uint32_t count = 0;
  if (b.create_device_info_list(&count) != ftdi::kOk) return found;
  for (std::uint32_t i = 0; i < count; ++i) {
    BridgeRecord r;
    r.list_index = i;
    if (b.get_device_info_detail(i, &r.info) != ftdi::kOk) continue;
    r.info.description[sizeof r.info.description - 1] = '\0';
    r.info.serial[sizeof r.info.serial - 1] = '\0';
    const std::string desc = r.info.description;
    if ((desc == "FT4222" || desc == "FT4222 A") && found.size() < kMaxBridges) {
      found.push_back(r);
    }
  }
  return found;
}

}  // namespace

int run_programmer(int argc, char** argv, const BridgeFactory& make_bridge) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const char* self = argc > 0 ? argv[0] : "SpiProgrammer";

  Mode mode;
  if (argc == 2 && std::strcmp(argv[1], "-hw") == 0) {
    mode = Mode::kHardwareCheck;
    std::printf("Checking For AXM-40\n");
  } else if (argc == 3 && std::strcmp(argv[1], "-p") == 0) {
    mode = Mode::kProgram;
  } else if (argc == 3 && std::strcmp(argv[1], "-v") == 0) {
    mode = Mode::kVerify;
  } else {
    std::printf("Usage: %s [-v | -p ] <bitfile.bit>\n", self);
    std::printf("       %s -hw \t[Check for Hardware]\n", self);
    return kExitRefused;
  }

  int fd = -1;
  long long size = 0;
  if (mode != Mode::kHardwareCheck) {
    const char* name = argv[2];
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      std::printf("Unable to open file \"%s\" for read.\n", name);
      if (fd >= 0) ::close(fd);
      return kExitRefused;
    }
    size = static_cast<long long>(st.st_size);
    // Refused before the flash is touched: nothing to write, or more than fits.
    if (size == 0) {
      std::printf("Image file \"%s\" is empty.\n", name);
      ::close(fd);
      return kExitRefused;
    }
    if (size > static_cast<long long>(kFlashSize)) {
      std::printf("Image file \"%s\" is %lld bytes, larger than the %u byte flash.\n", name, size,
                  kFlashSize);
      ::close(fd);
      return kExitRefused;
    }
  }

  std::unique_ptr<ftdi::Bridge> bridge = make_bridge();
  int rc = kExitRefused;
  if (bridge != nullptr) {
    // Let the bridge settle after the tool starts.
    bridge->sleep_ms(500);
    const std::vector<BridgeRecord> found = find_bridges(*bridge);
    if (found.empty()) {
      std::printf("No AXM-40 Device Found\n");
    } else {
      if (mode != Mode::kHardwareCheck) std::printf("Serial String %s\n", found[0].info.serial);
      Session s(*bridge, mode, fd, size);
      rc = s.run(found[0].list_index);
    }
  } else {
    std::printf("No AXM-40 Device Found\n");
  }
  if (fd >= 0) ::close(fd);
  return rc;
}

}  // namespace axm40
