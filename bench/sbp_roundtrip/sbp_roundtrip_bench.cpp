// Request/reply round trips per second of value reads (type 0x49) at 1, 10
// and 100 clients, measured against an echo server with the same framing
// and the same fan-out (every reply to every client) in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "eventloop.h"
#include "param.h"
#include "sbp/constraint.h"
#include "sbp/menu.h"
#include "sbp/sbp.h"
#include "sbp/sbp_link.h"
#include "sbp/sbp_param.h"

namespace {

constexpr uint16_t kOid = 0x0201;

void set_nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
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
    port = sbp_server_port();
    eventloop_run(loop);
  }).detach();
  while (port < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

// The reference: same frames, replies with the request's own payload to
// every client, and nothing else.
int start_echo() {
  static std::atomic<int> port{-1};
  std::thread([] {
    int p = 0;
    int lfd = listen_any(&p);
    port = p;
    struct conn {
      int fd;
      sbp_frame_reader rx;
    };
    std::vector<conn> conns;
    std::vector<pollfd> pfds;
    sbp_msg msg;
    uint8_t buf[4096], out[SBP_MAX_FRAME];
    for (;;) {
      pfds.clear();
      pfds.push_back({lfd, POLLIN, 0});
      for (auto& c : conns) pfds.push_back({c.fd, POLLIN, 0});
      if (poll(pfds.data(), pfds.size(), -1) <= 0) continue;
      if (pfds[0].revents & POLLIN) {
        int c = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) {
          set_nodelay(c);
          conns.push_back({c, {}});
        }
      }
      std::vector<int> gone;
      for (size_t i = 1; i < pfds.size(); ++i) {
        if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        conn& c = conns[i - 1];
        ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          gone.push_back(c.fd);
          continue;
        }
        if (n < 0) continue;
        size_t pos = 0;
        while (pos < static_cast<size_t>(n)) {
          size_t used = 0;
          if (sbp_frame_reader_feed(&c.rx, buf + pos, static_cast<size_t>(n) - pos, &used, &msg) ==
              SBP_FRAME_READY) {
            std::swap(msg.src, msg.dst);
            msg.type |= 0x80;
            size_t len = sbp_frame_encode(&msg, out);
            for (auto& d : conns) send(d.fd, out, len, MSG_NOSIGNAL);
          }
          pos += used;
        }
      }
      for (int fd : gone) {
        close(fd);
        for (size_t k = 0; k < conns.size(); ++k)
          if (conns[k].fd == fd) {
            conns.erase(conns.begin() + static_cast<long>(k));
            break;
          }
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

// Round trips per second with `clients` clients, each keeping one request
// in flight, for `seconds`.
double measure(int port, int clients, double seconds) {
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
      sbp_msg req{};
      req.src = me;
      req.dst = 16;
      req.type = 0x49;
      req.length = 3;
      req.payload[1] = kOid >> 8;
      req.payload[2] = kOid & 0xFF;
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
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (int fd : fds) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return static_cast<double>(total) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  int ours = start_device();
  int echo = start_echo();
  std::fprintf(stderr, "%-8s %14s %14s %8s\n", "clients", "ours rt/s", "echo rt/s", "echo/ours");
  for (int clients : {1, 10, 100}) {
    double a = measure(ours, clients, seconds);
    double b = measure(echo, clients, seconds);
    std::fprintf(stderr, "%-8d %14.0f %14.0f %8.2f\n", clients, a, b, a > 0 ? b / a : 0.0);
  }
  std::fflush(stderr);
  std::_Exit(0);
}
