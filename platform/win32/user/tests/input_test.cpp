// Input state: capture, focus and keys, the message position, and timers on
// the fake clock.
#include "user_fixture.h"

namespace win32::testing_user {
namespace {

using InputTest = UserTest;

TEST_F(InputTest, CaptureTakesEveryMouseMessageUntilReleased) {
  HWND top = Top(WS_POPUP | WS_VISIBLE, 0, {100, 100, 200, 200});
  HWND a = Child(top, {0, 0, 50, 50});
  HWND b = Child(top, {50, 0, 100, 50});
  PumpMessages();
  EXPECT_EQ(SetCapture(a), nullptr);
  Log().clear();
  InjectMouse(WM_MOUSEMOVE, {20, 30});    // outside every window
  InjectMouse(WM_LBUTTONUP, {170, 120});  // over b
  PumpMessages();
  const Seen* move = Last(a, WM_MOUSEMOVE);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(GET_X_LPARAM(move->lparam), -80);
  EXPECT_EQ(GET_Y_LPARAM(move->lparam), -70);
  EXPECT_NE(Last(a, WM_LBUTTONUP), nullptr);
  EXPECT_EQ(Count(b, WM_LBUTTONUP), 0);

  // Moving the capture tells the old window who took it.
  Log().clear();
  EXPECT_EQ(SetCapture(b), a);
  ASSERT_NE(Last(a, WM_CAPTURECHANGED), nullptr);
  EXPECT_EQ(Last(a, WM_CAPTURECHANGED)->lparam, reinterpret_cast<LPARAM>(b));
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(Last(b, WM_CAPTURECHANGED)->lparam, 0);
  Log().clear();
  InjectMouse(WM_MOUSEMOVE, {110, 110});
  PumpMessages();
  EXPECT_EQ(Count(a, WM_MOUSEMOVE), 1);
  EXPECT_EQ(Count(b, WM_MOUSEMOVE), 0);

  // A destroyed or disabled window lets go of the capture.
  SetCapture(a);
  DestroyWindow(a);
  EXPECT_EQ(GetCapture(), nullptr);
  SetCapture(b);
  EnableWindow(b, FALSE);
  EXPECT_EQ(GetCapture(), nullptr);
}

DWORD g_pos_in_handler = 0;
LRESULT PosProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LBUTTONDOWN || message == WM_TIMER) g_pos_in_handler = GetMessagePos();
  return RecordingProc(hwnd, message, wparam, lparam);
}

TEST_F(InputTest, MessagePosIsThePointerOfTheMessageBeingHandled) {
  HWND top = Top(WS_POPUP | WS_VISIBLE, 0, {-50, -40, 100, 100});
  SetWindowLongPtr(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PosProc));
  PumpMessages();
  InjectMouse(WM_LBUTTONDOWN, {-20, -10});
  InjectMouse(WM_MOUSEMOVE, {30, 30});  // taken later: must not show in the handler
  PumpMessages();
  // Two signed 16-bit halves, x low.
  EXPECT_EQ(GET_X_LPARAM(static_cast<LPARAM>(g_pos_in_handler)), -20);
  EXPECT_EQ(GET_Y_LPARAM(static_cast<LPARAM>(g_pos_in_handler)), -10);
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, 30);
  EXPECT_EQ(cursor.y, 30);
  EXPECT_EQ(GET_X_LPARAM(static_cast<LPARAM>(GetMessagePos())), 30);
}

int g_timer_calls = 0;
std::uintptr_t g_timer_id = 0;
void OnTimer(HWND, UINT, std::uintptr_t id, DWORD) {
  ++g_timer_calls;
  g_timer_id = id;
}

