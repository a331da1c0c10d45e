/*
 * Runs a program with pipes on its standard streams and serves them from one poll loop, so that
 * parent and child cannot block each other on full pipes. The parent closes its copies of the
 * child's ends before the loop, because end of output shows only when no writer is left. The loop
 * ends when all streams are closed or the child falls silent, and the exit status is collected
 * after it. end_with_parent stands apart, for tests that fork by themselves.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "process_guard.h"
#include "wait_until.h"

extern char** environ;

namespace testing_support {

void end_with_parent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no signal will come; the changed parent pid
  // reveals that case.
  if (::getppid() != parent) ::_exit(127);
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& opts) {
  // By default, writing to a child that closed its input would kill the test. Ignored, the signal
  // becomes EPIPE, and the setting stays for the whole test process.
  std::signal(SIGPIPE, SIG_IGN);
  GuardedStart start;
  start.argv = argv;
  start.env.emplace();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    const std::string name = kv.substr(0, kv.find('='));
    // Names set in opts.env are left out here and added below, so the child does not get two
    // values for one.
    bool drop = opts.env.count(name) != 0;
    for (const std::string& p : opts.clear_prefixes) drop = drop || name.rfind(p, 0) == 0;
    if (!drop) start.env->push_back(kv);
  }
  for (const auto& [k, v] : opts.env) start.env->push_back(k + "=" + v);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return {};
  }
  int out_file = -1;
  if (!opts.stdout_path.empty()) {
    out_file = ::open(opts.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  start.in = in_pipe[0];
  start.out = out_file >= 0 ? out_file : out_pipe[1];
  start.err = err_pipe[1];
  // The program is the test guard's child, so it ends with the test however
  // the test ends, and so does whatever it starts.
  const pid_t pid = start_guarded(start);
  for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1], out_file}) {
    if (fd >= 0) ::close(fd);
  }
  if (pid < 0) {
    for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) ::close(fd);
    return {};
  }
  ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

  ChildResult r;
  int in_fd = in_pipe[1];
  if (opts.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  char buf[65536];
  // A child that stays silent this long is taken as hung; a slow one (an
  // emulator, a sanitizer, a busy machine) keeps well inside it.
  const int idle_limit_ms = static_cast<int>(kDefaultWaitLimit.count());
  bool hung = false;
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int nfds = 0;
    if (in_fd >= 0) fds[nfds++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[nfds++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[nfds++] = {err_fd, POLLIN, 0};
    // The limit starts afresh with each call, so it bounds silence and not the total running time.
    const int ready = ::poll(fds, nfds, idle_limit_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      hung = true;
      break;
    }
    for (int i = 0; i < nfds; ++i) {
      // Hang-ups and errors also set revents; the read or write that follows then finds out and
      // closes the descriptor.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w =
            ::write(in_fd, opts.input.data() + r.input_taken, opts.input.size() - r.input_taken);
        if (w > 0) r.input_taken += static_cast<std::size_t>(w);
        if (w < 0 && errno == EPIPE) r.input_broken = true;
        // EAGAIN only means the pipe is full, so the descriptor stays open for another round.
        // Closing it after the last byte gives the child its end of input.
        if ((w < 0 && errno != EAGAIN) || r.input_taken == opts.input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
      } else {
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(fds[i].fd);
          (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
        } else {
          (fds[i].fd == out_fd ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
        }
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  // A hung child is not left behind to outlive the test.
  if (hung) ::kill(pid, SIGKILL);
  int status = 0;
  if (!wait_guarded(pid, &status)) {
    ::kill(pid, SIGKILL);
    wait_guarded(pid, &status);
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace testing_support
