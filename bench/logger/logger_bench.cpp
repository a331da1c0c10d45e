// Logger benchmark: the producer's cost of one GlobalLog call (1, 4 and 8
// threads) and the drain rate (lines written per second), each beside
// spdlog's asynchronous file logger doing the same work in the same run.
//
// Producers post batches that fit both queues, and each round waits until
// the writer has drained, so neither side is measured while dropping or
// blocking. Producer rounds and the plain drain write to a fresh folder in
// memory (/dev/shm when there is one), so that waiting for the writers between
// rounds does not depend on the disk; the flushed drain writes to a fresh
// folder under $TMPDIR (or /tmp), where flushing means something.
//
// A flush means the same on both sides: GlobalLog's flush puts the line on
// the disk (fdatasync), so spdlog's flushing file sink does too.
#include <spdlog/async.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../bench_args.h"
#include "tlLogFile.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 4000;  // per round, all threads together; below both queue limits
constexpr int kRounds = 15;
std::string g_dir;       // in memory when possible
std::string g_disk_dir;  // on the disk

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs `threads` producers, each calling log(i) kBatch/threads times; returns
// the mean nanoseconds per call seen by a producer.
double ProducerRound(int threads, const std::function<void(int)>& log) {
  const int per_thread = kBatch / threads;
  std::vector<double> ns(threads);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      auto t0 = Clock::now();
      for (int i = 0; i < per_thread; ++i) log(i);
      ns[t] = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / per_thread;
    });
  while (ready.load() < threads) std::this_thread::yield();
  go = true;
  for (auto& t : ts) t.join();
  double sum = 0;
  for (double v : ns) sum += v;
  return sum / threads;
}

void WaitUntil(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

const std::string kMsg = "Sending Tallyline event: host=10.0.0.17 port=7788 command=preset 12 take";

// spdlog's file sink with a flush that reaches the disk.
class SyncingFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit SyncingFileSink(const std::string& file) : file_(std::fopen(file.c_str(), "wb")) {
    if (!file_) throw spdlog::spdlog_ex("cannot open " + file, errno);
  }
  ~SyncingFileSink() override { std::fclose(file_); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), file_);
  }
  void flush_() override {
    std::fflush(file_);
    ::fdatasync(::fileno(file_));
  }

 private:
  std::FILE* file_;
};

std::shared_ptr<spdlog::logger> MakeSpdlog(const std::string& file, bool flush_each) {
  spdlog::init_thread_pool(8192, 1);
  spdlog::sink_ptr sink;
  if (flush_each) {
    sink = std::make_shared<SyncingFileSink>(file);
  } else {
    sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, true);
  }
  auto logger = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                       spdlog::async_overflow_policy::block);
  logger->set_pattern("%d-%m-%y %H:%M:%S.%e: %v", spdlog::pattern_time_type::local);
  if (flush_each) logger->flush_on(spdlog::level::info);
  return logger;
}

// Median producer cost of ours and spdlog's; their rounds alternate so that
// both see the same load on a shared machine.
std::pair<double, double> Producers(int threads) {
  tl::CreateGlobalLog(g_dir + "/ours-p" + std::to_string(threads), "bench", "v1.0 build 0",
                      tl::lrDaily, 31, 0, false);
  std::atomic<int> written{0};
  tl::GetGlobalLog().SetOnLog([&](tl::TDateTime, const std::string&) { ++written; });
  auto spd = MakeSpdlog(g_dir + "/spd-p" + std::to_string(threads) + ".log", true);
  std::vector<double> ours, theirs;
  for (int r = 0; r < kRounds; ++r) {
    int target = written.load() + kBatch / threads * threads;
    ours.push_back(ProducerRound(threads, [](int) { tl::GlobalLog(kMsg); }));
    WaitUntil([&] { return written.load() >= target; });
    theirs.push_back(ProducerRound(threads, [&](int) { spd->info(kMsg); }));
    WaitUntil([] { return spdlog::thread_pool()->queue_size() == 0; });
  }
  tl::FreeGlobalLog();
  spd.reset();
  spdlog::shutdown();
  return {Median(ours), Median(theirs)};
}

// Lines per second from the first post until the writer has written all.
double OursDrain(bool flush_each, int lines) {
  std::string folder = (flush_each ? g_disk_dir : g_dir) + (flush_each ? "/ours-df" : "/ours-d");
  auto log = std::make_unique<tl::TtlLogFile>(folder, "drain", "v1.0 build 0", tl::lrDaily, 31, 0,
                                              "LogFile");
  log->WaitForStart();
  auto t0 = Clock::now();
  for (int i = 0; i < lines; ++i) log->Log(kMsg, flush_each);
  log.reset();  // stop: everything posted is written first
  return lines / std::chrono::duration<double>(Clock::now() - t0).count();
}

double SpdlogDrain(bool flush_each, int lines) {
  auto logger = MakeSpdlog(
      (flush_each ? g_disk_dir : g_dir) + (flush_each ? "/spd-df.log" : "/spd-d.log"), flush_each);
  auto t0 = Clock::now();
  for (int i = 0; i < lines; ++i) logger->info(kMsg);
  logger.reset();
  spdlog::shutdown();  // joins the worker after the queue is drained
  return lines / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  bench_args::NoArguments(argc, argv, "usage: bench_logger  (no arguments)\n");
  auto make_dir = [](const std::string& base) {
    std::string tmpl = base + "/bench-logger-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
  };
  const char* tmp = std::getenv("TMPDIR");
  g_disk_dir = make_dir(tmp && *tmp ? tmp : "/tmp");
  g_dir = make_dir("/dev/shm");
  if (g_dir.empty()) g_dir = g_disk_dir;
  if (g_disk_dir.empty()) {
    std::perror("mkdtemp");
    return 1;
  }

  std::printf("%-44s %14s %14s %12s\n", "measure", "ours", "spdlog", "ours/spdlog");
  for (int threads : {1, 4, 8}) {
    auto [ours, theirs] = Producers(threads);
    std::printf("%-44s %11.1f ns %11.1f ns %12.2f\n",
                ("producer cost per GlobalLog, " + std::to_string(threads) + " thread(s)").c_str(),
                ours, theirs, ours / theirs);
  }
  {
    double ours = OursDrain(false, 9000), theirs = SpdlogDrain(false, 9000);
    std::printf("%-44s %9.0f l/s %9.0f l/s %12.2f\n", "drain rate, no flush per line", ours, theirs,
                ours / theirs);
  }
  {
    // Both flush every line to the disk (fdatasync).
    double ours = OursDrain(true, 500), theirs = SpdlogDrain(true, 500);
    std::printf("%-44s %9.0f l/s %9.0f l/s %12.2f\n", "drain rate, flush per line (GlobalLog)",
                ours, theirs, ours / theirs);
  }
  std::printf(
      "(producer ratio <= 1.00 meets the goal; drain ratios are ours/spdlog, higher is faster)\n");
  std::system(("rm -rf '" + g_dir + "' '" + g_disk_dir + "'").c_str());
  return 0;
}
