// Frame-set throughput, measured beside its physical limit in one run:
//  - memcpy of a 39,600,000-byte frame set (four channels of video, audio and
//    VANC), 1 thread and 4 threads (one channel each), out of cache;
//  - capture of a full frame set on four channels;
//  - playout of a full frame set on four channels;
//  - capture and playout at the same time.
// The simulated card's clock runs on demand: a frame passes whenever the
// library polls the card's slots, so the transfers never wait for time.
// Prints bytes per second and the ratio to single-thread memcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame_transfer.h"
#include "pyrrhite_frames.h"
#include "sim_system.h"
#include "transfer_control.h"
#include "win32_deviceio.h"

namespace {

constexpr uint32_t kChannelSet =
    KESTREL_VIDEO_BYTES + KESTREL_AUDIO_BYTES + KESTREL_VANC_BYTES;  // 9,900,000
constexpr size_t kFrameSet = 4ull * kChannelSet;                     // 39,600,000
// Enough distinct buffers that a copy never finds its source in the cache.
constexpr int kRotation = 4;

KESTREL_HANDLE g_card = nullptr;

struct Buffers {
  std::vector<std::vector<uint8_t>> src, dst;
  Buffers() {
    for (int i = 0; i < kRotation; ++i) {
      src.emplace_back(kFrameSet, static_cast<uint8_t>(i + 1));
      dst.emplace_back(kFrameSet, 0);
    }
  }
};
Buffers& Bufs() {
  static Buffers b;
  return b;
}

void BM_Memcpy(benchmark::State& state) {
  Buffers& b = Bufs();
  const int threads = state.threads();
  const size_t part = kFrameSet / threads;
  const size_t at = part * state.thread_index();
  int k = 0;
  for (auto _ : state) {
    std::memcpy(b.dst[k].data() + at, b.src[(k + 1) % kRotation].data() + at, part);
    benchmark::ClobberMemory();
    k = (k + 1) % kRotation;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(part));
}

KESTREL_TransferRequest FullRequest(uint8_t channel) {
  KESTREL_TransferRequest r{};
  r.channel = channel;
  r.buffer_type_mask = KESTREL_BUFFER_ALL;
  r.video_length = KESTREL_VIDEO_BYTES;
  r.vanc_length = KESTREL_VANC_BYTES;
  r.audio_length = KESTREL_AUDIO_BYTES;
  r.slot_count = 1;
  return r;
}

bool CaptureFrameSet() {
  for (uint8_t c = 0; c < 4; ++c) {
    KESTREL_TransferRequest r = FullRequest(c);
    KESTREL_TransferResult res{};
    if (KESTREL_InputFrameBufferInit(g_card, c, 0) != 0) return false;
    if (KESTREL_TransferInputFrameBuffer(g_card, &r, &res, 1) != 0) return false;
  }
  return true;
}

bool PlayFrameSet() {
  for (uint8_t c = 0; c < 4; ++c) {
    KESTREL_TransferRequest r = FullRequest(c);
    if (KESTREL_TransferOutputFrameBuffer(g_card, &r, 1) != 0) return false;
  }
  return true;
}

void BM_Capture(benchmark::State& state) {
  for (auto _ : state) {
    if (!CaptureFrameSet()) state.SkipWithError("capture failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kFrameSet));
}

void BM_Playout(benchmark::State& state) {
  KESTREL_OutputFrameBufferInit(g_card, 0xF);
  for (auto _ : state) {
    if (!PlayFrameSet()) state.SkipWithError("playout failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kFrameSet));
}

// Captures one channel, again when the frame was overwritten or missed: with
// playout polling the same on-demand clock, frames pass faster than capture
// alone would make them, as they would on a card whose host falls behind.
bool CaptureChannelRetrying(uint8_t c, int64_t& retries) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    KESTREL_TransferRequest r = FullRequest(c);
    KESTREL_TransferResult res{};
    if (KESTREL_InputFrameBufferInit(g_card, c, 0) != 0) return false;
    int rc = KESTREL_TransferInputFrameBuffer(g_card, &r, &res, 1);
    if (rc == 0) return true;
    if (rc != 1627 && rc != 1359) return false;
    ++retries;
  }
  return false;
}

// Thread 0 captures while thread 1 plays out; only whole frame sets count.
void BM_CaptureAndPlayout(benchmark::State& state) {
  if (state.thread_index() == 1) KESTREL_OutputFrameBufferInit(g_card, 0xF);
  int64_t retries = 0;
  for (auto _ : state) {
    bool ok = true;
    if (state.thread_index() == 0) {
      for (uint8_t c = 0; c < 4 && ok; ++c) ok = CaptureChannelRetrying(c, retries);
    } else {
      ok = PlayFrameSet();
    }
    if (!ok) state.SkipWithError("transfer failed");
  }
  if (state.thread_index() == 0) state.counters["capture_retries"] = static_cast<double>(retries);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kFrameSet));
}

// Keeps each benchmark's rate for the summary.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end() && !r.error_occurred) rates[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

BENCHMARK(BM_Memcpy)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Capture)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Playout)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureAndPlayout)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // What the library's flags did not take is a mistake, not something to ignore.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  win32::AttachToSystemHandles();
  if (videosim::SystemStart(1, videosim::ClockMode::OnDemand) < 0) {
    std::fprintf(stderr, "the simulated system did not start\n");
    return 1;
  }
  // A full 345,600 bytes of audio a frame, so that a frame set is whole.
  videosim::SetAudioWordsPerFrame(0, KESTREL_AUDIO_BYTES / 4);
  g_card = KESTREL_DeviceAcquire(0);
  if (!g_card) {
    std::fprintf(stderr, "no card\n");
    return 1;
  }
  // Bring the card's slots into step, and touch every page of both DMA
  // buffers and of the copy buffers, before timing.
  videosim::StepFrames(0, 2);
  KESTREL_OutputFrameBufferInit(g_card, 0xF);
  if (!CaptureFrameSet() || !PlayFrameSet()) {
    std::fprintf(stderr, "the warm-up transfers failed\n");
    return 1;
  }
  Bufs();
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  KESTREL_DeviceRelease(g_card);
  videosim::SystemStop();

  auto rate = [&](const char* prefix) {
    for (auto& [name, value] : reporter.rates)
      if (name.rfind(prefix, 0) == 0) return value;
    return 0.0;
  };
  const double reference = rate("BM_Memcpy/real_time/threads:1");
  std::printf("\n%-34s %14s %14s %8s\n", "frame set of 39,600,000 bytes", "ours MB/s",
              "memcpy MB/s", "ratio");
  for (const char* name : {"BM_Memcpy/real_time/threads:4", "BM_Capture/real_time",
                           "BM_Playout/real_time", "BM_CaptureAndPlayout/real_time/threads:2"}) {
    double ours = rate(name);
    std::printf("%-34s %14.1f %14.1f %8.3f\n", name, ours / 1e6, reference / 1e6,
                reference > 0 ? ours / reference : 0.0);
  }
  std::printf("(goal: capture and playout each at 0.9 or more of single-thread memcpy)\n");
  return 0;
}
