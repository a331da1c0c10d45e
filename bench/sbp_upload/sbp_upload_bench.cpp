// Software upload rate against the card protocol's plain request/reply rate.
//
// One device (event loop in its own thread) serves a 16-bit parameter and the
// upload handlers. A client sends a 4 MB package as 256-byte blocks, one in
// flight at a time as Consolo does, and then the finish that checks the CRC;
// the same client then does as many plain value reads. Printed: blocks per
// second (ours), value reads per second (reference), their ratio, and the
// share of the upload's time spent in the finish's CRC check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../bench_args.h"
#include "crc16.h"
#include "eventloop.h"
#include "process_guard.h"
#include "sbp/constraint.h"
#include "sbp/menu.h"
#include "sbp/sbp.h"
#include "sbp/sbp_link.h"
#include "sbp/sbp_param.h"
#include "sbp/upload.h"
#include "sock.h"

namespace {

constexpr uint16_t kOid = 0x0201;
constexpr uint32_t kPackageSize = 4 * 1024 * 1024;
constexpr int kBlocks = kPackageSize / UPLOAD_BLOCK_SIZE;
constexpr int kMe = 100;
constexpr int kCard = 16;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

int start_device(const std::string& dir) {
  static std::atomic<int> port{-1};
  static std::string upload_file = dir + "/uploaded_file.bin";
  static std::string store_file = dir + "/store/package-11.bin";
  std::thread([] {
    eventloop* loop = eventloop_alloc();
    sbp_init("Bench", 0, loop, nullptr);
    menu_alloc_with_slot(0, 0, 0, -1, "Status");
    sbp_param* p = sbp_param_alloc_with_slot(0, kOid, "Level", SBP_INT16, 2, SBP_READWRITE, 0, 3, 1,
                                             constraint_alloc_range(0, 100));
    sbp_param_auto_elements(p, "42");
    sbp_param_sort_slot(0);
    // No upgrade program: the finish checks the CRC and then answers 19.
    upload_configure(upload_file.c_str(), nullptr, store_file.c_str());
    upload_register_hooks();
    std::freopen("/dev/null", "w", stdout);  // accept messages
    sbp_set_up_server_with_tcp_no_delay(0, 1);
    port = sbp_server_port();
    eventloop_run(loop);
  }).detach();
  while (port < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

struct Client {
  int fd = -1;
  sbp_frame_reader rx{};
  uint8_t buf[65536];

  explicit Client(int port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      std::perror("connect");
      std::exit(1);
    }
    sock_set_nodelay(fd, 1);
    sbp_frame_reader_init(&rx);
  }
  ~Client() { close(fd); }

  // Sends one request and returns its reply (type | 0x80, addressed to us).
  sbp_msg request(int type, const uint8_t* payload, unsigned len) {
    sbp_msg req{};
    req.src = kMe;
    req.dst = kCard;
    req.type = type;
    req.length = len;
    std::memcpy(req.payload, payload, len);
    uint8_t frame[SBP_MAX_FRAME];
    size_t flen = sbp_frame_encode(&req, frame);
    if (send(fd, frame, flen, MSG_NOSIGNAL) != static_cast<ssize_t>(flen)) {
      std::perror("send");
      std::exit(1);
    }
    sbp_msg in{};
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) {
        std::fprintf(stderr, "device closed the connection\n");
        std::exit(1);
      }
      size_t pos = 0;
      bool got = false;
      while (pos < static_cast<size_t>(n)) {
        size_t used = 0;
        if (sbp_frame_reader_feed(&rx, buf + pos, static_cast<size_t>(n) - pos, &used, &in) ==
                SBP_FRAME_READY &&
            in.dst == kMe && in.type == (type | 0x80))
          got = true;
        pos += used;
      }
      if (got) return in;
    }
  }
};

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void expect(const sbp_msg& m, int status, const char* what) {
  if (m.payload[0] != status) {
    std::fprintf(stderr, "%s: status %d, expected %d\n", what, m.payload[0], status);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench_args::NoArguments(argc, argv, "usage: sbp_upload_bench  (no arguments)\n");
  // Under the run's own temporary folder: removed when the run ends, however
  // it ends (testsupport/process_guard.h).
  const std::string dir = testing_support::make_test_dir("sbp_upload_bench_");
  if (dir.empty()) {
    std::perror("sbp_upload_bench: temporary folder");
    return 1;
  }
  int port = start_device(dir);
  Client c(port);

  std::vector<uint8_t> package(kPackageSize);
  uint32_t x = 12345;
  for (auto& b : package) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  uint16_t crc = crc16(package.data(), package.size());

  uint8_t header[UPLOAD_HEADER_SIZE] = {};
  std::memcpy(header, "Bench", 5);
  put_be32(header + 28, kPackageSize);
  header[36] = static_cast<uint8_t>(crc >> 8);
  header[37] = static_cast<uint8_t>(crc);

  // Ours: begin, every block, finish (CRC check over the whole package).
  auto t0 = Clock::now();
  expect(c.request(0x40, header, sizeof header), UPLOAD_OK, "begin");
  uint8_t block[SBP_MAX_PAYLOAD] = {};
  for (int n = 0; n < kBlocks; ++n) {
    block[2] = static_cast<uint8_t>(n >> 8);
    block[3] = static_cast<uint8_t>(n);
    std::memcpy(block + 4, package.data() + static_cast<size_t>(n) * UPLOAD_BLOCK_SIZE,
                UPLOAD_BLOCK_SIZE);
    expect(c.request(0x41, block, sizeof block), UPLOAD_OK, "block");
  }
  double blocks_time = seconds_since(t0);
  uint8_t finish[2] = {0, 0};
  auto t1 = Clock::now();
  expect(c.request(0x42, finish, sizeof finish), UPLOAD_NOT_POSSIBLE, "finish");  // CRC passed
  double finish_time = seconds_since(t1);
  double upload_time = seconds_since(t0);

  // Reference: as many plain value reads on the same connection.
  uint8_t read[3] = {0, kOid >> 8, kOid & 0xFF};
  auto t2 = Clock::now();
  for (int n = 0; n < kBlocks; ++n) expect(c.request(0x49, read, sizeof read), 0, "read");
  double reads_time = seconds_since(t2);

  // The finish's own CRC pass, apart from the round trip that carries it.
  auto t3 = Clock::now();
  volatile uint16_t sink = crc16(package.data(), package.size());
  (void)sink;
  double crc_time = seconds_since(t3);

  double ours = kBlocks / upload_time;
  double reference = kBlocks / reads_time;
  std::fprintf(stderr, "4 MB upload: %d blocks in %.3f s (%.2f MB/s), finish %.2f ms\n", kBlocks,
               upload_time, kPackageSize / upload_time / 1e6, finish_time * 1e3);
  std::fprintf(stderr, "%-28s %12s %12s %8s\n", "", "ours", "reference", "ratio");
  std::fprintf(stderr, "%-28s %12.0f %12.0f %8.2f\n", "round trips/s (upload/read)", ours,
               reference, ours / reference);
  std::fprintf(stderr, "CRC check: finish %.2f%% of the upload's time (CRC alone %.2f ms)\n",
               100.0 * finish_time / upload_time, crc_time * 1e3);
  (void)blocks_time;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::fflush(stderr);
  std::_Exit(0);
}
