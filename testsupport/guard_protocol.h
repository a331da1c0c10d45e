// Messages between a test and its guard (tl_test_guard) on their
// SOCK_SEQPACKET pair: one message per request and per reply, in the
// machine's own byte order (both ends run on the same machine). The python
// client (test_guard.py) packs the same layouts.
#pragma once

#include <cstdint>

namespace testing_support::guard_protocol {

enum Kind : std::uint32_t {
  // guard -> test, once, when it is ready: Hello, then the test's own
  // temporary folder (no terminating NUL).
  kHello = 1,
  // test -> guard: SpawnRequest, then NUL-terminated strings: the working
  // folder, argc arguments, envc environment entries. Three descriptors ride
  // along (SCM_RIGHTS): the program's standard input, output and error.
  // Reply: SpawnReply.
  kSpawn = 2,
  // test -> guard: PollRequest. Reply: PollReply. A program that has ended
  // stays a zombie, its pid reserved, until a poll reports its end.
  kPoll = 3,
};

// The resource limits a program takes from the test, as the test had them.
inline constexpr int kLimitCount = 16;

struct Hello {
  std::uint32_t kind;
};

struct SpawnRequest {
  std::uint32_t kind;
  std::uint32_t flags;
  std::uint32_t argc;
  std::uint32_t envc;
  std::uint32_t umask;
  std::uint32_t padding;
  std::int64_t limits[kLimitCount][2];  // soft, hard; -1 stands for unlimited
};
inline constexpr std::uint32_t kNewSession = 1;  // the program leads a session of its own

struct SpawnReply {
  std::int32_t pid;  // or -errno when the program could not be started
};

struct PollRequest {
  std::uint32_t kind;
  std::int32_t pid;
};

enum PollState : std::int32_t { kRunning = 0, kEnded = 1, kUnknown = -1 };

struct PollReply {
  std::int32_t state;
  std::int32_t status;  // wait status, once ended
};

// Largest message either side sends: arguments and environment together.
inline constexpr unsigned kMaxMessage = 128 * 1024;

}  // namespace testing_support::guard_protocol
