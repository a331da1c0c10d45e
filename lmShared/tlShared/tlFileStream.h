// File stream with the open and sharing modes of the plug-in's file code.
// Sharing is enforced between our own openers with an advisory lock: a
// "deny write" or exclusive open fails while another such open holds the
// file; plain readers are never blocked.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tl {

constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class EFileStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SeekOrigin { kBeginning, kCurrent, kEnd };

class TFileStream {
 public:
  // Throws EFileStreamError when the file cannot be opened or created.
  TFileStream(const std::string& file_name, uint16_t mode);
  ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Writes all bytes; throws on failure.
  void WriteBuffer(const void* data, size_t size);
  void Write(const std::string& bytes) { WriteBuffer(bytes.data(), bytes.size()); }
  // Reads up to size bytes; returns the count read.
  size_t Read(void* data, size_t size);
  int64_t Seek(int64_t offset, SeekOrigin origin);
  int64_t Position();
  int64_t Size();
  // Flushes the file's data to the disk.
  void FlushToDisk();
  const std::string& file_name() const { return file_name_; }

 private:
  std::string file_name_;
  int fd_ = -1;
};

}  // namespace tl
