// Bounded queues and the registry that maps thread ids to them.
#include "tl_message_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>

namespace win32 {

// Each thread can own one bounded queue, kept in a thread-local holder and listed by id in a
// process-wide registry where other threads find it. A post looks up the queue, stores the message
// in its ring under the queue's mutex, then signals the condition variable that the owner's Get or
// GetAll waits on. Closing removes the registry entry first and drains the queue second. The
// registry mutex is released before the queue's mutex is taken, so the two are never held
// together.
bool MessageQueue::Post(const ThreadMessage& msg) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (closed_ || count_ >= capacity_) return false;
    if (count_ == ring_.size()) {
      // With a capacity of 10000 the ring grows 64, 128 and so on to 8192, then to 10000. Messages
      // are copied in queue order starting at head_, which is why head_ can restart at 0; copying
      // slot by slot would scramble the order once the ring has wrapped.
      std::vector<ThreadMessage> grown(std::min(capacity_, std::max<size_t>(64, ring_.size() * 2)));
      for (size_t i = 0; i < count_; ++i) grown[i] = ring_[(head_ + i) % ring_.size()];
      ring_.swap(grown);
      head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()] = msg;
    ++count_;
  }
  cv_.notify_one();
  return true;
}

bool MessageQueue::PopLocked(ThreadMessage& out) {
  if (count_ == 0) return false;
  out = ring_[head_];
  head_ = (head_ + 1) % ring_.size();
  --count_;
  return true;
}

bool MessageQueue::WaitLocked(std::unique_lock<std::mutex>& lk, uint32_t timeout_ms) {
  auto ready = [this] { return count_ > 0 || woken_ || closed_; };
  if (timeout_ms == kInfinite)
    cv_.wait(lk, ready);
  else
    cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), ready);
  // A queued message wins over a wake: woken_ stays set here and ends the next wait that finds the
  // queue empty.
  if (count_ > 0) return true;
  woken_ = false;
  return false;
}

bool MessageQueue::Get(ThreadMessage& out, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lk(mutex_);
  return WaitLocked(lk, timeout_ms) && PopLocked(out);
}

size_t MessageQueue::GetAll(std::vector<ThreadMessage>& out, uint32_t timeout_ms) {
  out.clear();
  std::unique_lock<std::mutex> lk(mutex_);
  if (!WaitLocked(lk, timeout_ms)) return 0;
  ThreadMessage m;
  while (PopLocked(m)) out.push_back(m);
  return out.size();
}

bool MessageQueue::Peek(ThreadMessage& out) {
  std::lock_guard<std::mutex> lk(mutex_);
  return PopLocked(out);
}

void MessageQueue::Wake() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

std::vector<ThreadMessage> MessageQueue::Close() {
  std::vector<ThreadMessage> rest;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    closed_ = true;
    ThreadMessage m;
    while (PopLocked(m)) rest.push_back(m);
    // PopLocked tests count_ before it takes a remainder by ring_.size(), so an empty ring is
    // never divided by; closed_ stops Post just as early.
    ring_.clear();
    ring_.shrink_to_fit();
  }
  cv_.notify_all();
  return rest;
}

size_t MessageQueue::Size() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return count_;
}

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<ThreadId, std::shared_ptr<MessageQueue>> queues;
};

Registry& registry() {
  static Registry* r = new Registry;  // lives past static destruction of threads
  return *r;
}

std::atomic<ThreadId> g_next_id{1};

// Unregisters the thread's queue when the thread ends.
struct QueueHolder {
  ThreadId id = 0;
  std::shared_ptr<MessageQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    {
      std::lock_guard<std::mutex> lk(registry().mutex);
      registry().queues.erase(id);
    }
    // A poster that looked up the queue before the erase still holds a reference; from here on its
    // Post returns false.
    queue->Close();
  }
};

thread_local ThreadId t_id = 0;
thread_local QueueHolder t_holder;

}  // namespace

ThreadId CurrentThreadId() {
  if (t_id == 0) t_id = g_next_id.fetch_add(1);
  return t_id;
}

std::shared_ptr<MessageQueue> EnsureMessageQueue(size_t capacity) {
  if (t_holder.queue) return t_holder.queue;
  auto q = std::make_shared<MessageQueue>(capacity);
  t_holder.id = CurrentThreadId();
  t_holder.queue = q;
  std::lock_guard<std::mutex> lk(registry().mutex);
  registry().queues[t_holder.id] = q;
  return q;
}

std::shared_ptr<MessageQueue> FindMessageQueue(ThreadId id) {
  std::lock_guard<std::mutex> lk(registry().mutex);
  auto it = registry().queues.find(id);
  return it == registry().queues.end() ? nullptr : it->second;
}

bool PostThreadMessage(ThreadId id, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  auto q = FindMessageQueue(id);
  return q && q->Post(ThreadMessage{message, wparam, lparam});
}

bool GetThreadMessage(ThreadMessage& out, uint32_t timeout_ms) {
  return EnsureMessageQueue()->Get(out, timeout_ms);
}

std::vector<ThreadMessage> CloseMessageQueue() {
  if (!t_holder.queue) return {};
  {
    std::lock_guard<std::mutex> lk(registry().mutex);
    registry().queues.erase(t_holder.id);
  }
  auto rest = t_holder.queue->Close();
  // Dropping the reference makes the holder's destructor do nothing, and lets a later
  // EnsureMessageQueue create a fresh queue under the same thread id.
  t_holder.queue.reset();
  return rest;
}

}  // namespace win32
