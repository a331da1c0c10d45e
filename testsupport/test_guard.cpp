// tl_test_guard CONTROL_FD TEST_PID: the keeper of every program one test
// starts.
//
// A test starts its guard first and then starts its programs through it
// (process_guard.h, test_guard.py), so each program is the guard's child.
// The guard is a child subreaper: whatever those programs leave behind when
// they end or detach (a daemon after -d, the commands a killed daemon was
// running) is re-parented to it instead of to init. When the test ends,
// however it ends (a clean exit, TERM, KILL), its end of the control socket
// closes; the guard then kills every descendant it has, reaps them and
// removes the test's temporary folder.
//
// Temporary folders live under ${TMPDIR:-/tmp}/tl-tests-UID/, one per test
// process, named PID-STARTTIME. A guard that was itself killed (a CTest
// time-out kills the whole process tree) leaves its folder behind; the next
// guard to start removes every folder whose owner no longer runs.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "guard_protocol.h"

namespace {

namespace proto = testing_support::guard_protocol;
static_assert(sizeof(proto::SpawnRequest) == 280, "the python client packs 280 bytes");

struct ProcInfo {
  pid_t ppid = 0;
  char state = '?';
  unsigned long long start = 0;
};

// Parent, state and start time of a process from /proc/PID/stat; false when
// it does not exist.
bool read_proc(pid_t pid, ProcInfo* info) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  // Plain reads: a process may end between the open and the read, which
  // then fails with ESRCH (a stream would throw).
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  const std::string text(buf, static_cast<std::size_t>(n));
  // The command name may hold blanks and parentheses: fields follow the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  char state = 0;
  long ppid = 0;
  unsigned long long start = 0;
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice threads itrealvalue starttime
  if (std::sscanf(
          text.c_str() + close + 1,
          " %c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
          &state, &ppid, &start) != 3) {
    return false;
  }
  info->ppid = static_cast<pid_t>(ppid);
  info->state = state;
  info->start = start;
  return true;
}

std::map<pid_t, ProcInfo> all_processes() {
  std::map<pid_t, ProcInfo> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    ProcInfo info;
    if (read_proc(static_cast<pid_t>(pid), &info)) out[static_cast<pid_t>(pid)] = info;
  }
  ::closedir(d);
  return out;
}

std::vector<pid_t> descendants_of(pid_t root, const std::map<pid_t, ProcInfo>& procs) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, info] : procs) children.emplace(info.ppid, pid);
  std::vector<pid_t> out, todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    auto [from, to] = children.equal_range(p);
    for (auto it = from; it != to; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

// ---- temporary folders ------------------------------------------------------

std::string temp_base() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  return base + "/tl-tests-" + std::to_string(::getuid());
}

// The per-user folder, made private; refused when someone else could have
// placed it (another owner, a link, open to others).
bool private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool owner_runs(const std::string& name) {
  long pid = 0;
  unsigned long long start = 0;
  char extra = 0;
  if (std::sscanf(name.c_str(), "%ld-%llu%c", &pid, &start, &extra) != 2) return false;
  ProcInfo info;
  return read_proc(static_cast<pid_t>(pid), &info) && info.start == start;
}

