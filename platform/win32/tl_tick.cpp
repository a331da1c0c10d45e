// Tick counter on CLOCK_BOOTTIME (counts suspend too, like the Windows one).
#include "tl_tick.h"

#include <time.h>

#include <atomic>

namespace win32 {

namespace {
std::atomic<uint32_t> g_offset{0};
}

uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms) + g_offset.load(std::memory_order_relaxed);
}

void SetTickCountOffset(uint32_t offset) {
  g_offset.store(offset, std::memory_order_relaxed);
}

uint32_t TickCountOffset() {
  return g_offset.load(std::memory_order_relaxed);
}

uint32_t TickDiff(uint32_t earlier, uint32_t later) {
  int32_t d = static_cast<int32_t>(later - earlier);
  // The most negative difference has no positive counterpart; its magnitude
  // still fits the unsigned result.
  return d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
}

}  // namespace win32
