// The program's main message loop (the window message thread): tasks posted
// from any thread run on the loop's thread in the order posted, timers fire
// there too, and a quit request ends Run. SIGTERM, SIGINT and SIGHUP can be
// turned into a quit request. Tasks still queued when the loop quits are
// dropped without running.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace win32 {

class MessageLoop {
 public:
  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Any thread. False once the loop has been asked to quit.
  bool PostTask(std::function<void()> task);
  // Any thread. A repeating timer; returns its id (never 0).
  uint32_t SetTimer(uint32_t interval_ms, std::function<void()> on_timer);
  // Any thread. Once it returns on the loop thread, the timer no longer fires.
  void KillTimer(uint32_t id);
  // Any thread. Run returns exit_code after the current task.
  void Quit(int exit_code = 0);
  bool QuitRequested() const { return quit_.load(); }
  // Runs tasks and timers until quit; returns the exit code.
  int Run();
  // Any thread. The thread that has started Run (a default id before that).
  std::thread::id RunThread() const { return run_thread_.load(); }

  // Routes SIGTERM, SIGINT and SIGHUP to a quit request of this loop (exit
  // code 0). One loop at a time; the destructor undoes it.
  void InstallQuitSignals();

 private:
  struct Timer {
    uint32_t interval_ms;
    std::chrono::steady_clock::time_point due;
    std::function<void()> fn;
  };
  void Wake();
  void DrainWake();
  int NextTimeoutMs();
  void FireDueTimers();

  int wake_fd_ = -1;
  std::atomic<bool> wake_pending_{false};
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::map<uint32_t, Timer> timers_;
  uint32_t next_timer_id_ = 1;
  std::atomic<bool> quit_{false};
  std::atomic<std::thread::id> run_thread_{};
  std::atomic<int> exit_code_{0};
  bool owns_signals_ = false;
};

// The process's main loop, created on first use.
MessageLoop& MainMessageLoop();

}  // namespace win32
