// Window timers on an injectable millisecond clock. A due timer produces one
// WM_TIMER when messages are taken; the main loop's own timer only wakes the
// pump, so a test that sets the clock sees exactly the timers it expects.
#include <algorithm>
#include <cstdint>
#include <map>

#include "tl_message_loop.h"
#include "tl_tick.h"
#include "window_internal.h"

namespace win32 {
namespace user_internal {

namespace {
// Windows raises shorter intervals to this (USER_TIMER_MINIMUM).
constexpr UINT kMinimumInterval = 10;
// Ids the layer picks for timers without a window.
constexpr std::uintptr_t kFirstThreadTimerId = 0x7000;

struct Timer {
  HWND hwnd = nullptr;
  std::uintptr_t id = 0;
  UINT interval = 0;
  DWORD due = 0;
  TIMERPROC callback = nullptr;
  uint32_t loop_timer = 0;
};

std::map<std::pair<HWND, std::uintptr_t>, Timer> g_timers;
std::function<DWORD()> g_clock;
std::uintptr_t g_next_thread_id = kFirstThreadTimerId;

bool IsDue(DWORD due, DWORD now) {
  return static_cast<std::int32_t>(now - due) >= 0;
}

void StopLoopTimer(Timer& t) {
  if (t.loop_timer) MainMessageLoop().KillTimer(t.loop_timer);
  t.loop_timer = 0;
}
}  // namespace

bool PostDueTimers() {
  DWORD now = TimerClockNow();
  bool any = false;
  for (auto& [key, t] : g_timers) {
    if (!IsDue(t.due, now)) continue;
    // Missed periods are not caught up.
    t.due = now + t.interval;
    POINT pt;
    GetCursorPos(&pt);
    PostWithPoint(t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.callback), pt);
    any = true;
  }
  return any;
}

void ForgetWindowTimers(HWND hwnd) {
  for (auto it = g_timers.begin(); it != g_timers.end();) {
    if (it->first.first == hwnd) {
      StopLoopTimer(it->second);
      it = g_timers.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace user_internal

using namespace user_internal;

void SetTimerClock(std::function<DWORD()> clock) {
  CheckThread("SetTimerClock");
  g_clock = std::move(clock);
}

DWORD TimerClockNow() {
  return g_clock ? g_clock() : GetTickCount();
}

std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapse_ms, TIMERPROC callback) {
  CheckThread("SetTimer");
  if (hwnd && !Find(hwnd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!hwnd) {
    // A timer without a window gets an id of its own unless it names one
    // of its earlier ids.
    if (!g_timers.count({nullptr, id})) id = g_next_thread_id++;
  }
  UINT interval = std::max(elapse_ms, kMinimumInterval);
  Timer& t = g_timers[{hwnd, id}];
  StopLoopTimer(t);
  t.hwnd = hwnd;
  t.id = id;
  t.interval = interval;
  t.due = TimerClockNow() + interval;
  t.callback = callback;
  t.loop_timer = MainMessageLoop().SetTimer(interval, [] { ScheduleDrain(); });
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, std::uintptr_t id) {
  CheckThread("KillTimer");
  auto it = g_timers.find({hwnd, id});
  if (it == g_timers.end()) return FALSE;
  StopLoopTimer(it->second);
  g_timers.erase(it);
  return TRUE;
}

}  // namespace win32
