// Benchmarks of the service tools.
//
// 1. tagloader's pass-through against cat: both get the same stream (a
//    package header plus --bytes of payload, 1 GB by default) through a pipe
//    in the same run; the figures are throughput and ours/cat.
// 2. SpiProgrammer on the simulated bridge: the virtual time of a full
//    16 MiB program and verify, against the floor of the programming
//    algorithm itself on that part (every bridge call it must make at the
//    bridge's per-call cost, every busy poll's 1 ms sleep, the start-up
//    sleeps), with the flash's physical floor (sector erases, page programs
//    and reading the image at the SPI clock) printed beside.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../bench_args.h"

namespace {

constexpr const char* kUsage =
    "usage: tools_bench [--bytes N] [--image-bytes N]\n"
    "  --bytes N        payload through tagloader and cat (default 1073741824)\n"
    "  --image-bytes N  flash image, 1 to 16777216 (default 16777216)\n";

struct Options {
  unsigned long long bytes = 1ull << 30;
  unsigned long long image_bytes = 16ull << 20;
};

std::string header() {
  std::string h(256, '\0');
  h.replace(0, 4, "BRPK");
  h[12] = 3;
  h[31] = 1;
  h.replace(32, 14, "TessaritePanel");
  return h;
}

// Streams `prefix` then `bytes` of payload into the program's standard input
// and counts what comes out; gives seconds, or a negative value on failure.
double time_pipe(const std::vector<std::string>& argv, const std::string& prefix,
                 const std::vector<char>& block, unsigned long long bytes,
                 unsigned long long* out_bytes) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::thread writer([&] {
    bool ok = ::write(in[1], prefix.data(), prefix.size()) == static_cast<ssize_t>(prefix.size());
    unsigned long long left = bytes;
    while (ok && left > 0) {
      const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
      std::size_t done = 0;
      while (done < n) {
        const ssize_t w = ::write(in[1], block.data() + done, n - done);
        if (w <= 0) {
          ok = false;
          break;
        }
        done += static_cast<std::size_t>(w);
      }
      left -= n;
    }
    ::close(in[1]);
  });
  std::vector<char> sink(1 << 17);
  *out_bytes = 0;
  for (;;) {
    const ssize_t r = ::read(out[0], sink.data(), sink.size());
    if (r <= 0) break;
    *out_bytes += static_cast<unsigned long long>(r);
  }
  writer.join();
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? secs : -1;
}

int bench_tagloader(const Options& o) {
  std::vector<char> block(1 << 20);
  std::mt19937 rng(1);
  for (char& c : block) c = static_cast<char>(rng());
  const std::string h = header();
  unsigned long long ours_out = 0, cat_out = 0;
  // Interleaved, best of three, so that neither gets the warmer machine.
  double ours = 1e30, ref = 1e30;
  for (int i = 0; i < 3; ++i) {
    const double t1 =
        time_pipe({TAGLOADER_BIN, "TessaritePanel", "3"}, h, block, o.bytes, &ours_out);
    const double t2 = time_pipe({"/bin/cat"}, h, block, o.bytes, &cat_out);
    if (t1 < 0 || t2 < 0 || ours_out != o.bytes || cat_out != o.bytes + h.size()) {
      std::fprintf(stderr, "pass-through run failed\n");
      return 1;
    }
    ours = std::min(ours, t1);
    ref = std::min(ref, t2);
  }
  const double mb = static_cast<double>(o.bytes + h.size()) / 1e6;
  std::printf("tagloader pass-through, %llu bytes through a pipe (best of 3)\n", o.bytes);
  std::printf("  ours (tagloader): %8.1f MB/s  %.3f s\n", mb / ours, ours);
  std::printf("  reference (cat):  %8.1f MB/s  %.3f s\n", mb / ref, ref);
  std::printf("  ratio ours/cat:   %8.3f  (goal >= 1.0)\n", ref / ours);
  return 0;
}

std::map<std::string, unsigned long long> read_report(const std::string& path) {
  std::map<std::string, unsigned long long> m;
  std::ifstream in(path);
  std::string k;
  unsigned long long v;
  while (in >> k >> v) m[k] = v;
  return m;
}

// The simulated part's timing (its defaults): each bridge transfer costs one
// USB round trip plus its bytes at the SPI clock; the flash is busy 150 ms
// per 64 KiB sector erase and 400 us per page program.
constexpr double kCallNs = 125e3;
constexpr double kSpiHz = 60e6 / 4;  // divider code 2
constexpr double kSectorEraseNs = 150e6;
constexpr double kPageProgramNs = 400e3;
constexpr unsigned kSectors = 256;

// The time the programming algorithm needs on that part when nothing else
// costs anything: its bridge calls, its sleeps and its waits for the flash.
class AlgorithmClock {
 public:
  void call(unsigned bytes) { ns_ += kCallNs + bytes * 8 * 1e9 / kSpiHz; }
  void sleep_ms(unsigned ms) { ns_ += ms * 1e6; }
  // Status polls (2 bytes each), 1 ms apart, until the flash has been busy
  // for busy_ns since the command that started it.
  void wait_ready(double busy_ns) {
    const double start = ns_;
    for (;;) {
      call(2);
      if (ns_ - start >= busy_ns) return;
      sleep_ms(1);
    }
  }
  double seconds() const { return ns_ / 1e9; }

