// A bus server on a free loopback port, pumped from the test's own thread.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>

#include <map>
#include <string>
#include <vector>

#include "event_comm.h"
#include "eventloop.h"
#include "test_util.h"

namespace baytest {

inline void idle_tick(void*) {}

class BusFixture : public testing::Test {
 protected:
  eventloop* ev = nullptr;
  int port = -1;
  std::vector<int> clients;
  std::map<int, std::string> pending;

  void SetUp() override {
    ev = eventloop_alloc();
    // A short idle time-out keeps every pass bounded.
    eventloop_timeout(ev, 0, 2000, idle_tick, nullptr);
    event_comm_set_up_server_with_tcp_no_delay(ev, 0, 1);
    port = event_comm_server_port();
    ASSERT_GT(port, 0);
  }

  void TearDown() override {
    for (int fd : clients) close(fd);
    if (event_comm_default()) event_comm_free(event_comm_default());
    event_comm_server_close();
    eventloop_free(ev);
  }

  void pump(int passes = 1) {
    for (int i = 0; i < passes; i++) eventloop_run_once(ev);
  }

  // Connects an outside client and waits until the server has taken it.
  int add_client() {
    int before = event_clients;
    int fd = connect_loopback(port);
    EXPECT_GE(fd, 0);
    clients.push_back(fd);
    wait_until([&] { return event_clients > before; }, [&] { pump(); });
    return fd;
  }

  void send_line(int fd, const std::string& line) {
    std::string s = line + "\n";
    ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  // Reads what is there without blocking; false at end of file.
  bool drain(int fd) {
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return true;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) return false;
      pending[fd].append(buf, static_cast<size_t>(n));
    }
  }

  // Next line the client received (without newline), pumping the loop while
  // waiting; "<timeout>" or "<eof>" otherwise.
  std::string next_line(int fd) {
    bool open = true;
    std::string line = "<timeout>";
    wait_until(
        [&] {
          std::string& buf = pending[fd];
          size_t nl = buf.find('\n');
          if (nl != std::string::npos) {
            line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            return true;
          }
          if (!open) {
            line = "<eof>";
            return true;
          }
          return false;
        },
        [&] {
          pump();
          open = drain(fd);
        });
    return line;
  }

  // True when nothing more arrives within a few passes.
  bool quiet(int fd) {
    pump(5);
    drain(fd);
    return pending[fd].empty();
  }
};

}  // namespace baytest
