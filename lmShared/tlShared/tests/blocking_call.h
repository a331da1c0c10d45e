// Knowing that another thread is blocked: a test that shows that a call on
// one thread ends a wait on another acts once the wait has begun, not after
// a guessed sleep, which a busy machine can outlast. The system tells each
// thread's scheduling state in /proc.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "wait_until.h"

namespace testing_support {

// The calling thread's id, as /proc names it.
inline pid_t ThisThreadId() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// True while thread `tid` of this process sleeps in the kernel.
inline bool ThreadSleeps(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The state follows the name, which may itself hold blanks and brackets.
  const size_t nameEnd = stat.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] == 'S';
}

// One blocking call: its thread says Enter right before making it; another
// thread's WaitBlocked returns once that thread sleeps, that is, in the call
// (nothing between the two sleeps: locks on the way are not contended).
class BlockingCall {
 public:
  void Enter() {
    FThread.store(ThisThreadId());
    FEntered.store(true);
  }
  bool WaitBlocked() const {
    return WaitUntil([this] { return FEntered.load() && ThreadSleeps(FThread.load()); });
  }

 private:
  std::atomic<pid_t> FThread{0};
  std::atomic<bool> FEntered{false};
};

}  // namespace testing_support
