// The test guard as tests use it: a program started through it runs as a
// child of the test would (environment, folder, descriptors, limits, umask,
// PATH lookup, exit status), an ended program keeps its pid until the test
// has collected it, and orphans it adopts are reaped. Ending everything when
// the test is killed is checked on real tests by killed_test_check.py.
#include "process_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "wait_until.h"

namespace {

using testing_support::GuardedStart;

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// State letter and parent of a process; state '\0' when it is gone.
struct ProcState {
  char state = '\0';
  pid_t ppid = 0;
};

ProcState proc_state(pid_t pid) {
  // A plain read: the process may end between the open and the read.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  if (fd >= 0) text = read_all(fd);
  if (fd >= 0) ::close(fd);
  const std::size_t close = text.rfind(')');
  ProcState s;
  long ppid = 0;
  if (close != std::string::npos &&
      std::sscanf(text.c_str() + close + 1, " %c %ld", &s.state, &ppid) == 2) {
    s.ppid = static_cast<pid_t>(ppid);
  }
  return s;
}

TEST(ProcessGuard, ProgramRunsAsAChildOfTheTestWould) {
  const std::string dir = testing_support::make_test_dir("guard_cwd_");
  ASSERT_FALSE(dir.empty());
  const mode_t old_mask = ::umask(027);
  rlimit old_files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_files), 0);
  rlimit files = old_files;
  files.rlim_cur = 77;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  GuardedStart start;
  // A bare name is looked up in the PATH the program gets.
  start.argv = {"sh", "-c", "echo \"$GUARD_WORD $(pwd) $(umask) $(ulimit -n)\"; exit 7"};
  start.env = std::vector<std::string>{"GUARD_WORD=hello", "PATH=/usr/bin:/bin"};
  start.cwd = dir;
  start.out = out[1];
  const pid_t pid = testing_support::start_guarded(start);
  ::close(out[1]);
  ::umask(old_mask);
  ::setrlimit(RLIMIT_NOFILE, &old_files);
  ASSERT_GT(pid, 0) << std::strerror(errno);

  EXPECT_EQ(read_all(out[0]), "hello " + dir + " 0027 77\n");
  ::close(out[0]);
  int status = 0;
  ASSERT_TRUE(testing_support::wait_guarded(pid, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  ::rmdir(dir.c_str());
}

TEST(ProcessGuard, ProgramThatCannotRunIsRefusedWithItsError) {
  GuardedStart start;
  start.argv = {"/nonexistent/program"};
  errno = 0;
  EXPECT_EQ(testing_support::start_guarded(start), -1);
  EXPECT_EQ(errno, ENOENT);
  start.argv = {"no-such-program-anywhere"};
  start.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  errno = 0;
  EXPECT_EQ(testing_support::start_guarded(start), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(ProcessGuard, EndedProgramKeepsItsPidUntilCollectedAndSignalsReachIt) {
  GuardedStart start;
  start.argv = {"/bin/sh", "-c", "exit 0"};
  const pid_t quick = testing_support::start_guarded(start);
  ASSERT_GT(quick, 0);
  // Ended but not yet collected: a zombie, so the pid is not reused while
  // the test may still signal it.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return proc_state(quick).state == 'Z'; }));
  int status = -1;
  ASSERT_TRUE(testing_support::guarded_ended(quick, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(proc_state(quick).state, '\0');

  start.argv = {"/bin/sh", "-c", "while :; do sleep 1; done"};
  const pid_t looping = testing_support::start_guarded(start);
  ASSERT_GT(looping, 0);
  EXPECT_FALSE(testing_support::guarded_ended(looping, &status));
  ASSERT_EQ(::kill(looping, SIGTERM), 0);
  ASSERT_TRUE(testing_support::wait_guarded(looping, &status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(ProcessGuard, OrphansAreAdoptedAndReapedAsTheyEnd) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  GuardedStart start;
  // The program leaves a child behind and ends at once, as a daemon does
  // when it detaches.
  start.argv = {"/bin/sh", "-c", "sleep 600 </dev/null >/dev/null 2>&1 & echo $!"};
  start.out = out[1];
  const pid_t pid = testing_support::start_guarded(start);
  ::close(out[1]);
  ASSERT_GT(pid, 0);
  const pid_t orphan = static_cast<pid_t>(std::stol(read_all(out[0])));
  ::close(out[0]);
  ASSERT_TRUE(testing_support::wait_guarded(pid, nullptr));
  // Its new parent is the guard, the test's own child, not init.
  const pid_t guard = proc_state(orphan).ppid;
  EXPECT_NE(guard, 1);
  EXPECT_EQ(proc_state(guard).ppid, ::getpid());
  // Once it ends it is reaped, not left a zombie.
  ASSERT_EQ(::kill(orphan, SIGKILL), 0);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return proc_state(orphan).state == '\0'; }));
}

}  // namespace