void remove_stale(const std::string& base) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    if (!owner_runs(it->path().filename().string())) {
      std::error_code ignored;  // another guard may be removing it too
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

std::string make_test_folder(pid_t test) {
  const std::string base = temp_base();
  if (!private_folder(base)) {
    std::fprintf(stderr, "tl_test_guard: %s is not a private folder of this user\n", base.c_str());
    return "";
  }
  remove_stale(base);
  ProcInfo info;
  if (!read_proc(test, &info)) return "";
  const std::string folder = base + "/" + std::to_string(test) + "-" + std::to_string(info.start);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  return folder;
}

// ---- starting programs ------------------------------------------------------

struct Spawn {
  proto::SpawnRequest head{};
  std::string cwd;
  std::vector<std::string> args, env;
  int fds[3] = {-1, -1, -1};
};

bool parse_spawn(const char* data, std::size_t size, Spawn* s) {
  if (size < sizeof s->head) return false;
  std::memcpy(&s->head, data, sizeof s->head);
  std::vector<std::string> strings;
  std::size_t at = sizeof s->head;
  while (at < size) {
    const char* nul = static_cast<const char*>(std::memchr(data + at, '\0', size - at));
    if (nul == nullptr) return false;
    strings.emplace_back(data + at, nul);
    at = static_cast<std::size_t>(nul - data) + 1;
  }
  if (strings.size() != 1 + std::size_t{s->head.argc} + s->head.envc || s->head.argc == 0) {
    return false;
  }
  s->cwd = strings[0];
  s->args.assign(strings.begin() + 1, strings.begin() + 1 + s->head.argc);
  s->env.assign(strings.begin() + 1 + s->head.argc, strings.end());
  return true;
}

// In the forked child: reports errno on the pipe and ends.
[[noreturn]] void fail_child(int report) {
  const int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

// In the forked child: becomes the program, with the test's descriptors,
// folder, limits, mount namespace and environment. PATH of the program's
// environment is searched for a bare name.
[[noreturn]] void become_program(const Spawn& s, pid_t test, int report) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGTERM, SIGINT}) std::signal(sig, SIG_DFL);
  // Should the guard itself die, its direct children go with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A test that moved to a mount namespace of its own (to mount over a
  // folder of its board) has its programs see the same mounts.
  char ours[64] = {}, theirs[64] = {};
  const std::string test_ns = "/proc/" + std::to_string(test) + "/ns/mnt";
  if (::readlink("/proc/self/ns/mnt", ours, sizeof ours - 1) > 0 &&
      ::readlink(test_ns.c_str(), theirs, sizeof theirs - 1) > 0 && std::strcmp(ours, theirs)) {
    const int ns = ::open(test_ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNS) != 0) fail_child(report);
    ::close(ns);
  }
  for (int i = 0; i < proto::kLimitCount; ++i) {
    rlimit64 lim{static_cast<rlim64_t>(s.head.limits[i][0]),
                 static_cast<rlim64_t>(s.head.limits[i][1])};
    rlimit64 now{};
    if (::getrlimit64(i, &now) != 0) continue;
    if ((now.rlim_cur != lim.rlim_cur || now.rlim_max != lim.rlim_max) &&
        ::setrlimit64(i, &lim) != 0) {
      fail_child(report);
    }
  }
  ::umask(static_cast<mode_t>(s.head.umask));
  for (int i = 0; i < 3; ++i) {
    if (::dup2(s.fds[i], i) < 0) fail_child(report);
  }
  if (!s.cwd.empty() && ::chdir(s.cwd.c_str()) != 0) fail_child(report);
  if ((s.head.flags & proto::kNewSession) != 0 && ::setsid() < 0) fail_child(report);

  std::vector<char*> argv, envp;
  std::string path_list;
  for (const std::string& a : s.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : s.env) {
    envp.push_back(const_cast<char*>(e.c_str()));
    if (e.rfind("PATH=", 0) == 0) path_list = e.substr(5);
  }
  envp.push_back(nullptr);
  if (s.args[0].find('/') != std::string::npos) {
    ::execve(argv[0], argv.data(), envp.data());
    fail_child(report);
  }
  int first_error = ENOENT;
  std::size_t from = 0;
  for (;;) {
    const std::size_t to = path_list.find(':', from);
    std::string dir = path_list.substr(from, to == std::string::npos ? to : to - from);
    const std::string file = (dir.empty() ? "." : dir) + "/" + s.args[0];
    ::execve(file.c_str(), argv.data(), envp.data());
    if (errno != ENOENT && errno != ENOTDIR) first_error = errno;
    if (to == std::string::npos) break;
    from = to + 1;
  }
  errno = first_error;
  fail_child(report);
}

class Guard {
 public:
  Guard(int control, pid_t test) : control_(control), test_(test) {}

  int run();

 private:
  void send_hello(const std::string& folder);
  bool serve_request();
  void spawn(const char* data, std::size_t size, const std::vector<int>& fds);
  void poll_program(const char* data, std::size_t size);
  void reap_orphans();
  void end_everything();

  int control_;
  pid_t test_;
  std::set<pid_t> programs_;  // started on request, reaped when a poll asks
};

void Guard::send_hello(const std::string& folder) {
  std::string msg(sizeof(proto::Hello), '\0');
  const proto::Hello hello{proto::kHello};
  std::memcpy(msg.data(), &hello, sizeof hello);
  msg += folder;
  ::send(control_, msg.data(), msg.size(), MSG_NOSIGNAL);
}

// False when the test's end of the socket has closed.
bool Guard::serve_request() {
  std::vector<char> data(proto::kMaxMessage);
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  iovec iov{data.data(), data.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(control_, &msg, MSG_CMSG_CLOEXEC);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  const bool whole = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
  std::vector<int> fds;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
    }
  }
  std::uint32_t kind = 0;
  if (static_cast<std::size_t>(n) >= sizeof kind) std::memcpy(&kind, data.data(), sizeof kind);
  if (kind == proto::kSpawn) {
    spawn(data.data(), whole ? static_cast<std::size_t>(n) : 0, fds);
  } else if (kind == proto::kPoll) {
    poll_program(data.data(), static_cast<std::size_t>(n));
  }
  for (int fd : fds) ::close(fd);
  return true;
}

