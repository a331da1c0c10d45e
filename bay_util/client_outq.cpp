#include "client_outq.h"

#include <sys/socket.h>

#include <cerrno>

ClientOutQueue::Append ClientOutQueue::append(const void* bytes, size_t n) {
  if (bytes_.size() + n > limit_)
    return policy_ == Overflow::kDropMessage ? Append::kMissed : Append::kOverflow;
  bytes_.append(static_cast<const char*>(bytes), n);
  return Append::kQueued;
}

ClientOutQueue::Push ClientOutQueue::push(int fd) {
  if (bytes_.empty()) return Push::kDone;
  for (;;) {
    ssize_t n = ::send(fd, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Push::kBlocked;
    if (n < 0) return Push::kFailed;
    if (n == 0) {
      errno = EPIPE;  // a stream socket that takes nothing of a non-empty send is gone
      return Push::kFailed;
    }
    if (static_cast<size_t>(n) == bytes_.size()) {
      bytes_.clear();  // keeps its memory for the next pass
      return Push::kDone;
    }
    bytes_.erase(0, static_cast<size_t>(n));
    return Push::kPartial;
  }
}
