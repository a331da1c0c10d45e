// Threads in the shape the plug-in's classes derive from: a body (Execute)
// that runs once started, a terminate flag the body polls, join, a name for
// debuggers (cut to the 15 characters Linux allows) and a priority step.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "tl_message_queue.h"
#include "tl_sync.h"

namespace win32 {

// Names the calling thread; longer names are cut to 15 bytes.
void SetCurrentThreadName(const std::string& name);
std::string CurrentThreadName();

enum class ThreadPriority { kLower, kBelowNormal, kNormal };
// Lowers the calling thread's scheduling priority (niceness); raising is not
// offered because it needs privileges here.
void SetCurrentThreadPriority(ThreadPriority priority);

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A running thread must be joined by the derived class's destructor (its
  // Execute may use derived members); this joins as a last resort.
  virtual ~Thread();

  void Start();
  // Sets the terminate flag and wakes the thread's message queue, if any.
  void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Waits until Execute has returned (no-op when never started or joined).
  void Join();
  // Waits up to timeout_ms for Execute to return.
  bool WaitFor(uint32_t timeout_ms);
  bool Started() const { return started_; }
  bool Finished() const { return finished_.IsSet(); }
  // Valid once Execute runs (Start waits for it).
  ThreadId Id() const { return id_.load(std::memory_order_acquire); }

  // Name and priority applied to the thread when it starts.
  void set_name(std::string name) { name_ = std::move(name); }
  const std::string& name() const { return name_; }
  void set_priority(ThreadPriority p) { priority_ = p; }

 protected:
  virtual void Execute() = 0;

 private:
  void Run();

  std::thread thread_;
  std::string name_;
  ThreadPriority priority_ = ThreadPriority::kNormal;
  std::atomic<bool> terminated_{false};
  std::atomic<ThreadId> id_{0};
  Event running_{Event::Reset::kManual};
  Event finished_{Event::Reset::kManual};
  bool started_ = false;
};

}  // namespace win32