void Guard::spawn(const char* data, std::size_t size, const std::vector<int>& fds) {
  proto::SpawnReply reply{-EINVAL};
  Spawn s;
  if (fds.size() == 3 && parse_spawn(data, size, &s)) {
    for (int i = 0; i < 3; ++i) s.fds[i] = fds[i];
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      reply.pid = -errno;
    } else {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(report[0]);
        become_program(s, test_, report[1]);
      }
      ::close(report[1]);
      if (pid < 0) {
        reply.pid = -errno;
      } else {
        int err = 0;
        ssize_t got;
        while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        if (got == static_cast<ssize_t>(sizeof err)) {
          while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
          }
          reply.pid = -err;
        } else {
          programs_.insert(pid);
          reply.pid = pid;
        }
      }
      ::close(report[0]);
    }
  }
  ::send(control_, &reply, sizeof reply, MSG_NOSIGNAL);
}

void Guard::poll_program(const char* data, std::size_t size) {
  proto::PollRequest req{};
  proto::PollReply reply{proto::kUnknown, 0};
  if (size == sizeof req) {
    std::memcpy(&req, data, sizeof req);
    if (programs_.count(req.pid) != 0) {
      int status = 0;
      pid_t r;
      while ((r = ::waitpid(req.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
      }
      if (r == req.pid) {
        programs_.erase(req.pid);
        reply = {proto::kEnded, status};
      } else if (r < 0) {  // collected by no one we know of: ended, its status lost
        programs_.erase(req.pid);
        reply = {proto::kEnded, 255 << 8};
      } else {
        reply.state = proto::kRunning;
      }
    }
  }
  ::send(control_, &reply, sizeof reply, MSG_NOSIGNAL);
}

// Orphans re-parented here are reaped as they end; the programs the test
// started stay zombies until it polls them, so their pids are not reused
// while the test may still signal them.
void Guard::reap_orphans() {
  const pid_t self = ::getpid();
  for (const auto& [pid, info] : all_processes()) {
    if (info.ppid == self && info.state == 'Z' && programs_.count(pid) == 0) {
      ::waitpid(pid, nullptr, WNOHANG);
    }
  }
}

void Guard::end_everything() {
  const pid_t self = ::getpid();
  for (;;) {
    const std::vector<pid_t> left = descendants_of(self, all_processes());
    if (left.empty()) break;
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    // The killed become zombies, re-parented here as their parents go.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    ::usleep(1000);
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

int Guard::run() {
  ProcInfo test_info;
  const std::string folder = read_proc(test_, &test_info) ? make_test_folder(test_) : "";
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGCHLD, SIGHUP, SIGTERM, SIGINT}) sigaddset(&handled, sig);
  ::sigprocmask(SIG_BLOCK, &handled, nullptr);
  const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC);
  // The test may have ended before the guard was ready: nothing to keep.
  if (::getppid() == test_ && !folder.empty() && signals >= 0) {
    send_hello(folder);
    for (;;) {
      pollfd fds[2] = {{control_, POLLIN, 0}, {signals, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) {
        signalfd_siginfo si{};
        if (::read(signals, &si, sizeof si) == static_cast<ssize_t>(sizeof si) &&
            si.ssi_signo != SIGCHLD) {
          break;
        }
        reap_orphans();
      }
      if (fds[0].revents != 0 && !serve_request()) break;
    }
  }
  end_everything();
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return 0;
}

// Descriptors the test left open without close-on-exec are not handed on to
// the programs; the standard three are kept open (on /dev/null if need be)
// so that no received descriptor takes their numbers.
void tidy_descriptors() {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
  std::vector<int> open_fds;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') open_fds.push_back(std::atoi(e->d_name));
    }
    ::closedir(d);
  }
  for (int fd : open_fds) {
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tl_test_guard CONTROL_FD TEST_PID\n");
    return 2;
  }
  const int control = std::atoi(argv[1]);
  const pid_t test = static_cast<pid_t>(std::atol(argv[2]));
  if (control < 3 || test <= 0 || ::fcntl(control, F_GETFD) < 0) {
    std::fprintf(stderr, "tl_test_guard: no control socket\n");
    return 2;
  }
  // A session of its own: a signal to the test's process group (a terminal's
  // ^C, a group kill) does not reach the guard before it has done its work.
  ::setsid();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("tl_test_guard: PR_SET_CHILD_SUBREAPER");
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // A test that ignores SIGCHLD would hand that on, and the kernel would then
  // reap the programs before a poll can collect their status.
  std::signal(SIGCHLD, SIG_DFL);
  tidy_descriptors();
  return Guard(control, test).run();
}
