// Events and the re-entrant lock: the synchronisation objects the plug-in's
// threads use. Time-outs are in milliseconds; kInfinite waits without limit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace win32 {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// An event that is either set or not. A manual-reset event stays set until
// Reset and releases every waiter; an auto-reset event releases one waiter and
// falls back to unset.
class Event {
 public:
  enum class Reset { kManual, kAuto };
  explicit Event(Reset mode = Reset::kAuto, bool initially_set = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void ResetEvent();
  // True when the event was (or became) set within timeout_ms.
  bool Wait(uint32_t timeout_ms = kInfinite);
  bool IsSet() const;
  bool manual_reset() const { return mode_ == Reset::kManual; }

 private:
  const Reset mode_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_;
};

// Re-entrant lock (a critical section): the owning thread may enter again.
// Also usable with std::lock_guard / std::unique_lock.
class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace win32
