// Waiting for the log thread: entries are taken into the live cache on the
// log's own thread, so a caller that has just logged polls for its entry.
#pragma once

#include <chrono>
#include <string>

#include "tlLogFile.h"
#include "wait_until.h"

namespace testing_support {

// True once the live cache of the global log ends with `msg`.
inline bool WaitForLiveCacheEnd(const std::string& msg,
                                std::chrono::milliseconds limit = kDefaultWaitLimit) {
  return WaitUntil(
      [&] {
        tl::TtlLogFile& log = tl::GetGlobalLog();
        log.Lock();
        const bool found = !log.LiveCache().empty() && log.LiveCache().back().Msg == msg;
        log.UnLock();
        return found;
      },
      limit);
}

}  // namespace testing_support
