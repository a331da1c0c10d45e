// Events on a mutex and condition variable; time-outs use the steady clock so
// that a change of wall time does not stretch a wait.
#include "tl_sync.h"

#include <chrono>

namespace win32 {

Event::Event(Reset mode, bool initially_set) : mode_(mode), set_(initially_set) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    set_ = true;
  }
  if (mode_ == Reset::kManual)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void Event::ResetEvent() {
  std::lock_guard<std::mutex> lk(mutex_);
  set_ = false;
}

bool Event::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lk(mutex_);
  auto ready = [this] { return set_; };
  if (timeout_ms == kInfinite) {
    cv_.wait(lk, ready);
  } else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), ready)) {
    return false;
  }
  if (mode_ == Reset::kAuto) set_ = false;
  return true;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return set_;
}

}  // namespace win32
