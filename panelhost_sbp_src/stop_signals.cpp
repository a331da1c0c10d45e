#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "eventloop.h"

namespace panelhost {
namespace {

int stop_pipe[2] = {-1, -1};

// Writes nothing: with standard output or error on a pipe whose reader has
// gone, any write from here would raise the signal again at once. A handler
// (not SIG_IGN) so that the board commands we start get the default back.
void on_sigpipe(int) {}

// Only the self-pipe write, which is async-signal-safe; the loop does the rest.
void on_stop(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(stop_pipe[1], &b, 1);
  errno = saved;
}

int read_stop(int fd, void* data) {
  auto* loop = static_cast<eventloop*>(data);
  unsigned char sig = 0;
  while (::read(fd, &sig, 1) == 1) {
    // The first one counts; a quit already under way keeps its own exit code.
    if (loop->exitcode == 0) {
      std::printf("Stopping on %s: saving and ending\n", strsignal(sig));
      eventloop_stop(loop, kStoppedBySignal);
    }
  }
  return 0;
}

void set_handler(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void install_signal_handlers() {
  set_handler(SIGPIPE, on_sigpipe);
  if (stop_pipe[0] < 0 && ::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("stop pipe");
    return;  // no pipe: the default action stays, so a stop still ends the process
  }
  set_handler(SIGTERM, on_stop);
  set_handler(SIGINT, on_stop);
}

void watch_stop_signals(eventloop* loop) {
  if (stop_pipe[0] < 0) return;
  eventloop_fd(loop, stop_pipe[0], read_stop, loop);
  // The pipe lives as long as the process.
  eventloop_fd_shutdown_handler(loop, stop_pipe[0], [](int, void*) {});
}

}  // namespace panelhost
