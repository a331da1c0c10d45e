// Waiter record shared by the wait functions and the objects that wake them.
#pragma once

#include <condition_variable>

namespace win32 {

struct Waiter {
  std::condition_variable cv;
};

}  // namespace win32
