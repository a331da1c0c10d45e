// Small helpers shared by the bay_util tests.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "bay_clock.h"
#include "process_guard.h"
#include "wait_until.h"

namespace baytest {

// A fresh temporary folder, removed with its files at the end; under the
// test's own temporary folder, so that a killed test leaves nothing behind
// that a later run does not clear (process_guard.h).
class TempDir {
 public:
  TempDir() : path_(testing_support::make_test_dir("bay_util_test.")) {}
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline bool file_exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Fake clock for the duration of a test.
struct FakeClock {
  explicit FakeClock(time_t sec, long usec = 0) { bay_clock_fake_enable(sec, usec); }
  ~FakeClock() { bay_clock_fake_disable(); }
  void advance_ms(long long ms) { bay_clock_fake_advance(ms * 1000); }
};

// Blocking loopback client of a port.
inline int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Polls cond, running step between tries, until it holds or the deadline
// passes; the deadline is the shared generous one, so a busy machine or a
// sanitizer build only makes the wait longer, never fails it.
inline bool wait_until(const std::function<bool()>& cond, const std::function<void()>& step,
                       std::chrono::milliseconds limit = testing_support::kDefaultWaitLimit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    step();
  }
  return cond();
}

}  // namespace baytest
