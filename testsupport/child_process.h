// Runs a program as a child process with its own environment, feeding its
// standard input and collecting standard output and error.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ChildOptions {
  std::map<std::string, std::string> env;   // set (overrides the parent's)
  std::vector<std::string> clear_prefixes;  // parent variables dropped by name prefix
  std::string input;                        // written to standard input, then closed
  std::string stdout_path;                  // standard output to this file instead
};

struct ChildResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
  std::size_t input_taken = 0;  // bytes of input the child read before closing its end
  bool input_broken = false;    // the child closed its input early (EPIPE)
};

// The child is started through the test's guard (process_guard.h): it ends
// with the test however the test ends, and so does whatever it starts.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& opts);

// Called in a forked child before exec: the child is killed when the test
// that forked it dies, even if the test died before this call. `parent` is
// the test's pid, read before the fork. Async-signal-safe. The tie is lost
// for whatever the child forks or leaves behind; a program that starts
// others or detaches goes through start_guarded (process_guard.h) instead.
void end_with_parent(pid_t parent);

}  // namespace testing_support
