#include "tlWinsock.h"

#include <atomic>
#include <csignal>

namespace tl {

namespace {
std::atomic<int32_t> g_refCount{0};
std::atomic<bool> g_started{false};
}  // namespace

int32_t WinsockStartUp() {
  g_refCount.fetch_add(1);
  if (!g_started.load()) {
    // Nothing to start here: sends use MSG_NOSIGNAL, so no SIGPIPE handling
    // is needed either.
    g_started.store(true);
  }
  return 0;
}

void WinsockCleanUp() {
  if (g_refCount.fetch_sub(1) == 1) g_started.store(false);
}

bool WinsockStarted() {
  return g_started.load();
}
int32_t WinsockRefCount() {
  return g_refCount.load();
}

}  // namespace tl
