// Thread start, naming and join on std::thread and pthread names.
#include "tl_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace win32 {

// Start launches Run on a new thread and blocks until Run has stored the id and applied the name
// and priority, so those two must be set before Start. Terminate only raises a flag and wakes the
// thread's queue; the body has to poll the flag and return by itself.
void SetCurrentThreadName(const std::string& name) {
  // pthread_setname_np rejects a name longer than 15 bytes plus the terminator instead of
  // shortening it.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string CurrentThreadName() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

void SetCurrentThreadPriority(ThreadPriority priority) {
  int nice = priority == ThreadPriority::kLower         ? 2
             : priority == ThreadPriority::kBelowNormal ? 1
                                                        : 0;
  if (nice == 0) return;
  // Per-thread niceness on Linux: the thread's own id as a process id.
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), current + nice);
}

Thread::~Thread() {
  Join();
}

void Thread::Start() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
  running_.Wait();
}

void Thread::Run() {
  id_.store(CurrentThreadId(), std::memory_order_release);
  if (!name_.empty()) SetCurrentThreadName(name_);
  SetCurrentThreadPriority(priority_);
  running_.Set();
  Execute();
  finished_.Set();
}

void Thread::Terminate() {
  // The flag is stored before the wake, so a body woken from its queue finds it set.
  terminated_.store(true, std::memory_order_release);
  if (ThreadId id = Id()) {
    if (auto q = FindMessageQueue(id)) q->Wake();
  }
}

void Thread::Join() {
  if (thread_.joinable()) thread_.join();
}

bool Thread::WaitFor(uint32_t timeout_ms) {
  if (!started_) return true;
  if (!finished_.Wait(timeout_ms)) return false;
  // finished_ is set while the thread is still unwinding; the join also waits for its thread-local
  // objects, and so for the closing of its queue.
  Join();
  return true;
}

}  // namespace win32
