// Waiting on a condition with a deadline, for tests of threaded code: no test
// sleeps for a fixed time, it polls until the condition holds or time is up.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

template <class Pred>
bool WaitUntil(Pred condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing_support
