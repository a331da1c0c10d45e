// Programs a test starts end with the test, however it ends.
//
// Each program is started through the test's guard (tl_test_guard, started
// on first use and kept for the life of the test process), so it is the
// guard's child, and whatever it leaves behind (a detached daemon, the
// commands a killed daemon was running) is re-parented to the guard. When
// the test process ends, even by KILL, the guard kills and reaps all of it
// and removes the test's temporary folder. See test_guard.cpp.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "wait_until.h"

namespace testing_support {

struct GuardedStart {
  std::vector<std::string> argv;  // argv[0] is a path, or a name looked up in the PATH of env
  std::optional<std::vector<std::string>> env;  // NAME=VALUE entries; unset: the test's own
  std::string cwd;                              // empty: the test's working folder
  int in = 0, out = 1, err = 2;                 // descriptors of the test the program gets
  bool new_session = false;                     // the program leads a session of its own
};

// Starts a program as the guard's child; its pid, or -1 with errno set. The
// program takes the test's working folder, resource limits, umask and mount
// namespace unless told otherwise, as a child of the test would.
pid_t start_guarded(const GuardedStart& start);

// Whether a program from start_guarded has ended; when it has, *status gets
// its wait status (reported once: the pid is free for reuse after that).
bool guarded_ended(pid_t pid, int* status);

// Waits for such a program to end, up to limit; false when it still runs.
bool wait_guarded(pid_t pid, int* status, std::chrono::milliseconds limit = kDefaultWaitLimit);

// A fresh folder under the test's own temporary folder: removed with the
// test by its guard, or by the next test run should the guard be killed too.
std::string make_test_dir(const std::string& prefix);

}  // namespace testing_support
