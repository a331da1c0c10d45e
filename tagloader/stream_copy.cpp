#include "stream_copy.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "stream_io.h"

namespace tagloader {
namespace {

// Large enough that one call moves what a pipe holds; a splice moves at
// most that much anyway.
constexpr std::size_t kSpliceChunk = 1 << 20;
constexpr std::size_t kCopyBlock = 256 * 1024;

enum class SpliceEnd { kDone, kRefused };

// A failed splice moves nothing, so whatever made it fail (neither end a
// pipe, a file system without splice, a closed output) is met again, and
// reported precisely, by the read/write copy that takes over.
SpliceEnd splice_all(int in, int out, std::uint64_t* moved) {
  for (;;) {
    const ssize_t n = ::splice(in, nullptr, out, nullptr, kSpliceChunk, SPLICE_F_MOVE);
    if (n > 0) {
      *moved += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return SpliceEnd::kDone;
    if (errno == EINTR) continue;
    return SpliceEnd::kRefused;
  }
}

CopyEnd read_write_all(int in, int out, std::uint64_t* moved) {
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kCopyBlock]);
  for (;;) {
    const ssize_t n = read_some(in, buf.get(), kCopyBlock);
    if (n < 0) return CopyEnd::kReadError;
    if (n == 0) return CopyEnd::kDone;
    if (!write_all(out, buf.get(), static_cast<std::size_t>(n))) return CopyEnd::kWriteError;
    *moved += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

CopyOutcome copy_stream(int in, int out) {
  CopyOutcome o;
  if (splice_all(in, out, &o.spliced) == SpliceEnd::kDone) return o;
  o.end = read_write_all(in, out, &o.copied);
  return o;
}

}  // namespace tagloader
