// Message loop on an eventfd: posts, quit requests and signal handlers add to
// its counter to wake poll(); timers set poll's time-out. A post finding a
// wake already pending skips the system call, so a burst costs one wake.
#include "tl_message_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

namespace win32 {

namespace {
// Lock-free atomics: safe in a signal handler, and the handler may run on any
// thread while the loop's thread reads them.
std::atomic<int> g_signal_fd{-1};
std::atomic<int> g_signal_seen{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnQuitSignal(int) {
  int saved = errno;
  g_signal_seen.store(1);
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    std::uint64_t one = 1;
    ssize_t r = write(fd, &one, sizeof one);
    (void)r;
  }
  errno = saved;
}

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
}  // namespace

MessageLoop::MessageLoop() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MessageLoop::~MessageLoop() {
  if (owns_signals_) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    for (int s : kQuitSignals) sigaction(s, &sa, nullptr);
    g_signal_fd = -1;
  }
  if (wake_fd_ >= 0) close(wake_fd_);
}

void MessageLoop::Wake() {
  if (wake_pending_.exchange(true, std::memory_order_seq_cst)) return;
  std::uint64_t one = 1;
  ssize_t r = write(wake_fd_, &one, sizeof one);
  (void)r;
}

void MessageLoop::DrainWake() {
  // Read first, then clear: a post after the clear writes again, and a post
  // before it (which skipped its write) queued its task before the loop looks
  // at the queue. Clearing first would let this read swallow the write of a
  // post made in between, leaving the flag set with nothing left to wake us.
  std::uint64_t count;
  ssize_t r = read(wake_fd_, &count, sizeof count);
  (void)r;
  wake_pending_.store(false, std::memory_order_seq_cst);
}

bool MessageLoop::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (quit_.load()) return false;
    tasks_.push_back(std::move(task));
  }
  Wake();
  return true;
}

uint32_t MessageLoop::SetTimer(uint32_t interval_ms, std::function<void()> on_timer) {
  uint32_t id;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    id = next_timer_id_++;
    timers_[id] = Timer{interval_ms,
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms),
                        std::move(on_timer)};
  }
  Wake();
  return id;
}

void MessageLoop::KillTimer(uint32_t id) {
  std::lock_guard<std::mutex> lk(mutex_);
  timers_.erase(id);
}

void MessageLoop::Quit(int exit_code) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (!quit_.load()) exit_code_ = exit_code;
    quit_ = true;
  }
  Wake();
}

void MessageLoop::InstallQuitSignals() {
  owns_signals_ = true;
  g_signal_seen = 0;
  g_signal_fd = wake_fd_;
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : kQuitSignals) sigaction(s, &sa, nullptr);
}

int MessageLoop::NextTimeoutMs() {
  std::lock_guard<std::mutex> lk(mutex_);
  if (!tasks_.empty()) return 0;
  if (timers_.empty()) return -1;
  auto now = std::chrono::steady_clock::now();
  auto next = timers_.begin()->second.due;
  for (auto& [id, t] : timers_)
    if (t.due < next) next = t.due;
  if (next <= now) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void MessageLoop::FireDueTimers() {
  auto now = std::chrono::steady_clock::now();
  std::vector<uint32_t> due;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    for (auto& [id, t] : timers_)
      if (t.due <= now) due.push_back(id);
  }
  for (uint32_t id : due) {
    if (quit_.load()) return;
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;  // killed by an earlier timer
      // Missed periods are not caught up, as with window timers.
      it->second.due = now + std::chrono::milliseconds(it->second.interval_ms);
      fn = it->second.fn;
    }
    fn();
  }
}

int MessageLoop::Run() {
  run_thread_.store(std::this_thread::get_id());
  while (true) {
    DrainWake();
    if (g_signal_seen && owns_signals_) Quit(0);
    if (quit_.load()) break;
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (task) task();
    FireDueTimers();
    if (quit_.load()) break;
    int timeout = NextTimeoutMs();
    if (timeout != 0) {
      pollfd p{wake_fd_, POLLIN, 0};
      poll(&p, 1, timeout);
    }
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    dropped.swap(tasks_);
  }
  return exit_code_.load();
}

MessageLoop& MainMessageLoop() {
  static MessageLoop* loop = new MessageLoop;  // lives until process exit
  return *loop;
}

}  // namespace win32
