// Waiting on a condition with a deadline, for tests of threaded code: no test
// sleeps for a fixed time, it polls until the condition holds or time is up.
// The default deadline is generous on purpose: sanitizer builds, the 32-bit
// build under an emulator and a machine busy with other jobs all run many
// times slower than a quiet release build, and the wait returns as soon as the
// outcome is there, so a long deadline costs nothing when things go well.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

inline constexpr std::chrono::milliseconds kDefaultWaitLimit{180000};
// The same limit in milliseconds, for the timed waits of the layers under
// test (event and handle waits, loop timers) that take a plain count.
inline constexpr unsigned kDefaultWaitMs = static_cast<unsigned>(kDefaultWaitLimit.count());

template <class Pred>
bool WaitUntil(Pred condition, std::chrono::milliseconds limit = kDefaultWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing_support
