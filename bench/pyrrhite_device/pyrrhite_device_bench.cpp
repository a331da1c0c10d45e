// Prints ours, the reference's and ours/reference for:
//  - a register read round trip through the whole stack (library export,
//    Windows layer, I/O manager, driver, simulated card), against a real
//    system-call round trip that carries a 4-byte answer out of the kernel
//    (FIONREAD on a pipe), as a device-control request to a real driver is;
//  - the latency from a message the card raises to the woken hook callback,
//    against a three-hop thread hand-off on condition variables (the stack
//    hops from the raiser to the driver's deferred-routine thread, to the
//    library's dispatch thread, to the hook's thread).
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "../bench_args.h"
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
    std::printf("%-28s p%02d  ours %10.3f us  reference %10.3f us  ours/reference %8.2f\n", what,
                static_cast<int>(p * 100), a, b, b > 0 ? a / b : 0.0);
  }
}

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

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

int main(int argc, char** argv) {
  bench_args::NoArguments(argc, argv, "usage: pyrrhite_device_bench  (no arguments)\n");
  win32::AttachToSystemHandles();
  if (videosim::SystemStart(1, videosim::ClockMode::Stepped) < 0) return 1;
  KESTREL_HANDLE h = KESTREL_DeviceAcquire(0);
  if (!h) return 1;

  // Register read round trip, against a system call that answers 4 bytes.
  uint32_t value = 0;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  if (::write(pipe_fds[1], "abc", 3) != 3) return 1;
  auto ours = Sample(200, 100, [&] { KESTREL_ReadWriteAddr(h, 1, 0x00C, &value); });
  auto ref = Sample(200, 100, [&] {
    int pending = 0;
    ::ioctl(pipe_fds[0], FIONREAD, &pending);
    value = static_cast<uint32_t>(pending);
  });
  if (value != 3) return 1;
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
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
  // The reference: three relay threads, each woken by the one before.
  constexpr int kHops = 3;
  Signal hops[kHops];
  Clock::time_point woken;
  std::atomic<bool> stop{false};
  std::vector<std::thread> relays;
  for (int k = 0; k < kHops; ++k) {
    relays.emplace_back([&, k] {
      for (;;) {
        hops[k].Wait();
        if (stop) return;
        if (k + 1 < kHops) {
          hops[k + 1].Raise();
        } else {
          woken = Clock::now();
          g_hook_called.Raise();
        }
      }
    });
  }
  std::vector<double> handoff;
  for (int i = 0; i < 2000; ++i) {
    auto t0 = Clock::now();
    hops[0].Raise();
    g_hook_called.Wait();
    handoff.push_back(Micros(woken - t0));
  }
  stop = true;
  for (Signal& hop : hops) hop.Raise();
  for (std::thread& t : relays) t.join();
  Report("message to woken hook", latency, handoff);

  KESTREL_DeviceRelease(h);
  videosim::SystemStop();
  return 0;
}
