// The non-client cycle: size calculation with frames and standard bars, a
// subclass that reserves its own room and refreshes the frame, hit-testing
// and the routing of mouse input to client and non-client messages.
#include "user_fixture.h"

namespace win32::testing_user {
namespace {

using NonClientTest = UserTest;

TEST_F(NonClientTest, StandardFrameLeavesThisClientArea) {
  struct Case {
    DWORD style;
    DWORD ex_style;
    RECT client_in_window;
  };
  // 200 x 150 windows.
  const Case cases[] = {
      {WS_POPUP, 0, {0, 0, 200, 150}},
      {WS_POPUP | WS_BORDER, 0, {1, 1, 199, 149}},
      {WS_POPUP, WS_EX_CLIENTEDGE, {2, 2, 198, 148}},
      {WS_POPUP | WS_BORDER, WS_EX_CLIENTEDGE, {3, 3, 197, 147}},
      {WS_POPUP | WS_VSCROLL | WS_HSCROLL, 0, {0, 0, 183, 133}},
      {WS_POPUP | WS_VSCROLL, WS_EX_LEFTSCROLLBAR, {17, 0, 200, 150}},
      {WS_OVERLAPPEDWINDOW, 0, {4, 27, 196, 146}},
      {WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, WS_EX_TOOLWINDOW, {4, 27, 196, 146}},
  };
  for (const Case& c : cases) {
    HWND w = Top(c.style, c.ex_style, {10, 20, 210, 170});
    RECT wr, cr;
    GetWindowRect(w, &wr);
    GetClientRect(w, &cr);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    EXPECT_EQ(origin.x - wr.left, c.client_in_window.left) << std::hex << c.style;
    EXPECT_EQ(origin.y - wr.top, c.client_in_window.top) << std::hex << c.style;
    EXPECT_EQ(cr.right, c.client_in_window.right - c.client_in_window.left) << std::hex << c.style;
    EXPECT_EQ(cr.bottom, c.client_in_window.bottom - c.client_in_window.top) << std::hex << c.style;
    DestroyWindow(w);
  }
}

// A subclass that, once armed, takes 20 pixels at the bottom of whatever the
// standard calculation leaves, as a skinned bar would.
bool g_reserve = false;
WNDPROC g_nc_prev = nullptr;
NCCALCSIZE_PARAMS g_seen_params;
LRESULT ReservingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCALCSIZE && wparam) {
    auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
    g_seen_params = *p;
    LRESULT r = CallWindowProc(g_nc_prev, hwnd, message, wparam, lparam);
    if (g_reserve) p->rgrc[0].bottom -= 20;
    return r;
  }
  return CallWindowProc(g_nc_prev, hwnd, message, wparam, lparam);
}

TEST_F(NonClientTest, FrameChangedRunsTheSizeCycle) {
  HWND top = Top(WS_POPUP | WS_VISIBLE, 0, {0, 0, 300, 300});
  HWND w = Child(top, {10, 30, 110, 130}, WS_CHILD | WS_VISIBLE | WS_BORDER);
  g_reserve = false;
  g_nc_prev = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ReservingProc)));
  PumpMessages();
  RECT cr;
  GetClientRect(w, &cr);
  EXPECT_EQ(cr.bottom, 98);

  g_reserve = true;
  Log().clear();
  ASSERT_TRUE(SetWindowPos(w, nullptr, 0, 0, 0, 0,
                           0x37));  // no move/size/z-order/activation, frame changed
  // The proposed rectangle is the window in its parent's client coordinates.
  EXPECT_EQ(g_seen_params.rgrc[0].left, 10);
  EXPECT_EQ(g_seen_params.rgrc[0].top, 30);
  EXPECT_EQ(g_seen_params.rgrc[0].right, 110);
  EXPECT_EQ(g_seen_params.rgrc[0].bottom, 130);
  GetClientRect(w, &cr);
  EXPECT_EQ(cr.right, 98);
  EXPECT_EQ(cr.bottom, 78);
  const Seen* changed = Last(w, WM_WINDOWPOSCHANGED);
  ASSERT_NE(changed, nullptr);
  EXPECT_TRUE(changed->pos_flags & SWP_FRAMECHANGED);
  EXPECT_EQ(Count(w, WM_SIZE), 1);
  EXPECT_EQ(Count(w, WM_NCPAINT), 0);  // painted when messages are taken
  PumpMessages();
  ASSERT_EQ(Count(w, WM_NCPAINT), 1);
  EXPECT_EQ(Last(w, WM_NCPAINT)->wparam, 1u);
  EXPECT_EQ(Count(w, WM_PAINT), 1);  // the client area moved: repainted

  // The reserved strip is non-client: below the client area, inside the border.
  RECT wr;
  GetWindowRect(w, &wr);
  EXPECT_EQ(SendMessage(w, WM_NCHITTEST, 0, PointToLParam(wr.left + 50, wr.bottom - 10)), HTBORDER);
  EXPECT_EQ(SendMessage(w, WM_NCHITTEST, 0, PointToLParam(wr.left + 50, wr.bottom - 30)), HTCLIENT);

  // The window's own pixels hold the frame the default painting drew.
  const Surface* s = GetWindowSurface(w);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->At(0, 0), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(s->At(99, 99), GetSysColor(COLOR_WINDOWFRAME));
}

