/*
 * Carries out one command line of the flash tool. run_programmer settles the mode and checks the
 * image file before it asks for a bridge, then hands the list index of the first matching device
 * to a Session. Session::run opens and sets up the interfaces, checks the flash ID, then erases
 * and programs, verifies, or stops there for a hardware check, and ends in clean_up whichever step
 * failed. Programming and verifying share image_pass, which reads the file a page at a time and
 * hands over each page through a buffer owned by the caller. Results travel as booleans, with
 * messages printed where the failure is seen.
 */
#include "spi_programmer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flash_ops.h"
#include "port_expander.h"

namespace axm40 {
namespace {

constexpr std::size_t kMaxBridges = 20;
// expander_write sends this as the first of its two bytes, so it has to be the whole write command
// for the register, not the bare register number.
constexpr std::uint8_t kExpIoDir = port_expander::WriteCommand(port_expander::kIoDir);
constexpr std::uint8_t kExpIoState = port_expander::WriteCommand(port_expander::kIoState);

// The progress lines: one per MiB erased, one per 64 KiB programmed or read.
constexpr std::uint32_t kEraseProgressStep = 1u << 20;
// Must stay a multiple of the page size: line_due tests page start addresses, and a step that no
// page starts on would get no line.
constexpr std::uint32_t kPageProgressStep = 64u << 10;

using spi_flash::kPageSize;

enum class Mode { kHardwareCheck, kProgram, kVerify };

// One matching device. The index is its place in the full device list, not among the matches,
// because open() is given that index plus an offset.
struct BridgeRecord {
  std::uint32_t list_index = 0;
  ftdi::DeviceInfo info;
};

// Reads up to one page, filling it unless the file ends; -1 on a read error.
long read_chunk(int fd, std::uint8_t* buf, std::size_t size) {
  // read() may return less than was asked for, so the loop goes on until the page is full. A
  // result below `size` therefore means the end of the file, and 0 means there was nothing left.
  std::size_t got = 0;
  while (got < size) {
    const ssize_t r = ::read(fd, buf + got, size - got);
    // A signal that arrives before any data is no file error; the same read is tried again.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

// Counts the bytes between the progress lines of a pass over the image.
class Progress {
 public:
  // True when the page at `address` starts a 64 KiB block, which gets a
  // line; *since is then the count of bytes since the last line.
  bool line_due(std::uint32_t address, unsigned long* since) {
    // Works because each page before the last is full, so page addresses are multiples of the page
    // size. It must be called before add() counts the page: at 0x10000 the caller then gets 65536,
    // and at address 0 it gets 0.
    if (address % kPageProgressStep != 0) return false;
    *since = since_line_;
    since_line_ = 0;
    return true;
  }
  void add(std::uint16_t n) {
    total_ += n;
    since_line_ += n;
  }
  unsigned long total() const { return total_; }

 private:
  unsigned long total_ = 0;
  unsigned long since_line_ = 0;
};

// One run against one bridge. The bridge and the file descriptor are borrowed: run_programmer owns
// both and closes the file after run() returns.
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
  const char* program_page(std::uint32_t addr, const std::uint8_t* data, std::uint16_t n,
                           Progress& progress);
  bool verify();
  void clean_up();
  template <class Step>
  bool image_pass(const char* name, const char* done, std::uint8_t* page, Step step);

  ftdi::Bridge& b_;
  Mode mode_;
  int fd_;
  // Used for the closing summary line; the length of a pass is decided by where the file reads
  // end.
  long long file_size_;
  // Zero means not opened. clean_up relies on this to leave the expander alone when bring_up
  // stopped before reaching it.
  ftdi::Handle h_flash_ = 0, h_exp_ = 0, h_gpio_ = 0;
  // Set by run() for a failed step and by clean_up() for a failed release, so a good program pass
  // still exits with kExitFailed if the unit could not be released.
  bool failed_ = false;
  // Set once the ID bytes match; the hardware check prints its "Found" line from this.
  bool identified_ = false;
};

// Opens the interfaces at base, base + 2 and base + 3 of the device list, so a bridge first listed
// at index 1 is opened at 1, 3 and 4. The first failure returns at once and leaves the handles
// opened so far in the members, where clean_up finds them.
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
  // On the FT4222 the pins of GPIO 2 and 3 double as suspend-out and wake-up, so both functions
  // are switched off before port 2 is driven.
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
  // The count includes the command byte, so a complete register write reports 2.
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

// Waits first because a serial flash that is busy with an earlier erase or program does not answer
// read-ID properly. Nothing is erased or written until this has returned true.
bool Session::identify() {
  if (!wait_flash_ready(b_, h_flash_)) {
    std::printf("Wait for flash ready failed!\n");
    return false;
  }
  FlashId id;
  if (!flash_read_id(b_, h_flash_, &id)) {
    std::printf("Flash id read failed!\n");
    return false;
  }
  std::printf("Flash ID read: man 0x%02x id1 0x%02x id2 0x%02x\n", id.manufacturer, id.memory_type,
              id.capacity);
  // All three bytes must match. A part that differs in the memory type alone, such as 20 ba 18
  // against 20 bb 18, is refused before anything is erased.
  if (id.manufacturer != spi_flash::kManufacturerId || id.memory_type != spi_flash::kMemoryType ||
      id.capacity != spi_flash::kCapacityId) {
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

// Erases the whole chip whatever the image size, so the flash past the image's end reads 0xFF
// afterwards.
bool Session::erase() {
  std::printf("Starting flash erase\n");
  bool ok = wait_flash_ready(b_, h_flash_);
  std::uint32_t addr = 0;
  while (ok && addr < spi_flash::kSize) {
    // Serial flash drops its write-enable latch after each erase, so the enable is sent again for
    // every sector.
    ok = flash_write_enable(b_, h_flash_) && flash_sector_erase(b_, h_flash_, addr);
    if (!ok) break;
    addr += spi_flash::kSectorSize;
    // The address has already moved on, so the line shows the end of the erased range: the first
    // is 0x100000, and the last equals the flash size.
    if (addr % kEraseProgressStep == 0) std::printf("Address: 0x%x\n", addr);
    // Also covers the last sector: the loop does not end in success until that erase has finished,
    // so programming starts on an idle flash.
    ok = wait_flash_ready(b_, h_flash_);
  }
  if (!ok) {
    std::printf("Flash erase failed!\n");
    std::printf("Flash Program FAIL\n");
    return false;
  }
  std::printf("Finished flash erase\n");
  // No newline here; the first progress line of the program pass continues this one.
  std::printf("Programing...");
  return true;
}

// One pass over the image, page by page from flash address 0: `step` gets
// each page's address and size, prints the progress lines that `progress`
// calls for and its own failure. The pass ends with "Flash <name> PASS" and
// the count of bytes `done`, or with "Flash <name> FAIL" after the first
// failure, the step's or the file's.
template <class Step>
bool Session::image_pass(const char* name, const char* done, std::uint8_t* page, Step step) {
  Progress progress;
  ::lseek(fd_, 0, SEEK_SET);
  for (std::uint32_t addr = 0;;) {
    const long got = read_chunk(fd_, page, kPageSize);
    // A file whose size is an exact multiple of the page size ends here too, with one more read
    // that returns 0.
    if (got == 0) break;
    // A short read must not pass for a complete image.
    if (got < 0) std::printf("File read failed!\n");
    // Meaningless when got is -1, but the test below then fails before the step can use it.
    const auto n = static_cast<std::uint16_t>(got);
    if (got < 0 || !step(addr, n, progress)) {
      std::printf("Flash %s FAIL\n", name);
      return false;
    }
    // Counted after the step, so that a progress line printed inside the step covers the earlier
    // pages and not the current one.
    progress.add(n);
    addr += n;
  }
  std::printf("Flash %s PASS\n", name);
  // run_programmer has refused files larger than the flash, so the size fits an int.
  std::printf("File %d bytes : %s %d bytes, status %d\n", static_cast<int>(file_size_), done,
              static_cast<int>(progress.total()), 0);
  return true;
}

// Programs one page of the image; the line that reports a failure, or nullptr.
const char* Session::program_page(std::uint32_t addr, const std::uint8_t* data, std::uint16_t n,
                                  Progress& progress) {
  if (!wait_flash_ready(b_, h_flash_)) return "Wait for flash ready failed!\n";
  if (!flash_write_enable(b_, h_flash_)) return "Write enable failed!\n";
  if (!flash_page_program(b_, h_flash_, addr, data, n)) return "SPI write failed!\n";
  unsigned long since = 0;
  // Printed once the command is sent and before the wait, so a page that then times out still
  // shows its address line ahead of the failure.
  if (progress.line_due(addr, &since)) std::printf("address[%x] %lu bytes\n", addr, since);
  // Ties a timeout to the page that caused it, and leaves the flash idle after the last page, when
  // no further call would wait for it.
  if (!wait_flash_ready(b_, h_flash_)) return "wait flash ready failed!\n";
  return nullptr;
}

bool Session::program() {
  std::uint8_t page[kPageSize];
  // image_pass fills `page` before each call of the lambda, which reads the same buffer through
  // its capture.
  return image_pass("Program", "programmed", page,
                    [&](std::uint32_t addr, std::uint16_t n, Progress& progress) {
                      const char* failure = program_page(addr, page, n, progress);
                      if (failure != nullptr) std::fputs(failure, stdout);
                      return failure == nullptr;
                    });
}

bool Session::verify() {
  std::uint8_t file_page[kPageSize];
  std::uint8_t flash_page[kPageSize];
  std::printf("Verifying...");
  return image_pass("Verify", "verified", file_page,
                    [&](std::uint32_t addr, std::uint16_t n, Progress& progress) {
                      if (!flash_fast_read(b_, h_flash_, addr, flash_page, n)) {
                        std::printf("Read failed!\n");
                        return false;
                      }
                      unsigned long since = 0;
                      if (progress.line_due(addr, &since)) {
                        std::printf("reading flash start address =[%x] %lu bytes\n", addr, since);
                      }
                      // Compares just the n bytes the file supplied, so whatever follows a short
                      // last page is not checked.
                      if (std::memcmp(file_page, flash_page, n) != 0) {
                        // The address is the start of the page, not of the differing byte: a
                        // difference at 0x11170 is reported as 0x11100.
                        std::printf("Verifcation failed at 0x%x!\n", addr);
                        return false;
                      }
                      return true;
                    });
}

// Copes with a bring_up that stopped halfway. The expander writes come first because they need
// their interface still open and initialised, and each interface is uninitialised before its
// handle is closed.
void Session::clean_up() {
  // Release the unit from programming mode: outputs high, then all inputs.
  if (h_exp_ != 0) {
    std::uint16_t n = 0;
    ftdi::Status st = expander_write(b_, h_exp_, kExpIoState, 0x0F, &n);
    if (st != ftdi::kOk || n != 2) {
      std::printf("Failed to set u151 GPIOs. Error:%d Transfer:%u!\n", static_cast<int>(st), n);
      failed_ = true;
    } else {
      // The lines turn into inputs only after they have been driven high; if that write failed,
      // the direction is left as it was.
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
      // A failed erase has its own exit status and skips the DONE line, but the unit must still be
      // released.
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
    // A record that cannot be read is passed over, yet still takes up an index, so later records
    // keep their true place in the list.
    if (b.get_device_info_detail(i, &r.info) != ftdi::kOk) continue;
    // Ends the text inside the array even if it was filled to the last byte, before it is used as
    // a C string.
    r.info.description[sizeof r.info.description - 1] = '\0';
    r.info.serial[sizeof r.info.serial - 1] = '\0';
    const std::string desc = r.info.description;
    // The match is exact, so the interfaces listed as "FT4222 B", "C" and "D" do not count as
    // bridges of their own; bring_up reaches the ones it needs by offset.
    if ((desc == "FT4222" || desc == "FT4222 A") && found.size() < kMaxBridges) {
      found.push_back(r);
    }
  }
  return found;
}

}  // namespace

int run_programmer(int argc, char** argv, const BridgeFactory& make_bridge) {
  // Unbuffered, so that partial lines such as "Verifying..." show at once during a long run.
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
    // Opening a directory read-only succeeds, so it has to be ruled out by its type.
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
    if (size > static_cast<long long>(spi_flash::kSize)) {
      std::printf("Image file \"%s\" is %lld bytes, larger than the %u byte flash.\n", name, size,
                  spi_flash::kSize);
      ::close(fd);
      return kExitRefused;
    }
  }

  std::unique_ptr<ftdi::Bridge> bridge = make_bridge();
  // Stands when the factory returns null or no device matches; otherwise the session's result
  // replaces it.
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
