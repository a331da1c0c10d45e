// Moves the rest of one descriptor to another: splice(2) while the kernel
// takes it (one end a pipe), read/write from its first refusal on.
#pragma once

#include <cstdint>

namespace tagloader {

enum class CopyEnd {
  kDone,        // end of input, everything written
  kReadError,   // reading the input failed
  kWriteError,  // writing the output failed (a closed pipe among others)
};

struct CopyOutcome {
  CopyEnd end = CopyEnd::kDone;
  std::uint64_t spliced = 0;  // bytes the kernel moved
  std::uint64_t copied = 0;   // bytes moved through our buffer
};

CopyOutcome copy_stream(int in, int out);

}  // namespace tagloader
