// Card-protocol value reads (type 0x49) beside an echo server with the same
// framing, the same fan-out (every reply to every client) and the same
// output coalescing (each client's frames of a pass leave with one send), in
// the same run:
// - round trips per second at 1, 10 and 100 clients, each keeping one
//   request in flight, ours and the echo in turn over three rounds (medians),
//   with the server thread's CPU per round trip;
// - 100 pollers each asking every 10 ms: requests answered, reply latency
//   (p50, p99, max) and the server thread's CPU share.
// Usage: sbp_roundtrip_bench [SECONDS_PER_COUNT [POLL_SECONDS]] (1 and 10).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "../bench_args.h"
#include "client_outq.h"
#include "eventloop.h"
#include "param.h"
#include "sbp/constraint.h"
#include "sbp/menu.h"
#include "sbp/sbp.h"
#include "sbp/sbp_link.h"
#include "sbp/sbp_param.h"
#include "sock.h"

namespace {

constexpr uint16_t kOid = 0x0201;

void set_nodelay(int fd) {
  sock_set_nodelay(fd, 1);
}

// CPU clocks of the two server threads, for their CPU share.
std::atomic<clockid_t> device_cpu{0}, echo_cpu{0};

void note_cpu_clock(std::atomic<clockid_t>& into) {
  clockid_t id;
  pthread_getcpuclockid(pthread_self(), &id);
  into = id;
}

double cpu_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int listen_any(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  listen(fd, 128);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Our device: one slot with one 16-bit parameter, served by the event loop.
int start_device() {
  static int port = -1;
  std::thread([] {
    eventloop* loop = eventloop_alloc();
    sbp_init("Bench", 0, loop, nullptr);
    menu_alloc_with_slot(0, 0, 0, -1, "Status");
    sbp_param* p = sbp_param_alloc_with_slot(0, kOid, "Level", SBP_INT16, 2, SBP_READWRITE, 0, 3, 1,
                                             constraint_alloc_range(0, 100));
    sbp_param_auto_elements(p, "42");
    sbp_param_sort_slot(0);
    std::freopen("/dev/null", "w", stdout);  // accept messages
    sbp_set_up_server_with_tcp_no_delay(0, 1);
    note_cpu_clock(device_cpu);
    port = sbp_server_port();
    eventloop_run(loop);
  }).detach();
  while (port < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

// The reference: same frames, replies with the request's own payload to
// every client, and nothing else. Like our server it reads each ready
// client once per pass and sends each client's frames of a pass with one
// send at the pass's end; a client whose socket is full gets the rest when
// it is writable and misses what its queue cannot hold.
int start_echo() {
  static std::atomic<int> port{-1};
  std::thread([] {
    note_cpu_clock(echo_cpu);
    int p = 0;
    int lfd = listen_any(&p);
    port = p;
    struct conn {
      int fd;
      sbp_frame_reader rx;
      ClientOutQueue out{SBP_CLIENT_QUEUE_MAX, ClientOutQueue::Overflow::kDropMessage};
    };
    std::vector<conn*> conns;
    std::vector<pollfd> pfds;
    sbp_msg msg;
    uint8_t buf[4096], out[SBP_MAX_FRAME];
    for (;;) {
      pfds.clear();
      pfds.push_back({lfd, POLLIN, 0});
      for (auto* c : conns)
        pfds.push_back({c->fd, static_cast<short>(c->out.empty() ? POLLIN : POLLIN | POLLOUT), 0});
      if (poll(pfds.data(), pfds.size(), -1) <= 0) continue;
      std::vector<conn*> ready;
      for (size_t i = 1; i < pfds.size(); ++i)
        if (pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) ready.push_back(conns[i - 1]);
      if (pfds[0].revents & POLLIN) {
        int c = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) {
          set_nodelay(c);
          auto* fresh = new conn{c, {}};
          sbp_frame_reader_init(&fresh->rx);
          conns.push_back(fresh);
        }
      }
      std::vector<conn*> gone;
      for (conn* c : ready) {
        ssize_t n = recv(c->fd, buf, sizeof(buf), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          gone.push_back(c);
          continue;
        }
        if (n < 0) continue;
        size_t pos = 0;
        while (pos < static_cast<size_t>(n)) {
          size_t used = 0;
          if (sbp_frame_reader_feed(&c->rx, buf + pos, static_cast<size_t>(n) - pos, &used, &msg) ==
              SBP_FRAME_READY) {
            std::swap(msg.src, msg.dst);
            msg.type |= 0x80;
            size_t len = sbp_frame_encode(&msg, out);
            for (auto* d : conns) d->out.append(out, len);
          }
          pos += used;
        }
      }
      for (conn* c : conns)
        if (c->out.push(c->fd) == ClientOutQueue::Push::kFailed &&
            std::find(gone.begin(), gone.end(), c) == gone.end())
          gone.push_back(c);
      for (conn* c : gone) {
        close(c->fd);
        conns.erase(std::find(conns.begin(), conns.end(), c));
        delete c;
      }
    }
  }).detach();
  while (port < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  set_nodelay(fd);
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

sbp_msg read_request(int me) {
  sbp_msg req{};
  req.src = me;
  req.dst = 16;
  req.type = 0x49;
  req.length = 3;
  req.payload[1] = kOid >> 8;
  req.payload[2] = kOid & 0xFF;
  return req;
}

struct read_result {
  double per_second = 0;
  double cpu_us = 0;  // server thread CPU per round trip
};

// Round trips per second with `clients` clients, each keeping one request
// in flight, for `seconds`.
read_result measure(int port, clockid_t server_cpu, int clients, double seconds) {
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) fds.push_back(connect_to(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::atomic<bool> stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      int fd = fds[static_cast<size_t>(i)];
      int me = 100 + i;
      sbp_msg req = read_request(me);
      uint8_t frame[SBP_MAX_FRAME], buf[65536];
      size_t flen = sbp_frame_encode(&req, frame);
      sbp_frame_reader rx;
      sbp_frame_reader_init(&rx);
      sbp_msg in;
      long done = 0;
      while (!stop) {
        send(fd, frame, flen, MSG_NOSIGNAL);
        bool mine = false;
        while (!mine) {
          ssize_t n = recv(fd, buf, sizeof(buf), 0);
          if (n <= 0) break;  // timed out: ask again
          size_t pos = 0;
          while (pos < static_cast<size_t>(n)) {
            size_t used = 0;
            if (sbp_frame_reader_feed(&rx, buf + pos, static_cast<size_t>(n) - pos, &used, &in) ==
                    SBP_FRAME_READY &&
                in.dst == me && in.type == 0xC9)
              mine = true;
            pos += used;
          }
        }
        if (mine) ++done;
      }
      total += done;
    });
  }
  auto t0 = std::chrono::steady_clock::now();
  double cpu0 = cpu_seconds(server_cpu);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  double cpu1 = cpu_seconds(server_cpu);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (int fd : fds) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  read_result r;
  r.per_second = static_cast<double>(total) / elapsed;
  if (total > 0) r.cpu_us = (cpu1 - cpu0) * 1e6 / static_cast<double>(total);
  return r;
}

struct poll_result {
  long sent = 0, answered = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0, cpu_share = 0;
};

// `clients` pollers each send a read every `period` for `seconds` (on a
// fixed schedule, whether or not the last one was answered), then wait up to
// two seconds for the last replies. Each reply is matched to its client's
// oldest unanswered request: replies to one client keep its order.
poll_result measure_pollers(int port, clockid_t server_cpu, int clients, double seconds) {
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(10);
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) fds.push_back(connect_to(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::mutex merge;
  std::vector<double> latencies;
  poll_result r;
  const auto start = clock::now() + std::chrono::milliseconds(20);
  const auto end_send =
      start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  const auto give_up = end_send + std::chrono::seconds(2);
  std::vector<std::thread> threads;
  double cpu0 = cpu_seconds(server_cpu);
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      int fd = fds[static_cast<size_t>(i)];
      int me = 100 + i;
      sbp_msg req = read_request(me);
      uint8_t frame[SBP_MAX_FRAME], buf[65536];
      size_t flen = sbp_frame_encode(&req, frame);
      sbp_frame_reader rx;
      sbp_frame_reader_init(&rx);
      sbp_msg in;
      std::deque<clock::time_point> waiting;
      std::vector<double> mine;
      long sent = 0;
      // Spread the clients over the period, as independent pollers are.
      auto next = start + period * i / clients;
      for (;;) {
        auto now = clock::now();
        if (now >= give_up || (now >= end_send && waiting.empty())) break;
        if (now >= next && next < end_send) {
          send(fd, frame, flen, MSG_NOSIGNAL);
          waiting.push_back(now);
          ++sent;
          next += period;
          continue;
        }
        auto until = next < end_send ? next : give_up;
        int wait_ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, std::max(wait_ms, 0)) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0) continue;
        auto got = clock::now();
        size_t pos = 0;
        while (pos < static_cast<size_t>(n)) {
          size_t used = 0;
          if (sbp_frame_reader_feed(&rx, buf + pos, static_cast<size_t>(n) - pos, &used, &in) ==
                  SBP_FRAME_READY &&
              in.dst == me && in.type == 0xC9 && !waiting.empty()) {
            mine.push_back(
                std::chrono::duration<double, std::milli>(got - waiting.front()).count());
            waiting.pop_front();
          }
          pos += used;
        }
      }
      std::lock_guard<std::mutex> hold(merge);
      r.sent += sent;
      r.answered += static_cast<long>(mine.size());
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  std::this_thread::sleep_until(end_send);
  double cpu1 = cpu_seconds(server_cpu);
  for (auto& t : threads) t.join();
  for (int fd : fds) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  r.cpu_share = (cpu1 - cpu0) / std::chrono::duration<double>(end_send - start).count();
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    auto at = [&](double q) {
      return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
    };
    r.p50_ms = at(0.50);
    r.p99_ms = at(0.99);
    r.max_ms = latencies.back();
  }
  return r;
}

constexpr int kReadRounds = 3;

read_result median(std::vector<read_result> v) {
  read_result m;
  std::sort(v.begin(), v.end(),
            [](const read_result& x, const read_result& y) { return x.per_second < y.per_second; });
  m.per_second = v[v.size() / 2].per_second;
  std::sort(v.begin(), v.end(),
            [](const read_result& x, const read_result& y) { return x.cpu_us < y.cpu_us; });
  m.cpu_us = v[v.size() / 2].cpu_us;
  return m;
}

double ratio(double ours, double ref) {
  return ref > 0 ? ours / ref : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: sbp_roundtrip_bench [SECONDS [POLL_SECONDS]]  (defaults 1 and 10)\n";
  if (argc > 3) bench_args::Usage(kUsage, "two arguments at most");
  for (int i = 1; i < argc; ++i)
    if (bench_args::IsHelp(argv[i])) bench_args::Usage(kUsage);
  double seconds = argc > 1 ? bench_args::Seconds(argv[1], 3600, kUsage) : 1.0;
  double poll_seconds = argc > 2 ? bench_args::Seconds(argv[2], 3600, kUsage) : 10.0;
  int ours = start_device();
  int echo = start_echo();
  while (device_cpu == 0 || echo_cpu == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::fprintf(stderr, "value reads, one in flight per client (round trips per second)\n");
  std::fprintf(stderr, "%-8s %12s %12s %10s   %14s %14s %10s\n", "clients", "ours rt/s",
               "echo rt/s", "ours/echo", "ours CPU us/rt", "echo CPU us/rt", "ours/echo");
  for (int clients : {1, 10, 100}) {
    // Ours and the echo take turns, so a change in the machine's load hits
    // both alike; each figure is the median of its rounds.
    std::vector<read_result> ra, rb;
    for (int round = 0; round < kReadRounds; ++round) {
      ra.push_back(measure(ours, device_cpu, clients, seconds));
      rb.push_back(measure(echo, echo_cpu, clients, seconds));
    }
    read_result a = median(ra), b = median(rb);
    std::fprintf(stderr, "%-8d %12.0f %12.0f %10.2f   %14.2f %14.2f %10.2f\n", clients,
                 a.per_second, b.per_second, ratio(a.per_second, b.per_second), a.cpu_us, b.cpu_us,
                 ratio(a.cpu_us, b.cpu_us));
  }
  const int pollers = 100;
  std::fprintf(stderr, "\n%d pollers, one read every 10 ms each, %.0f s\n", pollers, poll_seconds);
  poll_result a = measure_pollers(ours, device_cpu, pollers, poll_seconds);
  poll_result b = measure_pollers(echo, echo_cpu, pollers, poll_seconds);
  std::fprintf(stderr, "%-14s %12s %12s %10s\n", "", "ours", "echo", "ours/echo");
  std::fprintf(stderr, "%-14s %12ld %12ld %10.2f\n", "sent", a.sent, b.sent,
               ratio(static_cast<double>(a.sent), static_cast<double>(b.sent)));
  std::fprintf(stderr, "%-14s %12ld %12ld %10.2f\n", "answered", a.answered, b.answered,
               ratio(static_cast<double>(a.answered), static_cast<double>(b.answered)));
  std::fprintf(stderr, "%-14s %12.2f %12.2f %10.2f\n", "p50 ms", a.p50_ms, b.p50_ms,
               ratio(a.p50_ms, b.p50_ms));
  std::fprintf(stderr, "%-14s %12.2f %12.2f %10.2f\n", "p99 ms", a.p99_ms, b.p99_ms,
               ratio(a.p99_ms, b.p99_ms));
  std::fprintf(stderr, "%-14s %12.2f %12.2f %10.2f\n", "max ms", a.max_ms, b.max_ms,
               ratio(a.max_ms, b.max_ms));
  std::fprintf(stderr, "%-14s %12.2f %12.2f %10.2f\n", "server CPU", a.cpu_share, b.cpu_share,
               ratio(a.cpu_share, b.cpu_share));
  std::fflush(stderr);
  std::_Exit(0);
}