TEST_F(InputTest, TimersFireOnTheFakeClockWithoutCatchingUp) {
  HWND w = Top();
  EXPECT_EQ(SetTimer(w, 0xFFF2, 300, nullptr), 0xFFF2u);
  FakeNow() += 299;
  PumpMessages();
  EXPECT_EQ(Count(w, WM_TIMER), 0);
  FakeNow() += 1;
  PumpMessages();
  ASSERT_EQ(Count(w, WM_TIMER), 1);
  EXPECT_EQ(Last(w, WM_TIMER)->wparam, 0xFFF2u);
  // Three periods missed: one message, and the next one a full period later.
  FakeNow() += 900;
  PumpMessages();
  EXPECT_EQ(Count(w, WM_TIMER), 2);
  FakeNow() += 299;
  PumpMessages();
  EXPECT_EQ(Count(w, WM_TIMER), 2);

  // Replacing and killing.
  EXPECT_TRUE(KillTimer(w, 0xFFF2));
  EXPECT_FALSE(KillTimer(w, 0xFFF2));
  SetTimer(w, 0xFFF4, 55, nullptr);
  FakeNow() += 1000;
  PumpMessages();
  EXPECT_EQ(Count(w, WM_TIMER), 3);
  EXPECT_EQ(Last(w, WM_TIMER)->wparam, 0xFFF4u);

  // A timer goes with its window.
  DestroyWindow(w);
  Log().clear();
  FakeNow() += 1000;
  EXPECT_EQ(PumpMessages(), 0);
}

TEST_F(InputTest, TimerCallbacksAndTheClockWrap) {
  FakeNow() = 0xFFFFFFF0u;
  g_timer_calls = 0;
  std::uintptr_t id = SetTimer(nullptr, 0, 20, OnTimer);
  EXPECT_NE(id, 0u);
  FakeNow() += 19;  // wrapped past zero, not yet due
  PumpMessages();
  EXPECT_EQ(g_timer_calls, 0);
  FakeNow() += 1;
  PumpMessages();
  EXPECT_EQ(g_timer_calls, 1);
  EXPECT_EQ(g_timer_id, id);
  // Shorter intervals are raised to 10 ms.
  HWND w = Top();
  SetTimer(w, 1, 0, nullptr);
  PumpMessages();
  EXPECT_EQ(Count(w, WM_TIMER), 0);
  FakeNow() += 10;
  SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PosProc));
  SetCursorPos(7, 8);
  PumpMessages();
  EXPECT_EQ(Count(w, WM_TIMER), 1);
  EXPECT_EQ(GET_X_LPARAM(static_cast<LPARAM>(g_pos_in_handler)), 7);
  KillTimer(nullptr, id);
}

TEST_F(InputTest, FocusAndKeysGoToTheFocusedWindow) {
  HWND top = Top(WS_POPUP | WS_VISIBLE);
  HWND a = Child(top, {0, 0, 10, 10});
  HWND b = Child(top, {10, 0, 20, 10});
  PumpMessages();
  Log().clear();
  EXPECT_EQ(SetFocus(a), top);
  EXPECT_EQ(Last(top, WM_KILLFOCUS)->wparam, reinterpret_cast<WPARAM>(a));
  EXPECT_EQ(Last(a, WM_SETFOCUS)->wparam, reinterpret_cast<WPARAM>(top));
  InjectKey('A', true, 'a');
  InjectKey('A', true, 'a');  // auto-repeat
  InjectKey('A', false);
  PumpMessages();
  std::vector<Seen> keys;
  for (const Seen& s : Log())
    if (s.hwnd == a && s.message >= WM_KEYDOWN && s.message <= WM_SYSCHAR) keys.push_back(s);
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[0].message, WM_KEYDOWN);
  EXPECT_EQ(keys[0].wparam, static_cast<WPARAM>('A'));
  EXPECT_EQ(keys[0].lparam & 0xFFFF, 1);
  EXPECT_EQ((keys[0].lparam >> 30) & 1, 0);
  EXPECT_EQ(keys[1].message, WM_CHAR);
  EXPECT_EQ(keys[1].wparam, static_cast<WPARAM>('a'));
  EXPECT_EQ((keys[2].lparam >> 30) & 1, 1);  // was already down
  EXPECT_EQ(keys[4].message, WM_KEYUP);
  EXPECT_EQ((static_cast<std::uint32_t>(keys[4].lparam) >> 31) & 1, 1u);

  // Alt turns keys into system keys; GetKeyState follows.
  Log().clear();
  InjectKey(VK_MENU, true);
  EXPECT_GE(GetKeyState(VK_MENU), 0);  // the state follows the input taken so far
  PumpMessages();
  EXPECT_LT(GetKeyState(VK_MENU), 0);
  InjectKey(VK_SPACE, true, ' ');
  InjectKey(VK_SPACE, false);
  InjectKey(VK_MENU, false);
  PumpMessages();
  EXPECT_GE(GetKeyState(VK_MENU), 0);
  EXPECT_EQ(Count(a, WM_SYSKEYDOWN), 2);
  EXPECT_EQ(Count(a, WM_SYSCHAR), 1);
  EXPECT_EQ(Count(a, WM_KEYDOWN), 0);

  // A disabled window cannot take the focus; disabling the focus drops it.
  EnableWindow(b, FALSE);
  EXPECT_EQ(SetFocus(b), nullptr);
  EXPECT_EQ(GetFocus(), a);
  EnableWindow(a, FALSE);
  EXPECT_EQ(GetFocus(), nullptr);
  // Keys without a focus go to the active window.
  Log().clear();
  InjectKey(VK_RETURN, true);
  PumpMessages();
  EXPECT_EQ(Count(top, WM_KEYDOWN), 1);
}

