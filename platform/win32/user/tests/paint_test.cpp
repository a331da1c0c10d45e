// Painting: invalidation and the WM_PAINT / WM_ERASEBKGND cycle, the clip of
// BeginPaint, device-context origins and the composition of children.
#include "user_fixture.h"

namespace win32::testing_user {
namespace {

using PaintTest = UserTest;

constexpr COLORREF kPaintColor = 0x000000FF;
std::vector<RECT> g_paint_rects;
std::vector<BOOL> g_erase_flags;
LRESULT PaintingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    Log().push_back(Seen{hwnd, message, wparam, lparam});
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    g_paint_rects.push_back(ps.rcPaint);
    g_erase_flags.push_back(ps.fErase);
    // Fill far more than asked: only the update rectangle may change.
    HBRUSH red = CreateSolidBrush(kPaintColor);
    RECT all{-100, -100, 1000, 1000};
    FillRect(dc, all, red);
    DeleteObject(red);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return RecordingProc(hwnd, message, wparam, lparam);
}

int CountColor(const Surface& s, COLORREF c) {
  int n = 0;
  for (auto p : s.pixels) n += p == c;
  return n;
}

TEST_F(PaintTest, ShowingPaintsFrameBackgroundAndFace) {
  HWND w = Top(WS_POPUP | WS_BORDER, 0, {0, 0, 40, 30});
  SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PaintingProc));
  g_paint_rects.clear();
  PumpMessages();
  EXPECT_EQ(Count(w, WM_PAINT), 0);  // hidden windows are not painted
  ShowWindow(w, SW_SHOW);
  PumpMessages();
  std::vector<UINT> order;
  for (UINT m : MessagesOf(w))
    if (m == WM_NCPAINT || m == WM_ERASEBKGND || m == WM_PAINT) order.push_back(m);
  EXPECT_EQ(order, (std::vector<UINT>{WM_NCPAINT, WM_PAINT, WM_ERASEBKGND}));
  ASSERT_EQ(g_paint_rects.size(), 1u);
  EXPECT_EQ(g_paint_rects[0].right, 38);
  EXPECT_EQ(g_paint_rects[0].bottom, 28);
  EXPECT_FALSE(g_erase_flags[0]);  // the class brush erased
  const Surface* s = GetWindowSurface(w);
  EXPECT_EQ(CountColor(*s, kPaintColor), 38 * 28);
  EXPECT_EQ(CountColor(*s, GetSysColor(COLOR_WINDOWFRAME)), 40 * 30 - 38 * 28);
  // Nothing more to do.
  Log().clear();
  EXPECT_EQ(PumpMessages(), 0);
}

TEST_F(PaintTest, InvalidationsMergeAndOnlyTheUpdateAreaIsDrawn) {
  HWND w = Top(WS_POPUP | WS_VISIBLE, 0, {0, 0, 50, 50});
  PumpMessages();
  SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PaintingProc));
  g_paint_rects.clear();
  g_erase_flags.clear();
  Log().clear();
  RECT a{5, 5, 10, 10}, b{20, 8, 25, 12};
  InvalidateRect(w, &a, FALSE);
  InvalidateRect(w, &b, FALSE);
  RECT update;
  EXPECT_TRUE(GetUpdateRect(w, &update, FALSE));
  EXPECT_EQ(update.left, 5);
  EXPECT_EQ(update.right, 25);
  PumpMessages();
  ASSERT_EQ(g_paint_rects.size(), 1u);
  EXPECT_EQ(g_paint_rects[0].left, 5);
  EXPECT_EQ(g_paint_rects[0].top, 5);
  EXPECT_EQ(g_paint_rects[0].right, 25);
  EXPECT_EQ(g_paint_rects[0].bottom, 12);
  EXPECT_EQ(Count(w, WM_ERASEBKGND), 0);
  EXPECT_FALSE(g_erase_flags[0]);  // no erase was asked for
  EXPECT_EQ(CountColor(*GetWindowSurface(w), kPaintColor), 20 * 7);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));

  // Validating takes the request back.
  InvalidateRect(w, nullptr, TRUE);
  ValidateRect(w, nullptr);
  Log().clear();
  PumpMessages();
  EXPECT_EQ(Count(w, WM_PAINT), 0);

  // UpdateWindow paints at once, without waiting for the pump.
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  EXPECT_EQ(Count(w, WM_PAINT), 1);
  EXPECT_EQ(Count(w, WM_ERASEBKGND), 1);
}

TEST_F(PaintTest, DeviceContextsStartAtTheirOrigin) {
  HWND w = Top(WS_POPUP | WS_BORDER, WS_EX_CLIENTEDGE, {0, 0, 20, 20});
  HDC client = GetDC(w);
  SetPixel(client, 0, 0, 0x0000FF00);
  EXPECT_EQ(SetPixel(client, 16, 16, 0x0000FF00), CLR_INVALID);  // outside the 14 x 14 client area
  ReleaseDC(w, client);
  HDC whole = GetWindowDC(w);
  SetPixel(whole, 0, 0, 0x00FF0000);
  ReleaseDC(w, whole);
  const Surface* s = GetWindowSurface(w);
  EXPECT_EQ(s->At(3, 3), 0x0000FF00u);
  EXPECT_EQ(s->At(0, 0), 0x00FF0000u);
  EXPECT_EQ(s->At(16, 16), 0u);
}

TEST_F(PaintTest, RenderPutsVisibleChildrenOverTheirParent) {
  HWND top = Top(WS_POPUP | WS_VISIBLE | WS_BORDER, 0, {0, 0, 30, 30});
  HWND low = Child(top, {2, 2, 12, 12});
  HWND high = Child(top, {8, 8, 40, 40});  // runs past the parent's client area
  HWND hidden = Child(top, {0, 0, 28, 28}, WS_CHILD);
  PumpMessages();
  auto fill = [](HWND h, COLORREF c) {
    HDC dc = GetWindowDC(h);
    HBRUSH b = CreateSolidBrush(c);
    RECT r{0, 0, 100, 100};
    FillRect(dc, r, b);
    DeleteObject(b);
    ReleaseDC(h, dc);
  };
  fill(low, 0x000001);
  fill(high, 0x000002);
  fill(hidden, 0x000003);
  Surface out;
  RenderWindow(top, out);
  ASSERT_EQ(out.width, 30);
  EXPECT_EQ(out.At(3, 3), 0x000001u);    // low child at client (2,2) + border 1
  EXPECT_EQ(out.At(10, 10), 0x000002u);  // the newer child is in front
  EXPECT_EQ(out.At(28, 28), 0x000002u);
  EXPECT_EQ(out.At(29, 29), GetSysColor(COLOR_WINDOWFRAME));  // clipped to the client area
  EXPECT_EQ(CountColor(out, 0x000003), 0);
  SetWindowPos(low, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  RenderWindow(top, out);
  EXPECT_EQ(out.At(10, 10), 0x000001u);
}

}  // namespace
}  // namespace win32::testing_user
