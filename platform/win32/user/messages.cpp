// Sending, posting and taking messages; the pump that the main loop runs.
#include <deque>
#include <set>

#include "tl_message_loop.h"
#include "window_internal.h"

namespace win32 {
namespace user_internal {

namespace {
// Queues posted messages and raw input, calls window procedures directly for sent ones, and makes
// up WM_PAINT on demand. Posting a message or marking a window for presenting schedules a
// PumpMessages task on the main loop, which takes messages until none are left and then presents
// the changed top-level windows. PeekMessage offers queued messages first, then due timers and
// painting last, so several changes can end in one repaint.
std::deque<MSG> g_queue;
bool g_drain_scheduled = false;
std::set<HWND> g_present;
MSG g_last;  // the message taken last, for GetMessagePos / GetMessageTime

// A window filter also lets its descendants' messages through. The range is inclusive, and 0 to 0
// means no limit.
bool Matches(const MSG& m, HWND hwnd, UINT min_filter, UINT max_filter) {
  if (hwnd && m.hwnd != hwnd && !IsChild(hwnd, m.hwnd)) return false;
  if (min_filter == 0 && max_filter == 0) return true;
  return m.message >= min_filter && m.message <= max_filter;
}

// Sends WM_NCPAINT to windows whose frame is due and finds the first window
// (parents before children, front to back) whose client area needs painting.
HWND FindPaintTarget(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w || !(w->style & WS_VISIBLE)) return nullptr;
  if (w->frame_pending) {
    // Cleared before sending, so a frame change made by the handler stays due.
    w->frame_pending = false;
    SendMessage(hwnd, WM_NCPAINT, 1, 0);
    MarkPresent(hwnd);
    w = Find(hwnd);
    if (!w) return nullptr;
  }
  if (!IsEmpty(w->update)) return hwnd;
  // Walks a copy, because WM_NCPAINT handlers may create or destroy children; Find drops the dead
  // ones.
  for (HWND c : std::vector<HWND>(w->children))
    if (HWND t = FindPaintTarget(c)) return t;
  return nullptr;
}
}  // namespace

void ScheduleDrain() {
  // One task is enough for any number of messages, since it empties the queue.
  if (g_drain_scheduled) return;
  g_drain_scheduled = true;
  MainMessageLoop().PostTask([] { PumpMessages(); });
}

void MarkPresent(HWND hwnd) {
  // Children are shown as part of their top-level window, so that is what gets presented; the set
  // merges repeated marks.
  HWND top = GetAncestorTopLevel(hwnd);
  if (!top) return;
  g_present.insert(top);
  ScheduleDrain();
}

void PostNext(const MSG& m) {
  g_queue.push_front(m);
  ScheduleDrain();
}

// The position is passed in, so raw input keeps the place where it happened rather than where the
// pointer is when it is taken.
void PostWithPoint(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, POINT pt) {
  MSG m;
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wparam;
  m.lParam = lparam;
  m.time = TimerClockNow();
  m.pt = pt;
  g_queue.push_back(m);
  ScheduleDrain();
}

}  // namespace user_internal

using namespace user_internal;

