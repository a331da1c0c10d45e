/*
 * Retrying loops over read(2) and write(2): read_full and drain build on read_some, while
 * write_all keeps a loop of its own.
 */
#include "stream_io.h"

#include <unistd.h>

#include <cerrno>

namespace tagloader {

ssize_t read_some(int fd, std::uint8_t* buf, std::size_t size) {
  for (;;) {
    const ssize_t r = ::read(fd, buf, size);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

ssize_t read_full(int fd, std::uint8_t* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t r = read_some(fd, buf + got, size - got);
    if (r < 0) return -1;
    // Ending early is not an error: a 3-byte stream asked for 4 bytes gives 3, so callers compare
    // the count with the size.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

bool write_all(int fd, const std::uint8_t* buf, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, buf + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

void drain(int fd) {
  static std::uint8_t sink[65536];
  // A read error stops the loop just as end of input does.
  while (read_some(fd, sink, sizeof sink) > 0) {
  }
}

}  // namespace tagloader
