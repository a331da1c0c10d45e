// Output queue of one server client: whole messages waiting for its socket,
// sent with one call per flush. A message is queued whole or not at all, so
// what reaches the wire is never torn; what to do when the queue is full is
// the server's choice.
#pragma once
#include <cstddef>
#include <string>

class ClientOutQueue {
 public:
  // At the limit: the message is missed by this client, or the client is
  // to be dropped.
  enum class Overflow { kDropMessage, kDropClient };
  enum class Append { kQueued, kMissed, kOverflow };
  // kFailed leaves errno set; the queue is kept as it was.
  enum class Push { kDone, kPartial, kBlocked, kFailed };

  ClientOutQueue(size_t limit, Overflow policy) : limit_(limit), policy_(policy) {}

  // Queues n bytes of one message when the queue stays within its limit.
  Append append(const void* bytes, size_t n);
  // One send of everything queued (retried on EINTR); the rest stays queued.
  Push push(int fd);
  bool empty() const { return bytes_.empty(); }
  size_t size() const { return bytes_.size(); }
  // Forgets everything queued and frees its memory.
  void clear() { std::string().swap(bytes_); }

 private:
  std::string bytes_;  // the first message may already be partly sent
  size_t limit_;
  Overflow policy_;
};