// Runs the window procedure at once, ahead of anything queued, and the window may be gone on
// return. An unknown window gives 0 and sets the last error.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  CheckThread("SendMessage");
  Window* w = Find(hwnd);
  if (!w || !w->proc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return w->proc(hwnd, message, wparam, lparam);
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!OnOwnerThread()) {
    // Across threads the message travels as a task of the main loop.
    return MainMessageLoop().PostTask([=] { PostMessage(hwnd, message, wparam, lparam); }) ? TRUE
                                                                                           : FALSE;
  }
  // A null window is allowed: the message then belongs to no window. From another thread this
  // check runs later, so TRUE there only means that the task was accepted.
  if (hwnd && !Find(hwnd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  POINT pt;
  GetCursorPos(&pt);
  PostWithPoint(hwnd, message, wparam, lparam, pt);
  return TRUE;
}

// Joins the end of the queue, so messages posted earlier are still handled first.
void PostQuitMessage(int exit_code) {
  PostMessage(nullptr, WM_QUIT, static_cast<WPARAM>(exit_code), 0);
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT min_filter, UINT max_filter, UINT remove) {
  CheckThread("PeekMessage");
  for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
    if (IsRawInput(*it)) {
      // Routed only in queue order, when nothing narrower is asked for.
      if (hwnd || min_filter || max_filter || !(remove & PM_REMOVE)) continue;
      MSG raw = *it;
      g_queue.erase(it);
      MSG routed;
      // The input reached no window. Erasing it, and the handlers run by routing, have made the
      // iterator useless, so the search starts over.
      if (!RouteInput(raw, routed)) return PeekMessage(msg, hwnd, min_filter, max_filter, remove);
      *msg = routed;
      g_last = routed;
      return TRUE;
    }
    if (!Matches(*it, hwnd, min_filter, max_filter)) continue;
    *msg = *it;
    if (remove & PM_REMOVE) {
      g_queue.erase(it);
      g_last = *msg;
    }
    return TRUE;
  }
  if (PostDueTimers()) return PeekMessage(msg, hwnd, min_filter, max_filter, remove);
  // WM_PAINT is never stored: it is made again for as long as an update rectangle is left, whether
  // or not PM_REMOVE is given.
  if ((min_filter == 0 && max_filter == 0) || (WM_PAINT >= min_filter && WM_PAINT <= max_filter)) {
    std::vector<HWND> roots = hwnd ? std::vector<HWND>{hwnd} : TopLevels();
    for (HWND r : roots) {
      if (HWND t = FindPaintTarget(r)) {
        MSG m;
        m.hwnd = t;
        m.message = WM_PAINT;
        m.time = TimerClockNow();
        GetCursorPos(&m.pt);
        *msg = m;
        if (remove & PM_REMOVE) g_last = m;
        return TRUE;
      }
    }
  }
  return FALSE;
}

// Nothing to translate: RouteKey has already queued the character message.
BOOL TranslateMessage(const MSG*) {
  return FALSE;
}

LRESULT DispatchMessage(const MSG* msg) {
  CheckThread("DispatchMessage");
  if (!msg) return 0;
  // A timer with a callback goes straight to it and bypasses the window procedure.
  if (msg->message == WM_TIMER && msg->lParam) {
    auto cb = reinterpret_cast<TIMERPROC>(msg->lParam);
    cb(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (!msg->hwnd) return 0;
  LRESULT r = SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  if (msg->message == WM_PAINT) {
    // A window that leaves its update region is not asked again until
    // something new is invalidated, instead of being asked forever.
    if (Window* w = Find(msg->hwnd)) {
      w->update = RECT{};
      w->erase_pending = false;
    }
  }
  return r;
}

DWORD GetMessagePos() {
  return MAKELONG(static_cast<std::uint16_t>(g_last.pt.x), static_cast<std::uint16_t>(g_last.pt.y));
}

DWORD GetMessageTime() {
  return g_last.time;
}

int PumpMessages() {
  CheckThread("PumpMessages");
  // Reset first, so that messages posted from here on can schedule another run.
  g_drain_scheduled = false;
  int n = 0;
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    ++n;
    if (m.message == WM_QUIT && !m.hwnd) {
      MainMessageLoop().Quit(static_cast<int>(m.wParam));
      break;
    }
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  // Presenting works from a copy of the emptied set, so windows marked meanwhile wait for the next
  // run.
  std::vector<HWND> present(g_present.begin(), g_present.end());
  g_present.clear();
  for (HWND top : present)
    if (Find(top)) DisplayPresent(top);
  if (!g_queue.empty()) ScheduleDrain();  // left behind by a quit
  return n;
}

}  // namespace win32