TEST_F(InputTest, WheelGoesToTheFocusAndClimbsToTheParent) {
  HWND top = Top(WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100});
  HWND child = Child(top, {0, 0, 50, 50});
  PumpMessages();
  SetFocus(child);
  Log().clear();
  InjectMouse(WM_MOUSEWHEEL, {80, 80}, -WHEEL_DELTA);
  PumpMessages();
  ASSERT_NE(Last(child, WM_MOUSEWHEEL), nullptr);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(Last(child, WM_MOUSEWHEEL)->wparam), -120);
  EXPECT_EQ(GET_X_LPARAM(Last(child, WM_MOUSEWHEEL)->lparam), 80);
  EXPECT_NE(Last(top, WM_MOUSEWHEEL), nullptr);  // the default handling passes it up
}

}  // namespace
}  // namespace win32::testing_user

namespace win32::testing_user {
namespace {

TEST_F(InputTest, TrackedWindowHearsOnceThatThePointerLeft) {
  HWND top = Top(WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100});
  HWND a = Child(top, {0, 0, 50, 50});
  HWND b = Child(top, {50, 0, 100, 50});
  PumpMessages();
  TRACKMOUSEEVENT t;
  t.hwndTrack = a;
  ASSERT_TRUE(TrackMouseEvent(&t));
  InjectMouse(WM_MOUSEMOVE, {10, 10});
  PumpMessages();
  EXPECT_EQ(Count(a, WM_MOUSELEAVE), 0);
  Log().clear();
  InjectMouse(WM_MOUSEMOVE, {60, 10});
  InjectMouse(WM_MOUSEMOVE, {10, 10});
  InjectMouse(WM_MOUSEMOVE, {60, 10});
  PumpMessages();
  // Once, and before the move that took the pointer away.
  EXPECT_EQ(Count(a, WM_MOUSELEAVE), 1);
  std::vector<std::pair<HWND, UINT>> order;
  for (const Seen& s : Log())
    if (s.message == WM_MOUSELEAVE || s.message == WM_MOUSEMOVE)
      order.emplace_back(s.hwnd, s.message);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], std::make_pair(a, WM_MOUSELEAVE));
  EXPECT_EQ(order[1], std::make_pair(b, WM_MOUSEMOVE));

  // Leaving all our windows counts too.
  t.hwndTrack = b;
  TrackMouseEvent(&t);
  InjectMouseLeave();
  PumpMessages();
  EXPECT_EQ(Count(b, WM_MOUSELEAVE), 1);
}

}  // namespace
}  // namespace win32::testing_user
