// Benchmark of the panel daemon over its card protocol.
//
// 1. A full tree read as Consolo does it (count, OID list, every descriptor
//    and value, menu counts, names and OID lists) against the same number of
//    round trips to a plain loopback echo server with the same framing.
// 2. Set-to-report latency: a set of "Edit Permission" until its value report
//    comes back (through the event bus and the core parameter), against an
//    echo server that, like the daemon, passes each value through a line
//    round trip on a loopback connection of its own before it answers.
// The real daemon runs as a child on a copy of the simulated board root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../bench_args.h"
#include "child_process.h"
#include "process_guard.h"
#include "sock.h"
#include "wait_until.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Frame {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  int oid() const { return payload.size() >= 3 ? (payload[1] << 8) | payload[2] : -1; }
};

int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

int connect_to(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  sock_set_nodelay(s, 1);
  return s;
}

void read_all(int fd, uint8_t* p, size_t n) {
  while (n) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) throw std::runtime_error("connection closed");
    p += r;
    n -= static_cast<size_t>(r);
  }
}

void send_frame(int fd, uint8_t src, uint8_t dst, uint8_t type,
                const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f = {0xBA,
                            0xD2,
                            0xAC,
                            0xE5,
                            src,
                            dst,
                            type,
                            static_cast<uint8_t>(payload.size() >> 8),
                            static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  if (::write(fd, f.data(), f.size()) != static_cast<ssize_t>(f.size()))
    throw std::runtime_error("write");
}

Frame read_frame(int fd, uint8_t* src = nullptr, uint8_t* dst = nullptr) {
  uint8_t h[9];
  read_all(fd, h, 9);
  Frame f;
  f.type = h[6];
  if (src) *src = h[4];
  if (dst) *dst = h[5];
  f.payload.resize((h[7] << 8) | h[8]);
  read_all(fd, f.payload.data(), f.payload.size());
  return f;
}

// One request and its reply (traps and reports in between are skipped).
Frame request(int fd, uint8_t type, std::vector<uint8_t> payload, bool match_oid) {
  int oid = payload.size() >= 3 ? (payload[1] << 8) | payload[2] : -1;
  send_frame(fd, 2, 16, type, payload);
  for (;;) {
    Frame f = read_frame(fd);
    if (f.type == (type | 0x80) && (!match_oid || f.oid() == oid)) return f;
  }
}

std::vector<uint8_t> with_oid(int oid) {
  return {0, static_cast<uint8_t>(oid >> 8), static_cast<uint8_t>(oid)};
}

// A whole tree read; returns the number of round trips it took.
int read_tree(int fd) {
  int trips = 0;
  Frame c = request(fd, 0x45, {0}, false);
  ++trips;
  int count = (c.payload[1] << 8) | c.payload[2];
  std::vector<int> oids;
  for (int first = 0;;) {
    Frame l = request(fd, 0x46, with_oid(first), false);
    ++trips;
    int n = l.payload[3];
    for (int i = 0; i < n; ++i) oids.push_back((l.payload[4 + 2 * i] << 8) | l.payload[5 + 2 * i]);
    first += n;
    if (n < 128) break;
  }
  if (static_cast<int>(oids.size()) != count) throw std::runtime_error("OID list and count differ");
  for (int oid : oids) {
    request(fd, 0x47, with_oid(oid), true);
    request(fd, 0x49, with_oid(oid), true);
    trips += 2;
  }
  for (uint8_t group = 0; group < 2; ++group) {
    Frame m = request(fd, 0x51, {0, group}, false);
    ++trips;
    for (uint8_t n = 0; n < m.payload[2]; ++n) {
      request(fd, 0x52, {0, group, n}, false);
      request(fd, 0x53, {0, group, n}, false);
      trips += 2;
    }
  }
  return trips;
}

// The reference's bus: echoes whatever arrives on its one connection.
void line_echo(int listener) {
  int fd = ::accept(listener, nullptr, nullptr);
  sock_set_nodelay(fd, 1);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0 || ::write(fd, buf, static_cast<size_t>(n)) != n) break;
  }
  ::close(fd);
}

// The reference: a loopback server that answers each frame with its reply
// type; with a bus connection, a set (0x4A) first goes round the bus as one
// line, as the daemon's value does.
void echo_server(int listener, int bus) {
  int fd = ::accept(listener, nullptr, nullptr);
  sock_set_nodelay(fd, 1);
  try {
    for (;;) {
      uint8_t src, dst;
      Frame f = read_frame(fd, &src, &dst);
      if (bus >= 0 && f.type == 0x4A) {
        static const char kLine[] = "slot0_edit_permission=1\n";
        if (::write(bus, kLine, sizeof kLine - 1) != static_cast<ssize_t>(sizeof kLine - 1))
          throw std::runtime_error("bus write");
        uint8_t back[sizeof kLine - 1];
        read_all(bus, back, sizeof back);
      }
      send_frame(fd, dst, src, static_cast<uint8_t>(f.type | 0x80), f.payload);
    }
  } catch (const std::exception&) {
  }
  ::close(fd);
}

