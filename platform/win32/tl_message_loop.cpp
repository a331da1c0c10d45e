// Message loop on a self-pipe: posts, quit requests and signal handlers write
// one byte to wake poll(); timers set poll's time-out.
#include "tl_message_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
    char b = 's';
    ssize_t r = write(fd, &b, 1);
    (void)r;
  }
  errno = saved;
}

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
}  // namespace

MessageLoop::MessageLoop() {
  if (pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) wake_fds_[0] = wake_fds_[1] = -1;
}

MessageLoop::~MessageLoop() {
  if (owns_signals_) {
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    for (int s : kQuitSignals) sigaction(s, &sa, nullptr);
    g_signal_fd = -1;
  }
  for (int fd : wake_fds_)
    if (fd >= 0) close(fd);
}

void MessageLoop::Wake() {
  char b = 'w';
  ssize_t r = write(wake_fds_[1], &b, 1);  // a full pipe already means "wake"
  (void)r;
}

void MessageLoop::DrainWakePipe() {
  char buf[256];
  while (read(wake_fds_[0], buf, sizeof buf) > 0) {
  }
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
    timers_[id] = Timer{interval_ms, std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms),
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
  g_signal_fd = wake_fds_[1];
  struct sigaction sa{};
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
  while (true) {
    DrainWakePipe();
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
      pollfd p{wake_fds_[0], POLLIN, 0};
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
