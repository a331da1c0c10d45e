// The main loop on a thread of its own that owns every window: the test's
// thread plays the other threads of the plug-in (the log thread's callers)
// and runs window code only through Call. The window timers run on a fake
// clock that the test moves. One per test program: the main loop runs once.
#pragma once

#include <atomic>
#include <future>
#include <thread>

#include "tl_message_loop.h"
#include "user.h"

namespace decktest {

class GuiThread {
 public:
  GuiThread() {
    FThread = std::thread([] { win32::MainMessageLoop().Run(); });
    Call([this] { win32::SetTimerClock([this] { return FNow.load(); }); });
  }
  ~GuiThread() {
    Call([] { win32::SetTimerClock(nullptr); });
    win32::MainMessageLoop().Quit(0);
    FThread.join();
  }
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  // Runs f on the window thread, after everything posted before, and
  // returns its result.
  template <class F>
  auto Call(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    win32::MainMessageLoop().PostTask([&task] { task(); });
    return result.get();
  }
  // Handles every waiting message on the window thread.
  void Pump() {
    Call([] { win32::PumpMessages(); });
  }
  // Moves the timer clock on and handles what falls due.
  void Advance(win32::DWORD ms) {
    Call([this, ms] {
      win32::PumpMessages();
      FNow += ms;
      win32::PumpMessages();
    });
  }

 private:
  std::atomic<win32::DWORD> FNow{100000};
  std::thread FThread;
};

}  // namespace decktest
