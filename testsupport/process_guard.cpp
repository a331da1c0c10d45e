/*
 * Turns a test's calls into request messages for a separate guard process and blocks for one reply
 * to each. start_guarded packs the program and the test's own settings into one message,
 * guarded_ended asks about a pid, and wait_guarded repeats that question until a deadline. They
 * share one lazily started GuardLink, whose first use launches the guard and waits for its hello.
 * That hello also brings the folder in which make_test_dir creates its directories.
 */
#include "process_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "guard_protocol.h"

extern char** environ;

namespace testing_support {
namespace {

namespace proto = guard_protocol;

// The link to this process's guard. A forked child does not keep its
// parent's link (the guard must see the socket close when the test ends,
// not when its last forked child does); it starts a guard of its own if it
// starts programs.
class GuardLink {
 public:
  static GuardLink& get() {
    static GuardLink* link = [] {
      // The fork handlers take mu_ before a fork and release it on both sides, so a child never
      // inherits the lock or the link in the middle of an exchange.
      auto* l = new GuardLink;  // lives as long as the process: never destroyed
      ::pthread_atfork([] { get().mu_.lock(); }, [] { get().mu_.unlock(); },
                       [] {
                         GuardLink& g = get();
                         if (g.fd_ >= 0) ::close(g.fd_);
                         g.fd_ = -1;
                         g.folder_.clear();
                         g.mu_.unlock();
                       });
      return l;
    }();
    return *link;
  }

