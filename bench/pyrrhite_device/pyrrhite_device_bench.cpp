// Prints ours, the reference's and the ratio for:
//  - a register read round trip through the whole stack (library export,
//    Windows layer, I/O manager, driver, simulated card), against a plain
//    4-byte copy from memory;
//  - the latency from a message the card raises to the woken hook callback,
//    against a two-hop thread hand-off on condition variables (the stack hops
//    from the raiser to the dispatch thread to the hook thread).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "device_state.h"
#include "pyrrhite.h"
#include "sim_system.h"
#include "transport.h"
#include "win32_deviceio.h"

using Clock = std::chrono::steady_clock;

namespace {

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& ref) {
  for (double p : {0.50, 0.99}) {
    double a = Percentile(ours, p), b = Percentile(ref, p);
    std::printf("%-28s p%02d  ours %10.3f us  reference %10.3f us  ratio %8.1f\n", what, static_cast<int>(p * 100),
                a, b, b > 0 ? a / b : 0.0);
  }
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Time for `batch` operations, in microseconds per operation.
template <class F>
std::vector<double> Sample(int samples, int batch, F op) {
  std::vector<double> out;
  for (int s = 0; s < samples; ++s) {
    auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) op();
    out.push_back(Micros(Clock::now() - t0) / batch);
  }
  return out;
}

struct Signal {
  std::mutex m;
  std::condition_variable cv;
  bool set = false;
  void Raise() {
    std::lock_guard<std::mutex> l(m);
    set = true;
    cv.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return set; });
    set = false;
  }
};

Signal g_hook_called;
Clock::time_point g_hook_time;

int FieldHook(void*) {
  g_hook_time = Clock::now();
  g_hook_called.Raise();
  return 1;
}

}  // namespace

int main() {
  win32::AttachToSystemHandles();
  if (videosim::SystemStart(1, videosim::ClockMode::Stepped) < 0) return 1;
  KESTREL_HANDLE h = KESTREL_DeviceAcquire(0);
  if (!h) return 1;

  // Register read round trip.
  uint32_t value = 0;
  volatile uint32_t region[4] = {1, 2, 3, 4};
  auto ours = Sample(200, 100, [&] { KESTREL_ReadWriteAddr(h, 1, 0x00C, &value); });
  auto ref = Sample(200, 100, [&] {
    uint32_t v = region[3];
    std::memcpy(&value, &v, sizeof v);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  });
  Report("register read round trip", ours, ref);

  // Raised message to woken hook.
  KESTREL_FieldEvent(h, FieldHook, nullptr);
  std::vector<double> latency;
  for (int i = 0; i < 2000; ++i) {
    auto t0 = Clock::now();
    videosim::RaiseMessage(0, KESTREL_MSG_FIELD);
    g_hook_called.Wait();
    latency.push_back(Micros(g_hook_time - t0));
  }
  Signal hop1, hop2;
  Clock::time_point woken;
  std::atomic<bool> stop{false};
  std::thread a([&] {
    for (;;) {
      hop1.Wait();
      if (stop) return;
      hop2.Raise();
    }
  });
  std::thread b([&] {
    for (;;) {
      hop2.Wait();
      if (stop) return;
      woken = Clock::now();
      g_hook_called.Raise();
    }
  });
  std::vector<double> handoff;
  for (int i = 0; i < 2000; ++i) {
    auto t0 = Clock::now();
    hop1.Raise();
    g_hook_called.Wait();
    handoff.push_back(Micros(woken - t0));
  }
  stop = true;
  hop1.Raise();
  hop2.Raise();
  a.join();
  b.join();
  Report("message to woken hook", latency, handoff);

  KESTREL_DeviceRelease(h);
  videosim::SystemStop();
  return 0;
}