TEST_F(NonClientTest, StandardBarsNeedRoom) {
  // A horizontal bar needs more height than its thickness, a vertical bar at
  // least its thickness in width.
  HWND tall = Top(WS_POPUP | WS_HSCROLL | WS_VSCROLL, 0, {0, 0, 17, 17});
  RECT cr;
  GetClientRect(tall, &cr);
  EXPECT_EQ(cr.right, 0);    // vertical bar took the width
  EXPECT_EQ(cr.bottom, 17);  // no horizontal bar
  HWND wide = Top(WS_POPUP | WS_HSCROLL | WS_VSCROLL, 0, {0, 0, 16, 18});
  GetClientRect(wide, &cr);
  EXPECT_EQ(cr.right, 16);
  EXPECT_EQ(cr.bottom, 1);
}

TEST_F(NonClientTest, HitTestNamesEveryPartOfTheFrame) {
  HWND w = Top(WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL | WS_VISIBLE, 0, {100, 100, 300, 250});
  // Frame 4, caption 23: client (104, 127) .. (279, 229), bars 17 wide.
  struct Case {
    POINT pt;
    LRESULT hit;
  };
  const Case cases[] = {
      {{150, 150}, HTCLIENT},  {{150, 110}, HTCAPTION},     {{100, 150}, HTLEFT},
      {{299, 150}, HTRIGHT},   {{150, 100}, HTTOP},         {{150, 249}, HTBOTTOM},
      {{100, 100}, HTTOPLEFT}, {{299, 249}, HTBOTTOMRIGHT}, {{285, 150}, HTVSCROLL},
      {{150, 235}, HTHSCROLL}, {{290, 240}, HTBORDER},      {{99, 150}, HTNOWHERE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SendMessage(w, WM_NCHITTEST, 0, PointToLParam(c.pt.x, c.pt.y)), c.hit)
        << c.pt.x << "," << c.pt.y;
}

LRESULT g_forced_hit = HTCLIENT;
LRESULT ForcedHitProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCHITTEST && g_forced_hit != HTCLIENT) {
    Log().push_back(Seen{hwnd, message, wparam, lparam});
    return g_forced_hit;
  }
  return RecordingProc(hwnd, message, wparam, lparam);
}