  // One request and its reply; false with errno set when there is no guard.
  bool exchange(const void* req, std::size_t req_size, const int* fds, int nfds, void* reply,
                std::size_t reply_size) {
    // Held from send to receive: replies carry no request number, so two threads interleaving here
    // could take each other's answers.
    std::lock_guard<std::mutex> lock(mu_);
    if (!ensure_started()) return false;
    iovec iov{const_cast<void*>(req), req_size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Room for three descriptors, so nfds must not exceed 3.
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
    if (nfds > 0) {
      msg.msg_control = control;
      msg.msg_controllen = CMSG_SPACE(nfds * sizeof(int));
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(nfds * sizeof(int));
      std::memcpy(CMSG_DATA(c), fds, nfds * sizeof(int));
    }
    ssize_t n;
    while ((n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(req_size)) return false;
    while ((n = ::recv(fd_, reply, reply_size, 0)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(reply_size)) {
      // Zero bytes means the guard closed its end, which sets no errno of its own.
      errno = n == 0 ? EPIPE : errno;
      return false;
    }
    return true;
  }

  std::string folder() {
    std::lock_guard<std::mutex> lock(mu_);
    return ensure_started() ? folder_ : "";
  }

 private:
  // The caller holds mu_. A failed start leaves fd_ at -1, so the next call tries again.
  bool ensure_started() {
    if (fd_ >= 0) return true;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return false;
    // The guard's end goes under another number, which makes that copy
    // inheritable in the guard alone. posix_spawn runs no fork handlers, so
    // the lock held here is not taken again.
    const int given = sv[1] == 3 ? 4 : 3;
    // With sv = {3, 4}, the child copies 4 onto 3 and the guard is told 3. Were sv[1] already 3, a
    // plain dup2 onto itself would leave close-on-exec set, hence 4.
    const std::string fd_arg = std::to_string(given);
    const std::string pid_arg = std::to_string(::getpid());
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, sv[1], given);
    char* const args[] = {const_cast<char*>("tl_test_guard"), const_cast<char*>(fd_arg.c_str()),
                          const_cast<char*>(pid_arg.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, TL_TEST_GUARD_BIN, &actions, nullptr, args, environ) != 0) pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    if (pid < 0) {
      ::close(sv[0]);
      return false;
    }
    // Blocks until the guard is ready. This process has closed its copy of sv[1], so a guard that
    // exits early gives end of file instead of a hang.
    std::vector<char> hello(proto::kMaxMessage);
    ssize_t n;
    while ((n = ::recv(sv[0], hello.data(), hello.size(), 0)) < 0 && errno == EINTR) {
    }
    std::uint32_t kind = 0;
    if (n >= static_cast<ssize_t>(sizeof kind)) std::memcpy(&kind, hello.data(), sizeof kind);
    if (kind != proto::kHello) {
      ::close(sv[0]);
      ::waitpid(pid, nullptr, 0);  // it ended: nothing of ours to keep
      errno = ECHILD;
      return false;
    }
    fd_ = sv[0];
    // The path has no terminator, so its length is what follows the 4-byte kind: a 30-byte message
    // holds a 26-byte path.
    folder_.assign(hello.data() + sizeof kind, static_cast<std::size_t>(n) - sizeof kind);
    return true;
  }

  std::mutex mu_;
  int fd_ = -1;
  std::string folder_;
};

// The NUL separates strings on the wire. One embedded in s would split it in two, and the guard
// refuses a message whose string count is off.
void append_string(std::string* msg, const std::string& s) {
  msg->append(s);
  msg->push_back('\0');
}

}  // namespace

pid_t start_guarded(const GuardedStart& start) {
  if (start.argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> env;
  if (start.env) {
    env = *start.env;
  } else {
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  }
  std::string cwd = start.cwd;
  if (cwd.empty()) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) != nullptr) cwd = buf;
  }
  proto::SpawnRequest head{};
  head.kind = proto::kSpawn;
  head.flags = start.new_session ? proto::kNewSession : 0;
  head.argc = static_cast<std::uint32_t>(start.argv.size());
  head.envc = static_cast<std::uint32_t>(env.size());
  // The mask can only be read by setting it, so it is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  head.umask = mask;
  for (int i = 0; i < proto::kLimitCount; ++i) {
    // A soft limit of 1024 with no hard limit goes as {1024, -1}; a limit that cannot be read goes
    // as {-1, -1}.
    rlimit64 lim{RLIM64_INFINITY, RLIM64_INFINITY};
    ::getrlimit64(i, &lim);
    head.limits[i][0] =
        lim.rlim_cur == RLIM64_INFINITY ? -1 : static_cast<std::int64_t>(lim.rlim_cur);
    head.limits[i][1] =
        lim.rlim_max == RLIM64_INFINITY ? -1 : static_cast<std::int64_t>(lim.rlim_max);
  }
  // The guard splits by position: head, folder, arguments, environment. Two arguments and 30
  // entries must make 33 strings.
  std::string msg(reinterpret_cast<const char*>(&head), sizeof head);
  append_string(&msg, cwd);
  for (const std::string& a : start.argv) append_string(&msg, a);
  for (const std::string& e : env) append_string(&msg, e);
  if (msg.size() > proto::kMaxMessage) {
    errno = E2BIG;
    return -1;
  }
  // A standard descriptor the test does not have open goes as /dev/null.
  int fds[3] = {start.in, start.out, start.err};
  int null = -1;
  // The guard insists on exactly three descriptors, so closed ones are replaced, sharing one
  // /dev/null, rather than dropped.
  for (int& fd : fds) {
    if (::fcntl(fd, F_GETFD) < 0) {
      if (null < 0) null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      fd = null;
    }
  }
  proto::SpawnReply reply{};
  const bool asked =
      GuardLink::get().exchange(msg.data(), msg.size(), fds, 3, &reply, sizeof reply);
  if (null >= 0) ::close(null);
  if (!asked) return -1;
  if (reply.pid < 0) {
    // The guard sends failures negated: -2 becomes errno 2, ENOENT.
    errno = -reply.pid;
    return -1;
  }
  return reply.pid;
}

// Keep the first status: the guard forgets a pid once it reports its end, so asking again yields
// true with 255 << 8, which reads as exit code 255.
bool guarded_ended(pid_t pid, int* status) {
  const proto::PollRequest req{proto::kPoll, static_cast<std::int32_t>(pid)};
  proto::PollReply reply{};
  if (!GuardLink::get().exchange(&req, sizeof req, nullptr, 0, &reply, sizeof reply) ||
      reply.state == proto::kUnknown) {
    // No guard to ask, or not a program of this test: nothing to wait for.
    if (status) *status = 255 << 8;
    return true;
  }
  if (reply.state != proto::kEnded) return false;
  if (status) *status = reply.status;
  return true;
}

bool wait_guarded(pid_t pid, int* status, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(100);
  while (!guarded_ended(pid, status)) {
    // Checked after a poll, so even a zero limit asks once. On time-out the program is left
    // running and *status untouched.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
    // Pauses run 100, 200, 400 and so on up to 3200, then stay at 5000 microseconds.
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  return true;
}

std::string make_test_dir(const std::string& prefix) {
  const std::string root = GuardLink::get().folder();
  if (root.empty()) return "";
  std::string tmpl = root + "/" + prefix + "XXXXXX";
  // mkdtemp fills in the six X's in place, so tmpl then holds the final path.
  return ::mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
}

}  // namespace testing_support
