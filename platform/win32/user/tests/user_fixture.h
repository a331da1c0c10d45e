// Shared fixture of the window-layer tests: a recording window class, a fake
// timer clock, and the removal of every window after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdi.h"
#include "user.h"

namespace win32::testing_user {

struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  // WM_WINDOWPOSCHANGED: the flags of the record, which lives only while
  // the message is handled.
  UINT pos_flags = 0;
};

inline std::vector<Seen>& Log() {
  static std::vector<Seen> log;
  return log;
}

// Records every message, then does the standard handling.
inline LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Seen seen{hwnd, message, wparam, lparam};
  if (message == WM_WINDOWPOSCHANGED)
    seen.pos_flags = reinterpret_cast<const WINDOWPOS*>(lparam)->flags;
  Log().push_back(seen);
  return DefWindowProc(hwnd, message, wparam, lparam);
}

inline constexpr const char* kRecordingClass = "TestRecording";
inline constexpr COLORREF kBackground = 0x00302010;

inline DWORD& FakeNow() {
  static DWORD now = 1000;
  return now;
}

class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GetClassInfo(kRecordingClass, nullptr)) {
      WNDCLASS cls;
      cls.style = CS_DBLCLKS;
      cls.lpfnWndProc = RecordingProc;
      cls.hbrBackground = CreateSolidBrush(kBackground);
      cls.lpszClassName = kRecordingClass;
      ASSERT_NE(RegisterClass(cls), 0);
    }
    FakeNow() = 1000;
    SetTimerClock([] { return FakeNow(); });
    Log().clear();
  }
  void TearDown() override {
    for (HWND top : GetTopLevelWindows()) DestroyWindow(top);
    PumpMessages();
    ReleaseCapture();
    SetTimerClock(nullptr);
    Log().clear();
  }

  // The messages of `hwnd` recorded so far, in order.
  static std::vector<UINT> MessagesOf(HWND hwnd) {
    std::vector<UINT> out;
    for (const Seen& s : Log())
      if (s.hwnd == hwnd) out.push_back(s.message);
    return out;
  }
  static int Count(HWND hwnd, UINT message) {
    int n = 0;
    for (const Seen& s : Log())
      if (s.hwnd == hwnd && s.message == message) ++n;
    return n;
  }
  static const Seen* Last(HWND hwnd, UINT message) {
    for (auto it = Log().rbegin(); it != Log().rend(); ++it)
      if (it->hwnd == hwnd && it->message == message) return &*it;
    return nullptr;
  }
  static HWND Top(DWORD style = WS_POPUP, DWORD ex_style = 0, RECT r = {100, 50, 300, 200}) {
    return CreateWindowEx(ex_style, kRecordingClass, "top", style, r.left, r.top, r.right - r.left,
                          r.bottom - r.top, nullptr);
  }
  static HWND Child(HWND parent, RECT r, DWORD style = WS_CHILD | WS_VISIBLE, DWORD ex_style = 0) {
    return CreateWindowEx(ex_style, kRecordingClass, "child", style, r.left, r.top,
                          r.right - r.left, r.bottom - r.top, parent);
  }
};

}  // namespace win32::testing_user
