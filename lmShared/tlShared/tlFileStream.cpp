// TFileStream on an unbuffered descriptor: every write is in the kernel when
// it returns, so a crash of the process loses nothing already written.
#include "tlFileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tl {

TFileStream::TFileStream(const std::string& file_name, uint16_t mode) : file_name_(file_name) {
  const uint16_t share = mode & 0x00F0;
  int flags = O_CLOEXEC;
  if ((mode & 0xFF00) == fmCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (mode & 0x0003) {
      case fmOpenWrite:
        flags |= O_WRONLY;
        break;
      case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
      default:
        flags |= O_RDONLY;
        break;
    }
  }
  // Lock before truncating, so a create never empties a file another opener holds.
  fd_ = open(file_name.c_str(), flags & ~O_TRUNC, 0666);
  if (fd_ < 0)
    throw EFileStreamError("Cannot open file \"" + file_name + "\". " + std::strerror(errno));
  // Readers that only deny writing may share the file with each other, as
  // on Windows; every other sharing mode keeps the file to this opener.
  const bool shared_read = share == fmShareDenyWrite && (flags & (O_WRONLY | O_RDWR)) == 0;
  if (share != fmShareDenyNone && flock(fd_, (shared_read ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    int err = errno;
    close(fd_);
    fd_ = -1;
    throw EFileStreamError("Cannot open file \"" + file_name + "\". " + std::strerror(err));
  }
  if ((flags & O_TRUNC) && ftruncate(fd_, 0) != 0) {
    int err = errno;
    close(fd_);
    fd_ = -1;
    throw EFileStreamError("Cannot create file \"" + file_name + "\". " + std::strerror(err));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) close(fd_);
}

void TFileStream::WriteBuffer(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EFileStreamError("Stream write error");
    p += n;
    size -= static_cast<size_t>(n);
  }
}

size_t TFileStream::Read(void* data, size_t size) {
  ssize_t n;
  do {
    n = read(fd_, data, size);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::kBeginning ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  return static_cast<int64_t>(lseek(fd_, static_cast<off_t>(offset), whence));
}

int64_t TFileStream::Position() {
  return Seek(0, SeekOrigin::kCurrent);
}

int64_t TFileStream::Size() {
  struct stat st {};
  return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void TFileStream::FlushToDisk() {
  if (fdatasync(fd_) != 0) throw EFileStreamError("Flush failed");
}

}  // namespace tl
