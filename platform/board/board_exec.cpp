/*
 * Starts programs from word lists with fork and execv, so no shell takes part. Each entry point
 * first checks usable(), then the child sets up its standard streams, closes the other descriptors
 * and ends in exec_words. Pipe ends are created close-on-exec; the dup2 copies on 0 and 1 survive
 * the exec.
 */
#include "board_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "board_paths.h"

namespace board {
namespace {

// Descriptors the daemon holds (sockets, pipes) must not leak into commands.
void close_inherited_descriptors() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
  // Used where the system call is absent or refused; it covers descriptors below 1024.
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
}

// In the child: exec the mapped program; never returns.
[[noreturn]] void exec_words(const Words& words) {
  std::string program = command(words[0]);
  // The pointers refer to the strings in words, which must stay unchanged until execv. The program
  // sees the unmapped first word as argv[0].
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execv(program.c_str(), argv.data());
  // _exit skips the exit handlers and stdio buffers copied from the parent, which exit() would run
  // and flush a second time.
  _exit(127);
}

int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// exec_words reads words[0] without a check, so this must hold before any fork.
bool usable(const Words& words) {
  return !words.empty() && !words[0].empty() && commands_allowed();
}

}  // namespace

int run(const Words& words) {
  if (!usable(words)) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != 0) {
      ::dup2(null_fd, 0);
      ::close(null_fd);
    }
    close_inherited_descriptors();
    exec_words(words);
  }
  return wait_child(pid);
}

std::string describe(const Words& words) {
  std::string s;
  for (const std::string& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

std::optional<std::string> read_pipeline(const std::vector<Words>& stages, size_t max_bytes) {
  if (stages.empty()) return std::nullopt;
  for (const Words& w : stages)
    if (!usable(w)) return std::nullopt;

  std::vector<pid_t> pids;
  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0) return std::nullopt;
  bool failed = false;
  for (const Words& w : stages) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) < 0) {
      failed = true;
      break;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
      ::close(p[0]);
      ::close(p[1]);
      failed = true;
      break;
    }
    if (pid == 0) {
      ::dup2(input, 0);
      ::dup2(p[1], 1);
      close_inherited_descriptors();
      exec_words(w);
    }
    pids.push_back(pid);
    ::close(input);
    ::close(p[1]);
    // The read end becomes the next stage's input. The parent has to close its write end, or the
    // reader would never see end of file.
    input = p[0];
  }

  std::string out;
  if (!failed) {
    char buf[512];
    while (out.size() < max_bytes) {
      ssize_t n = ::read(input, buf, std::min(sizeof buf, max_bytes - out.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(input);
  // The read end is closed before waiting: a stage still writing past max_bytes then gets a broken
  // pipe instead of blocking forever on a full one.
  for (pid_t pid : pids) wait_child(pid);
  if (failed) return std::nullopt;
  return out;
}

int open_writer(const Words& words) {
  if (!usable(words)) return -1;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) < 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(p[0]);
    ::close(p[1]);
    return -1;
  }
  if (pid == 0) {
    ::dup2(p[0], 0);
    close_inherited_descriptors();
    exec_words(words);
  }
  ::close(p[0]);
  return p[1];
}

}  // namespace board
