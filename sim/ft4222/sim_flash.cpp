/*
 * Models a serial NOR flash as a state machine over a memory-mapped image file. A transaction runs
 * from select() through one exchange() per byte to deselect(): the first byte is the opcode, the
 * next three the address for commands that take one, and erase and program change memory in
 * deselect(). Time comes in from the caller, and settle() compares it with busy_until_ to end an
 * erase or program. open() must succeed before a read, erase or program reaches mem_.
 */
#include "sim_flash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace sim::ft4222 {

using namespace spi_flash;

Flash::~Flash() {
  if (mem_ != nullptr) {
    ::msync(mem_, kSize, MS_SYNC);
    ::munmap(mem_, kSize);
  }
  if (fd_ >= 0) ::close(fd_);
}

bool Flash::open(const std::string& path, std::string* error) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = "cannot open flash image " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    *error = "cannot stat flash image " + path;
    return false;
  }
  const bool fresh = st.st_size == 0;
  if (!fresh && st.st_size != static_cast<off_t>(kSize)) {
    *error = "flash image " + path + " is not 16777216 bytes";
    return false;
  }
  if (fresh && ::ftruncate(fd_, kSize) != 0) {
    *error = "cannot size flash image " + path;
    return false;
  }
  void* m = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (m == MAP_FAILED) {
    *error = "cannot map flash image " + path;
    return false;
  }
  mem_ = static_cast<std::uint8_t*>(m);
  // ftruncate fills the grown file with zeros, which would read as fully programmed, so a new
  // image is set to the erased value.
  if (fresh) std::memset(mem_, kErasedByte, kSize);
  return true;
}

void Flash::set_id(std::uint8_t man, std::uint8_t id1, std::uint8_t id2) {
  id_[0] = man;
  id_[1] = id1;
  id_[2] = id2;
}

void Flash::settle(std::uint64_t now_ns) {
  if (busy_ && now_ns >= busy_until_) {
    busy_ = false;
    // The write enable latch drops when the operation ends, so the next erase or program needs a
    // write enable of its own.
    wel_ = false;
  }
}

std::uint8_t Flash::status(std::uint64_t now_ns) {
  settle(now_ns);
  const bool wip = busy_ || stuck_busy_;
  return static_cast<std::uint8_t>((wip ? kStatusWip : 0) | (wel_ ? kStatusWel : 0));
}

void Flash::select() {
  selected_ = true;
  ignored_ = false;
  pos_ = 0;
  addr_ = 0;
  data_count_ = 0;
}

std::uint8_t Flash::exchange(std::uint8_t mosi, std::uint64_t now_ns) {
  if (!selected_) return 0xFF;
  const std::size_t pos = pos_++;
  if (pos == 0) {
    opcode_ = mosi;
    settle(now_ns);
    // Counted once per transaction, since ignored_ makes the remaining bytes and deselect() do
    // nothing.
    if ((busy_ || stuck_busy_) && opcode_ != kReadStatus) {
      ++violations_.while_busy;
      ignored_ = true;
    }
    if (opcode_ == kPageProgram) std::memset(latch_, 0xFF, sizeof latch_);
    return 0xFF;
  }
  if (ignored_) return 0xFF;

  switch (opcode_) {
    case kReadStatus:
      return status(now_ns);
    case kReadId:
    case kReadJedecId:
      return pos <= 3 ? id_[pos - 1] : 0x00;
    case kSectorErase:
    case kPageProgram:
    case kRead:
    case kFastRead:
      break;
    default:
      return 0xFF;
  }
  if (pos <= 3) {
    addr_ = (addr_ << 8) | mosi;
    return 0xFF;
  }
  if (opcode_ == kPageProgram) {
    // The page latch wraps: data past the page's end lands at its start.
    latch_[(addr_ + data_count_) & (kPageSize - 1)] = mosi;
    ++data_count_;
    return 0xFF;
  }
  // Fast read has a dummy byte at position 4, so its data starts at 5. Past the last address the
  // mask wraps the read to address 0.
  const std::size_t first_data = opcode_ == kFastRead ? 5 : 4;
  if (pos < first_data) return 0xFF;  // dummy byte
  const std::uint32_t a = (addr_ + static_cast<std::uint32_t>(pos - first_data)) & (kSize - 1);
  ++stats_.bytes_read;
  return mem_[a];
}

void Flash::deselect(std::uint64_t now_ns) {
  if (!selected_) return;
  selected_ = false;
  // Without the pos_ test, an empty transaction would act on the opcode left from the previous
  // one.
  if (ignored_ || pos_ == 0) return;
  settle(now_ns);
  switch (opcode_) {
    case kWriteEnable:
      wel_ = true;
      break;
    case kWriteDisable:
      wel_ = false;
      break;
    case kSectorErase: {
      if (pos_ < 4) break;
      if (!wel_) {
        ++violations_.no_wel;
        break;
      }
      const std::uint32_t base = addr_ & (kSize - 1) & ~(kSectorSize - 1);
      std::memset(mem_ + base, kErasedByte, kSectorSize);
      ++stats_.sector_erases;
      busy_ = true;
      busy_until_ = now_ns + timing_.sector_erase_ns;
      break;
    }
    case kPageProgram: {
      if (pos_ < 4 || data_count_ == 0) break;
      if (!wel_) {
        ++violations_.no_wel;
        break;
      }
      // For address 0x1FE and three bytes, page is 0x100 and offset 0xFE; 0xFE + 3 = 257 exceeds
      // 256, so page_cross goes up and the third byte lands at 0x100. Memory changes at once, and
      // busy_ only models the time.
      const std::uint32_t page = addr_ & (kSize - 1) & ~(kPageSize - 1);
      const std::uint32_t offset = addr_ & (kPageSize - 1);
      if (offset + data_count_ > kPageSize) ++violations_.page_cross;
      const std::uint32_t n = data_count_ < kPageSize ? data_count_ : kPageSize;
      // Programming only clears bits.
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t o = (offset + i) & (kPageSize - 1);
        mem_[page + o] &= latch_[o];
      }
      ++stats_.page_programs;
      busy_ = true;
      busy_until_ = now_ns + timing_.page_program_ns;
      break;
    }
    default:
      break;
  }
}

void Flash::abort() {
  selected_ = false;
}

}  // namespace sim::ft4222