  // Start-up, bring-up and identification of one run.
  void bring_up() {
    sleep_ms(500);  // settle after start
    sleep_ms(1);    // after each SPI master init
    sleep_ms(1);
    call(2);  // expander: direction
    call(2);  // expander: outputs
    wait_ready(0);
    call(4);  // identification
    wait_ready(0);
  }
  void clean_up() {
    call(2);  // expander outputs high
    call(2);  // expander lines back to inputs
  }

 private:
  double ns_ = 0;
};

double algorithm_floor_s(unsigned long long image_bytes) {
  AlgorithmClock program;
  program.bring_up();
  program.wait_ready(0);
  for (unsigned s = 0; s < kSectors; ++s) {
    program.call(1);  // write enable
    program.call(4);  // sector erase
    program.wait_ready(kSectorEraseNs);
  }
  AlgorithmClock verify;
  verify.bring_up();
  for (unsigned long long at = 0; at < image_bytes; at += 256) {
    const unsigned n = static_cast<unsigned>(image_bytes - at < 256 ? image_bytes - at : 256);
    program.wait_ready(0);
    program.call(1);      // write enable
    program.call(n + 4);  // page program
    program.wait_ready(kPageProgramNs);
    verify.call(5);  // fast read command
    verify.call(n);  // the page
  }
  program.clean_up();
  verify.clean_up();
  return program.seconds() + verify.seconds();
}

int run_programmer(const std::string& mode, const std::string& image, const std::string& flash,
                   const std::string& report) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("AXM40_SIM_FLASH", flash.c_str(), 1);
    ::setenv("AXM40_SIM_REPORT", report.c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(SPI_PROGRAMMER_BIN, SPI_PROGRAMMER_BIN, mode.c_str(), image.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int bench_programmer(const Options& o) {
  char tmpl[] = "/tmp/tools_bench_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string image = dir + "/image.bit", flash = dir + "/flash.bin",
                    report = dir + "/report.txt";
  {
    std::vector<char> data(o.image_bytes);
    std::mt19937 rng(2);
    for (char& c : data) c = static_cast<char>(rng());
    std::ofstream(image, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  const auto start = std::chrono::steady_clock::now();
  const int rc_p = run_programmer("-p", image, flash, report);
  const auto prog = read_report(report);
  const int rc_v = run_programmer("-v", image, flash, report);
  const auto ver = read_report(report);
  const double real_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::system(("rm -rf '" + dir + "'").c_str());
  if (rc_p != 0 || rc_v != 0 || prog.empty() || ver.empty() || prog.at("violations") != 0) {
    std::fprintf(stderr, "programmer run failed (%d, %d)\n", rc_p, rc_v);
    return 1;
  }
  const double pages = static_cast<double>((o.image_bytes + 255) / 256);
  const double physical_s = kSectors * kSectorEraseNs / 1e9 + pages * kPageProgramNs / 1e9 +
                            static_cast<double>(o.image_bytes) * 8 / kSpiHz;
  const double floor_s = algorithm_floor_s(o.image_bytes);
  const double ours_s = static_cast<double>(prog.at("virtual_ns") + ver.at("virtual_ns")) / 1e9;
  std::printf("SpiProgrammer, full erase + program + verify of %llu bytes (simulated time)\n",
              o.image_bytes);
  std::printf("  ours:                 %8.2f s  (program %.2f s, verify %.2f s; %.2f s real)\n",
              ours_s, prog.at("virtual_ns") / 1e9, ver.at("virtual_ns") / 1e9, real_s);
  std::printf(
      "  algorithm floor:      %8.2f s  (bridge calls at 125 us + bytes at 15 MHz, 1 ms per"
      " busy poll, start-up sleeps)\n",
      floor_s);
  std::printf("  ratio ours/floor:     %8.3f\n", ours_s / floor_s);
  std::printf(
      "  flash physical floor: %8.2f s  (erase 256 x 150 ms, %.0f pages x 400 us, read at"
      " 15 MHz; ours/physical %.3f)\n",
      physical_s, pages, ours_s / physical_s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    if (bench_args::IsHelp(argv[i])) bench_args::Usage(kUsage);
    const bool bytes = std::strcmp(argv[i], "--bytes") == 0;
    if (!bytes && std::strcmp(argv[i], "--image-bytes") != 0) {
      const std::string line = std::string("unknown option ") + argv[i];
      bench_args::Usage(kUsage, line.c_str());
    }
    if (i + 1 == argc) {
      const std::string line = std::string(argv[i]) + " needs a value";
      bench_args::Usage(kUsage, line.c_str());
    }
    if (bytes)
      o.bytes = bench_args::Count(argv[i + 1], 1, 1ull << 40, kUsage);
    else
      o.image_bytes = bench_args::Count(argv[i + 1], 1, 16ull << 20, kUsage);
  }
  int rc = bench_tagloader(o);
  rc |= bench_programmer(o);
  return rc;
}