TEST_F(NonClientTest, MouseInputBecomesClientOrNonClientMessages) {
  HWND top = Top(WS_POPUP | WS_VISIBLE, 0, {100, 100, 400, 400});
  HWND child = Child(top, {10, 10, 110, 110}, WS_CHILD | WS_VISIBLE | WS_VSCROLL);
  PumpMessages();
  Log().clear();
  InjectMouse(WM_LBUTTONDOWN, {120, 130});
  InjectMouse(WM_LBUTTONUP, {120, 130});
  PumpMessages();
  const Seen* down = Last(child, WM_LBUTTONDOWN);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->wparam, MK_LBUTTON);
  EXPECT_EQ(GET_X_LPARAM(down->lparam), 10);
  EXPECT_EQ(GET_Y_LPARAM(down->lparam), 20);
  EXPECT_EQ(Last(child, WM_LBUTTONUP)->wparam, 0u);

  // On the vertical bar: non-client, hit code in WParam, screen point in LParam.
  Log().clear();
  InjectMouse(WM_LBUTTONDOWN, {205, 130});
  InjectMouse(WM_RBUTTONUP, {205, 131});
  InjectMouse(WM_MOUSEMOVE, {205, 132});
  PumpMessages();
  std::vector<UINT> nc;
  for (const Seen& s : Log())
    if (s.hwnd == child && s.message >= WM_NCMOUSEMOVE && s.message <= WM_NCMBUTTONDBLCLK)
      nc.push_back(s.message);
  EXPECT_EQ(nc, (std::vector<UINT>{WM_NCLBUTTONDOWN, WM_NCRBUTTONUP, WM_NCMOUSEMOVE}));
  const Seen* ncdown = Last(child, WM_NCLBUTTONDOWN);
  EXPECT_EQ(static_cast<LRESULT>(ncdown->wparam), HTVSCROLL);
  EXPECT_EQ(GET_X_LPARAM(ncdown->lparam), 205);
  EXPECT_EQ(GET_Y_LPARAM(ncdown->lparam), 130);

  // A window that answers its own hit test decides the kind of message.
  SetWindowLongPtr(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ForcedHitProc));
  g_forced_hit = HTHSCROLL;
  Log().clear();
  InjectMouse(WM_LBUTTONDOWN, {150, 150});
  PumpMessages();
  ASSERT_NE(Last(child, WM_NCLBUTTONDOWN), nullptr);
  EXPECT_EQ(static_cast<LRESULT>(Last(child, WM_NCLBUTTONDOWN)->wparam), HTHSCROLL);
  EXPECT_EQ(Last(child, WM_LBUTTONDOWN), nullptr);
  g_forced_hit = HTCLIENT;
}

TEST_F(NonClientTest, DoubleClicksFollowTheClassAndTheClock) {
  HWND top = Top(WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100});
  PumpMessages();
  Log().clear();
  InjectMouse(WM_LBUTTONDOWN, {10, 10});
  InjectMouse(WM_LBUTTONUP, {10, 10});
  FakeNow() += 400;
  InjectMouse(WM_LBUTTONDOWN, {11, 10});
  InjectMouse(WM_LBUTTONUP, {11, 10});
  FakeNow() += 600;
  InjectMouse(WM_LBUTTONDOWN, {11, 10});
  PumpMessages();
  EXPECT_EQ(Count(top, WM_LBUTTONDOWN), 2);
  EXPECT_EQ(Count(top, WM_LBUTTONDBLCLK), 1);
}

}  // namespace
}  // namespace win32::testing_user

namespace win32::testing_user {
namespace {

TEST_F(NonClientTest, SizeAndMoveFollowOnlyRealChanges) {
  HWND w = Top(WS_POPUP, 0, {0, 0, 50, 50});
  Log().clear();
  SetWindowPos(w, nullptr, 10, 0, 50, 50, SWP_NOZORDER);  // moved only
  EXPECT_EQ(Count(w, WM_SIZE), 0);
  EXPECT_EQ(Count(w, WM_MOVE), 1);
  EXPECT_TRUE(Last(w, WM_WINDOWPOSCHANGED)->pos_flags & SWP_NOSIZE);
  SetWindowPos(w, nullptr, 10, 0, 60, 50, SWP_NOZORDER);  // sized only
  EXPECT_EQ(Count(w, WM_SIZE), 1);
  EXPECT_EQ(Count(w, WM_MOVE), 1);
  EXPECT_EQ(GET_X_LPARAM(Last(w, WM_SIZE)->lparam), 60);
}

}  // namespace
}  // namespace win32::testing_user