int loopback_listener() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  return listener;
}

int port_of(int listener) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int reads = 50, sets = 500;
  constexpr const char* kUsage = "usage: panelhost_tree_bench [--reads N] [--sets N]\n";
  for (int i = 1; i < argc; i += 2) {
    if (bench_args::IsHelp(argv[i])) bench_args::Usage(kUsage);
    int* target = !std::strcmp(argv[i], "--reads")  ? &reads
                  : !std::strcmp(argv[i], "--sets") ? &sets
                                                    : nullptr;
    if (target == nullptr || i + 1 == argc) {
      const std::string line = std::string(target ? "no value for " : "unknown option ") + argv[i];
      bench_args::Usage(kUsage, line.c_str());
    }
    *target = static_cast<int>(bench_args::Count(argv[i + 1], 1, 1000000, kUsage));
  }
  std::signal(SIGPIPE, SIG_IGN);

  // The board copy lies under the run's own temporary folder, and the daemon
  // is started through the run's guard: both go when the run ends, however
  // it ends (testsupport/process_guard.h).
  const std::string root = testing_support::make_test_dir("panelhost_bench_");
  const std::string board = root + "/board";
  if (root.empty() ||
      testing_support::run_child({"cp", "-a", BOARD_TEMPLATE, board}, {}).exit_code != 0) {
    std::fprintf(stderr, "panelhost_tree_bench: cannot copy the board root\n");
    return 1;
  }
  int sbp = free_port(), bus = free_port();
  testing_support::GuardedStart daemon;
  daemon.argv = {PANELHOST_BIN};
  daemon.env.emplace();
  for (char** e = environ; *e != nullptr; ++e) daemon.env->emplace_back(*e);
  daemon.env->push_back("BOARD_ROOT=" + board);
  daemon.env->push_back("PANELHOST_SBP_PORT=" + std::to_string(sbp));
  daemon.env->push_back("PANELHOST_BUS_PORT=" + std::to_string(bus));
  daemon.new_session = true;
  const int log =
      ::open((root + "/daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  daemon.out = daemon.err = log;
  const pid_t pid = testing_support::start_guarded(daemon);
  ::close(log);
  int fd = -1;
  // However slow the machine: the daemon's start is not what is measured.
  testing_support::WaitUntil([&] {
    fd = connect_to(sbp);
    return fd >= 0 || pid < 0 || testing_support::guarded_ended(pid, nullptr);
  });
  int rc = 0;
  try {
    if (fd < 0) throw std::runtime_error("daemon did not start");

    int listener = loopback_listener();
    std::thread server(echo_server, listener, -1);
    int ref = connect_to(port_of(listener));
    int relay_listener = loopback_listener(), bus_listener = loopback_listener();
    std::thread bus_server(line_echo, bus_listener);
    int bus = connect_to(port_of(bus_listener));
    std::thread relay_server(echo_server, relay_listener, bus);
    int relay = connect_to(port_of(relay_listener));

    int trips = read_tree(fd);  // warm-up
    std::vector<double> ours, plain;
    for (int i = 0; i < reads; ++i) {
      auto t = Clock::now();
      read_tree(fd);
      ours.push_back(ms_since(t));
      t = Clock::now();
      for (int k = 0; k < trips; ++k) request(ref, 0x49, with_oid(k), true);
      plain.push_back(ms_since(t));
    }
    double o = median(ours), p = median(plain);
    std::printf(
        "full tree read (%d round trips): panelhost %.3f ms, plain loopback %.3f ms, "
        "ours/reference %.2f\n",
        trips, o, p, o / p);

    std::vector<double> set_ms, trip_ms;
    for (int i = 0; i < sets; ++i) {
      auto t = Clock::now();
      send_frame(fd, 2, 16, 0x4A, {0, 0x06, 0x01, 2, 0, static_cast<uint8_t>(i & 1 ? 0 : 1)});
      for (;;) {
        Frame f = read_frame(fd);
        if (f.type == 0x10 && f.oid() == 0x0601) break;
      }
      set_ms.push_back(ms_since(t) * 1000.0);
      t = Clock::now();
      request(relay, 0x4A, with_oid(0x0601), true);
      trip_ms.push_back(ms_since(t) * 1000.0);
    }
    o = median(set_ms);
    p = median(trip_ms);
    std::printf(
        "set-to-report latency: panelhost %.1f us, loopback round trip with a bus round trip %.1f "
        "us, "
        "ours/reference %.2f\n",
        o, p, o / p);
    ::close(ref);
    ::close(relay);
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    server.join();
    relay_server.join();
    ::close(bus);
    bus_server.join();
    ::close(relay_listener);
    ::close(bus_listener);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "panelhost_tree_bench: %s\n", e.what());
    rc = 1;
  }
  if (fd >= 0) ::close(fd);
  if (pid > 0) {
    ::killpg(pid, SIGKILL);  // the daemon and the board commands it runs
    testing_support::wait_guarded(pid, nullptr);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return rc;
}
