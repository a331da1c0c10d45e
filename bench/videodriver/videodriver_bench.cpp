// Driver-level timings on the simulated card, each beside its reference:
//  - a register read as a device-control request through the I/O manager and
//    the driver, against a real system-call round trip that carries a 4-byte
//    answer out of the kernel (FIONREAD on a pipe), as a device-control
//    request to a real driver does; the card's own register decode, which
//    ours includes, is printed beside them;
//  - the latency from a raised interrupt message to a woken waiter on the
//    registered event, against a two-hop condition-variable hand-off (the
//    message hops from the raiser to the deferred-routine thread, which sets
//    the event, to the waiter).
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
#include "card.h"
#include "io_manager.h"
#include "kestrel_ioctl.h"
#include "sim_system.h"

namespace {

using Clock = std::chrono::steady_clock;

double NsPer(Clock::duration d, long n) {
  return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(n);
}

// An event that a waiter blocks on.
class WaitEvent : public kio::EventObject {
 public:
  void Set() override {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    cv_.notify_one();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return set_; });
    set_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

struct Percentiles {
  double p50, p99;
};

Percentiles Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

// Times `rounds` hand-offs: `raise` on this thread, a waiter thread woken by
// `wait`, which reports back through a second hand-off.
template <class Raise, class Wait>
Percentiles Latency(int rounds, Raise raise, Wait wait) {
  std::vector<double> samples;
  samples.reserve(rounds);
  std::mutex mu;
  std::condition_variable cv;
  Clock::time_point woke;
  int seen = 0;
  std::thread waiter([&] {
    for (int i = 0; i < rounds; ++i) {
      wait();
      std::lock_guard lock(mu);
      woke = Clock::now();
      ++seen;
      cv.notify_one();
    }
  });
  for (int i = 0; i < rounds; ++i) {
    Clock::time_point start = Clock::now();
    raise();
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return seen > i; });
    samples.push_back(std::chrono::duration<double, std::micro>(woke - start).count());
  }
  waiter.join();
  return Of(samples);
}

}  // namespace

int main(int argc, char** argv) {
  bench_args::NoArguments(argc, argv, "usage: videodriver_bench  (no arguments)\n");
  if (videosim::SystemStart(1, videosim::ClockMode::Stepped) != 0) {
    std::fprintf(stderr, "the simulated system did not start\n");
    return 1;
  }
  videosim::Card* card = videosim::GetCard(0);
  kio::Guid g;
  kio::ParseGuid(KESTREL_INTERFACE_GUID_STRING, &g);
  kio::Handle h = 0;
  kio::Open(kio::EnumerateInterfaces(g).at(0).path, kio::kGenericRead | kio::kGenericWrite, 0, &h);

  // Register read round trip.
  const long n = 200000;
  uint32_t offset = 0x1814, value = 0;
  volatile uint32_t sink = 0;
  auto t0 = Clock::now();
  for (long i = 0; i < n; ++i) {
    kio::DeviceControl(h, IOCTL_KESTREL_REGISTER_READ, &offset, 4, &value, 4, nullptr);
    sink = sink + value;
  }
  double ours = NsPer(Clock::now() - t0, n);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0 || ::write(pipe_fds[1], "abcd", 4) != 4) return 1;
  t0 = Clock::now();
  for (long i = 0; i < n; ++i) {
    int pending = 0;
    ::ioctl(pipe_fds[0], FIONREAD, &pending);
    sink = sink + static_cast<uint32_t>(pending);
  }
  double reference = NsPer(Clock::now() - t0, n);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  t0 = Clock::now();
  for (long i = 0; i < n; ++i) sink = sink + card->MmioRead32(card->RegisterBase() + offset);
  double decode = NsPer(Clock::now() - t0, n);
  std::printf(
      "register read via device control: ours %.0f ns; system call (FIONREAD) %.0f ns; "
      "ours/reference %.2f"
      " (card decode alone %.0f ns)\n",
      ours, reference, ours / reference, decode);

  // Message to woken waiter.
  auto* event = new WaitEvent();
  kio::Handle e = kio::InsertHandle(event, kio::kAccessAll);
  KESTREL_EVENT_REGISTRATION reg{2, 0, e};
  kio::DeviceControl(h, IOCTL_KESTREL_REGISTER_EVENT, &reg, sizeof reg, nullptr, 0, nullptr);
  const int rounds = 5000;
  Percentiles msg = Latency(
      rounds, [&] { card->RaiseMessage(2); }, [&] { event->Wait(); });
  // The reference: a relay thread woken by the raiser wakes the waiter.
  WaitEvent first, second;
  std::atomic<bool> stop{false};
  std::thread relay([&] {
    for (;;) {
      first.Wait();
      if (stop) return;
      second.Set();
    }
  });
  Percentiles ref = Latency(
      rounds, [&] { first.Set(); }, [&] { second.Wait(); });
  stop = true;
  first.Set();
  relay.join();
  std::printf(
      "message to woken waiter: ours p50 %.1f us p99 %.1f us; two-hop condition-variable hand-off "
      "p50 %.1f us"
      " p99 %.1f us; ours/reference p50 %.2f p99 %.2f\n",
      msg.p50, msg.p99, ref.p50, ref.p99, msg.p50 / ref.p50, msg.p99 / ref.p99);

  kio::CloseHandle(h);
  kio::CloseHandle(e);
  event->Release();
  videosim::SystemStop();
  return 0;
}
