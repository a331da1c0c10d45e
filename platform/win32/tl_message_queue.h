// The per-thread message queue: bounded, FIFO, any thread may post, only the
// owner takes. Post returns false when the queue is full or closed, so a
// producer never blocks. A thread gets its queue by EnsureMessageQueue; until
// then posts to its id fail, as they would on Windows.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tl_sync.h"

namespace win32 {

using ThreadId = uint32_t;

constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmUser = 0x0400;
// Same limit as the Windows default for posted messages per queue.
constexpr size_t kDefaultQueueCapacity = 10000;

struct ThreadMessage {
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

// Any thread posts; one thread (the owner) takes.
class MessageQueue {
 public:
  explicit MessageQueue(size_t capacity = kDefaultQueueCapacity) : capacity_(capacity) {}

  // False when full or closed; the message is then not queued.
  bool Post(const ThreadMessage& msg);
  bool Post(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    return Post(ThreadMessage{message, wparam, lparam});
  }
  // Takes the oldest message. Waits up to timeout_ms; returns false when the
  // time ran out, the queue was woken by Wake, or it is closed and empty.
  bool Get(ThreadMessage& out, uint32_t timeout_ms = kInfinite);
  // As Get, but takes every queued message at once (oldest first) into out;
  // returns how many.
  size_t GetAll(std::vector<ThreadMessage>& out, uint32_t timeout_ms = kInfinite);
  // Takes the oldest message without waiting.
  bool Peek(ThreadMessage& out);
  // Makes one pending or next Get return (with false if nothing is queued).
  void Wake();
  // Refuses further posts and hands back what is still queued (so owners of
  // pointers carried in messages can free them).
  std::vector<ThreadMessage> Close();
  size_t Size() const;
  size_t capacity() const { return capacity_; }

 private:
  bool PopLocked(ThreadMessage& out);
  // Waits until a message is queued, Wake is called, the queue closes or the
  // time runs out; true when a message is queued. A wait that ends without
  // one uses up the wake.
  bool WaitLocked(std::unique_lock<std::mutex>& lk, uint32_t timeout_ms);

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  // Ring buffer that doubles up to capacity_, so a post rarely allocates.
  std::vector<ThreadMessage> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool woken_ = false;
  bool closed_ = false;
};

// Id of the calling thread (small, never 0, never reused in a process run).
ThreadId CurrentThreadId();

// Creates the calling thread's queue if it has none. The queue is closed and
// unregistered when the thread ends.
std::shared_ptr<MessageQueue> EnsureMessageQueue(size_t capacity = kDefaultQueueCapacity);
// The queue of a thread, or null when it has none (yet, or any more).
std::shared_ptr<MessageQueue> FindMessageQueue(ThreadId id);
// Posts to a thread's queue; false when it has none or it is full.
bool PostThreadMessage(ThreadId id, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Waits for the next message of the calling thread's queue (creating it when
// needed). Returns false on time-out or Wake.
bool GetThreadMessage(ThreadMessage& out, uint32_t timeout_ms = kInfinite);
// Closes the calling thread's queue now and returns what it still held.
std::vector<ThreadMessage> CloseMessageQueue();

}  // namespace win32
