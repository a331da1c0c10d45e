// The skinned scroll bar component through the target's messages: taking
// over the target, the non-client size rules, hit-testing, painting, press
// and auto-repeat on the fake clock, thumb drags, refused presses and the
// release of a target or image that goes away.
#include <string>
#include <vector>

#include "controls_fixture.h"
#include "tlScrollBars.h"

namespace tl::testing_controls {
namespace {

using win32::POINT;
using win32::RECT;

constexpr int kThick = 17;

// A target with both scroll styles that records the scroll messages it gets
// and the mouse messages that reach its own handling.
class Target : public vcl::TCustomControl {
 public:
  using vcl::TCustomControl::TCustomControl;
  bool border = false;
  std::vector<std::pair<int, int>> scrolls;  // (code, position)
  std::vector<win32::UINT> seen;
  win32::UINT scroll_message = 0;
  int style_messages = 0;

  void Dispatch(vcl::TMessage& m) override {
    if (m.Msg == win32::WM_HSCROLL || m.Msg == win32::WM_VSCROLL) {
      scroll_message = m.Msg;
      scrolls.emplace_back(win32::LOWORD(m.WParam), win32::HIWORD(m.WParam));
      return;
    }
    if (m.Msg == win32::WM_STYLECHANGING || m.Msg == win32::WM_STYLECHANGED) ++style_messages;
    if ((m.Msg >= win32::WM_MOUSEMOVE && m.Msg <= win32::WM_MBUTTONDBLCLK) ||
        (m.Msg >= win32::WM_NCMOUSEMOVE && m.Msg <= win32::WM_NCMBUTTONDBLCLK))
      seen.push_back(m.Msg);
    vcl::TCustomControl::Dispatch(m);
  }
  int Seen(win32::UINT msg) const {
    return static_cast<int>(std::count(seen.begin(), seen.end(), msg));
  }

 protected:
  void CreateParams(vcl::TCreateParams& params) override {
    vcl::TCustomControl::CreateParams(params);
    params.Style |= win32::WS_HSCROLL | win32::WS_VSCROLL;
    if (border) params.Style |= win32::WS_BORDER;
  }
};

class ScrollBarTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    form_ = MakeForm(300, 220);
    target_ = new Target(form_);
    bar_ = new TtlScrollBar(form_);
  }
  // Target at (10, 10), 200 x 150: bars along its right and bottom edges.
  void Attach(bool border = false) {
    target_->border = border;
    bar_->SetTarget(target_);
    target_->SetBounds(10, 10, 200, 150);
    target_->SetParent(form_);
    Show(form_);
  }
  static void Range(TScrollBar& bar, int min, int max, unsigned page, int pos) {
    bar.scrollInfo.nMin = min;
    bar.scrollInfo.nMax = max;
    bar.scrollInfo.nPage = page;
    bar.scrollInfo.nPos = pos;
  }
  POINT Screen(int x, int y) { return POINT{10 + x, 10 + y}; }  // target window point
  void Mouse(win32::UINT msg, POINT p) {
    win32::InjectMouse(msg, p);
    win32::PumpMessages();
  }
  void Advance(win32::DWORD ms) {
    FakeNow() += ms;
    win32::PumpMessages();
  }
  // The target window's pixels of `area` (window coordinates) against the
  // bar painted from the skin into a bitmap of the same size.
  void ExpectBarPixels(const TScrollBar& bar, const RECT& area, int pressed, const char* what) {
    const win32::Surface* s = win32::GetWindowSurface(target_->Handle());
    ASSERT_NE(s, nullptr);
    vcl::TBitmap ref;
    const int w = area.right - area.left, h = area.bottom - area.top;
    ref.SetSize(w, h);
    PaintBar(bar, CurrentScrollWindow, ref.Canvas()->Handle(), RECT{0, 0, w, h}, pressed);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        wrong += s->At(area.left + x, area.top + y) != ref.Pixels()->At(x, y) ? 1 : 0;
    EXPECT_EQ(wrong, 0) << what;
  }

  vcl::TForm* form_ = nullptr;
  Target* target_ = nullptr;
  TtlScrollBar* bar_ = nullptr;
};

TEST_F(ScrollBarTest, AttachesAtTheFirstSizeCalculation) {
  Attach();
  win32::HWND h = target_->Handle();
  EXPECT_EQ(win32::GetProp(h, kScrollBarProperty), static_cast<win32::HANDLE>(bar_));
  EXPECT_EQ(bar_->HorzBar().fScrollFlags, kScrollWanted);
  EXPECT_EQ(bar_->VertBar().fScrollFlags, kScrollWanted);
  EXPECT_EQ(bar_->HorzBar().nMinThumbSize, 11);
  EXPECT_EQ(bar_->VertBar().nBarType, kVerticalBar);
  EXPECT_TRUE(bar_->HorzBar().fScrollVisible);
  EXPECT_TRUE(bar_->VertBar().fScrollVisible);
  // The scroll styles are taken away only for the standard processing, and
  // the target never hears of it; they are still there.
  EXPECT_EQ(target_->style_messages, 0);
  EXPECT_EQ(win32::GetWindowLong(h, win32::GWL_STYLE) & (win32::WS_HSCROLL | win32::WS_VSCROLL),
            static_cast<win32::LONG>(win32::WS_HSCROLL | win32::WS_VSCROLL));
  RECT client;
  win32::GetClientRect(h, &client);
  EXPECT_EQ(client.right, 200 - kThick);
  EXPECT_EQ(client.bottom, 150 - kThick);
  const RECT v = bar_->VertBarRect();
  EXPECT_EQ(v.left, 10 + 200 - kThick);
  EXPECT_EQ(v.right, 210);
  EXPECT_EQ(v.top, 10);
  EXPECT_EQ(v.bottom, 160 - kThick);
  const RECT hz = bar_->HorzBarRect();
  EXPECT_EQ(hz.left, 10);
  EXPECT_EQ(hz.right, 210 - kThick);
  EXPECT_EQ(hz.top, 160 - kThick);

  // Hit codes of the bars; the corner box is neither.
  auto hit = [&](int x, int y) {
    return win32::SendMessage(h, win32::WM_NCHITTEST, 0, win32::PointToLParam(10 + x, 10 + y));
  };
  EXPECT_EQ(hit(190, 50), win32::HTVSCROLL);
  EXPECT_EQ(hit(50, 140), win32::HTHSCROLL);
  EXPECT_NE(hit(190, 140), win32::HTVSCROLL);
  EXPECT_NE(hit(190, 140), win32::HTHSCROLL);
  EXPECT_EQ(hit(50, 50), win32::HTCLIENT);

  // Painted from the skin: inactive ranges show arrows and an empty track;
  // the corner box comes from the skin too.
  ExpectBarPixels(bar_->VertBar(), RECT{183, 0, 200, 133}, kPartNone, "vertical");
  ExpectBarPixels(bar_->HorzBar(), RECT{0, 133, 183, 150}, kPartNone, "horizontal");
  vcl::TBitmap corner;
  corner.SetSize(kThick, kThick);
  PaintBarPart(nullptr, corner.Canvas()->Handle(), kVerticalBar, RECT{0, 0, kThick, kThick},
               kPartCorner, false);
  EXPECT_EQ(win32::GetWindowSurface(h)->At(190, 140), corner.Pixels()->At(7, 7));
}

TEST_F(ScrollBarTest, AssigningATargetWhoseWindowExistsWaitsForTheNextFrameChange) {
  target_->SetBounds(10, 10, 200, 150);
  target_->SetParent(form_);
  Show(form_);
  bar_->SetTarget(target_);
  EXPECT_EQ(win32::GetProp(target_->Handle(), kScrollBarProperty), nullptr);
  win32::SetWindowPos(
      target_->Handle(), nullptr, 0, 0, 0, 0,
      win32::SWP_NOMOVE | win32::SWP_NOSIZE | win32::SWP_NOZORDER | win32::SWP_FRAMECHANGED);
  EXPECT_NE(win32::GetProp(target_->Handle(), kScrollBarProperty), nullptr);
  EXPECT_TRUE(bar_->VertBar().fScrollVisible);
}

// The vertical bar needs a client at least as wide as it is thick; the
// horizontal bar a client strictly taller than its thickness.
TEST_F(ScrollBarTest, StrictAndNonStrictSizeRules) {
  Attach();
  struct Case {
    int w, h;
    bool vert, horz;
  } cases[] = {
      {17, 100, true, true}, {16, 100, false, true}, {100, 17, true, false},
      {100, 18, true, true}, {17, 17, true, false},  {16, 18, false, true},
  };
  for (const Case& c : cases) {
    target_->SetBounds(10, 10, c.w, c.h);
    EXPECT_EQ(bar_->VertBar().fScrollVisible, c.vert) << c.w << "x" << c.h;
    EXPECT_EQ(bar_->HorzBar().fScrollVisible, c.horz) << c.w << "x" << c.h;
    RECT client;
    win32::GetClientRect(target_->Handle(), &client);
    EXPECT_EQ(client.right, c.w - (c.vert ? kThick : 0));
    EXPECT_EQ(client.bottom, c.h - (c.horz ? kThick : 0));
  }
}

TEST_F(ScrollBarTest, ArrowPressAutoRepeatAndLeavingThePressedArrow) {
  Attach();
  Range(bar_->VertBar(), 0, 99, 10, 0);
  const POINT down_arrow = Screen(190, 125);  // the vertical bar's down arrow
  const POINT page = Screen(190, 60);
  Mouse(win32::WM_MOUSEMOVE, down_arrow);
  Mouse(win32::WM_LBUTTONDOWN, down_arrow);
  EXPECT_EQ(target_->scroll_message, win32::WM_VSCROLL);
  EXPECT_EQ(target_->scrolls, (std::vector<std::pair<int, int>>{{win32::SB_LINEDOWN, 0}}));
  EXPECT_EQ(win32::GetCapture(), target_->Handle());
  EXPECT_EQ(bar_->CurrentScrollbar(), 1u);
  EXPECT_EQ(bar_->CurrentScrollPortion(), static_cast<std::uint32_t>(kPartRightDownArrow));
  ExpectBarPixels(bar_->VertBar(), RECT{183, 0, 200, 133}, kPartRightDownArrow, "arrow pressed");

  // 300 ms of delay, then every 55 ms.
  Advance(299);
  EXPECT_EQ(target_->scrolls.size(), 1u);
  Advance(1);
  EXPECT_EQ(target_->scrolls.size(), 1u);  // the delay ends: no code of its own
  Advance(54);
  EXPECT_EQ(target_->scrolls.size(), 1u);
  Advance(1);
  EXPECT_EQ(target_->scrolls.size(), 2u);
  Advance(55);
  EXPECT_EQ(target_->scrolls.size(), 3u);
  EXPECT_EQ(target_->scrolls.back(), (std::pair<int, int>{win32::SB_LINEDOWN, 0}));

  // Off the arrow: auto-repeat pauses and the arrow shows released; the
  // target does not hear of the moves.
  Mouse(win32::WM_MOUSEMOVE, page);
  EXPECT_EQ(bar_->ScrollTimerPortion(), kNoPart);
  ExpectBarPixels(bar_->VertBar(), RECT{183, 0, 200, 133}, kPartNone, "left the arrow");
  Advance(55);
  Advance(55);
  EXPECT_EQ(target_->scrolls.size(), 3u);
  EXPECT_EQ(target_->Seen(win32::WM_MOUSEMOVE), 0);
  // Back on it: both resume without a new delay.
  Mouse(win32::WM_MOUSEMOVE, down_arrow);
  ExpectBarPixels(bar_->VertBar(), RECT{183, 0, 200, 133}, kPartRightDownArrow, "back on it");
  Advance(55);
  EXPECT_EQ(target_->scrolls.size(), 4u);

  // Release: the end code, no capture, idle, and no more repeats.
  Mouse(win32::WM_LBUTTONUP, down_arrow);
  EXPECT_EQ(target_->scrolls.back(), (std::pair<int, int>{win32::SB_ENDSCROLL, 0}));
  EXPECT_EQ(win32::GetCapture(), nullptr);
  EXPECT_EQ(bar_->CurrentScrollPortion(), kNoPart);
  EXPECT_EQ(bar_->CurrentScrollbar(), kNoPart);
  EXPECT_EQ(target_->Seen(win32::WM_LBUTTONUP), 0);
  const std::size_t n = target_->scrolls.size();
  Advance(500);
  EXPECT_EQ(target_->scrolls.size(), n);
  ExpectBarPixels(bar_->VertBar(), RECT{183, 0, 200, 133}, kPartNone, "released");
}

TEST_F(ScrollBarTest, PagePressesSendPageCodes) {
  Attach();
  Range(bar_->HorzBar(), 0, 99, 10, 50);
  // Horizontal bar: 183 long, arrows 17, thumb MulDiv(10, 149, 100) = 15 at
  // 17 + MulDiv(50, 134, 90) = 17 + 74.
  struct Case {
    int x;
    int code;
  } cases[] = {{5, win32::SB_LINEUP},
               {178, win32::SB_LINEDOWN},
               {40, win32::SB_PAGEUP},
               {150, win32::SB_PAGEDOWN}};
  for (const Case& c : cases) {
    target_->scrolls.clear();
    Mouse(win32::WM_LBUTTONDOWN, Screen(c.x, 140));
    Mouse(win32::WM_LBUTTONUP, Screen(c.x, 140));
    Advance(1000);  // no double click
    EXPECT_EQ(target_->scroll_message, win32::WM_HSCROLL);
    EXPECT_EQ(target_->scrolls,
              (std::vector<std::pair<int, int>>{{c.code, 0}, {win32::SB_ENDSCROLL, 0}}))
        << c.x;
  }
}

TEST_F(ScrollBarTest, DoubleClickOnABarIsAPress) {
  Attach();
  Range(bar_->HorzBar(), 0, 99, 10, 50);
  Mouse(win32::WM_LBUTTONDOWN, Screen(40, 140));
  Mouse(win32::WM_LBUTTONUP, Screen(40, 140));
  Mouse(win32::WM_LBUTTONDOWN, Screen(40, 140));  // within the double-click time
  Mouse(win32::WM_LBUTTONUP, Screen(40, 140));
  EXPECT_EQ(target_->scrolls, (std::vector<std::pair<int, int>>{{win32::SB_PAGEUP, 0},
                                                                {win32::SB_ENDSCROLL, 0},
                                                                {win32::SB_PAGEUP, 0},
                                                                {win32::SB_ENDSCROLL, 0}}));
  EXPECT_EQ(target_->Seen(win32::WM_NCLBUTTONDBLCLK), 0);
}

TEST_F(ScrollBarTest, ThumbDrag) {
  Attach();
  Range(bar_->HorzBar(), 0, 99, 10, 0);
  // Track 17 .. 166 (window x), thumb 15 long at 17.
  const int y = 140;
  Mouse(win32::WM_LBUTTONDOWN, Screen(22, y));
  EXPECT_TRUE(bar_->ThumbTracking());
  EXPECT_EQ(win32::GetCapture(), target_->Handle());
  EXPECT_TRUE(target_->scrolls.empty());
  EXPECT_EQ(bar_->HorzBar().scrollInfo.nTrackPos, 0);

  // Not moved: nothing sent. 10 pixels: MulDiv(10, 90, 134) = 7.
  Mouse(win32::WM_MOUSEMOVE, Screen(22, y));
  EXPECT_TRUE(target_->scrolls.empty());
  Mouse(win32::WM_MOUSEMOVE, Screen(32, y));
  EXPECT_EQ(target_->scrolls, (std::vector<std::pair<int, int>>{{win32::SB_THUMBTRACK, 7}}));
  EXPECT_EQ(bar_->HorzBar().scrollInfo.nTrackPos, 7);
  // One more pixel still computes 7: nothing sent.
  Mouse(win32::WM_MOUSEMOVE, Screen(33, y));
  EXPECT_EQ(target_->scrolls.size(), 1u);
  // Far off the bar, past its end: the thumb stops at the track's end, and
  // the pointer is not snapped back.
  Mouse(win32::WM_MOUSEMOVE, Screen(400, y - 100));
  EXPECT_EQ(target_->scrolls.back(), (std::pair<int, int>{win32::SB_THUMBTRACK, 90}));
  // Before the start.
  Mouse(win32::WM_MOUSEMOVE, Screen(-50, y));
  EXPECT_EQ(target_->scrolls.back(), (std::pair<int, int>{win32::SB_THUMBTRACK, 0}));
  Mouse(win32::WM_MOUSEMOVE, Screen(40, y));
  EXPECT_EQ(target_->scrolls.back(), (std::pair<int, int>{win32::SB_THUMBTRACK, 12}));

  // The thumb is painted pressed where it was dragged: its start cap at
  // 17 + 18 = 35 (window x) against the skin's pressed cap.
  vcl::TBitmap cap;
  cap.SetSize(15, kThick);
  PaintBarPart(nullptr, cap.Canvas()->Handle(), kHorizontalBar, RECT{0, 0, 15, kThick}, kPartThumb,
               true);
  const win32::Surface* s = win32::GetWindowSurface(target_->Handle());
  EXPECT_EQ(s->At(35 + 3, 133 + 8), cap.Pixels()->At(3, 8));

  target_->scrolls.clear();
  Mouse(win32::WM_LBUTTONUP, Screen(40, y));
  EXPECT_EQ(target_->scrolls, (std::vector<std::pair<int, int>>{{win32::SB_THUMBPOSITION, 12},
                                                                {win32::SB_ENDSCROLL, 0}}));
  EXPECT_FALSE(bar_->ThumbTracking());
  EXPECT_EQ(win32::GetCapture(), nullptr);
}

TEST_F(ScrollBarTest, VerticalThumbDragWithoutRange) {
  Attach();
  // nMax - nMin = 0 but the thumb forced visible: the position is the
  // thumb's pixel offset.
  Range(bar_->VertBar(), 0, 0, 0, 0);
  bar_->VertBar().fScrollFlags |= kScrollThumbAlways;
  Mouse(win32::WM_LBUTTONDOWN, Screen(190, 20));  // the thumb: as long as an arrow, at 17
  ASSERT_TRUE(bar_->ThumbTracking());
  Mouse(win32::WM_MOUSEMOVE, Screen(190, 25));
  EXPECT_EQ(target_->scroll_message, win32::WM_VSCROLL);
  EXPECT_EQ(target_->scrolls.back(), (std::pair<int, int>{win32::SB_THUMBTRACK, 5}));
  Mouse(win32::WM_LBUTTONUP, Screen(190, 25));
  EXPECT_EQ(target_->scrolls.back(), (std::pair<int, int>{win32::SB_ENDSCROLL, 0}));
}

TEST_F(ScrollBarTest, InactiveRangeSendsNoCodesButEndsTheScroll) {
  Attach();                                      // all-zero scroll information
  Mouse(win32::WM_LBUTTONDOWN, Screen(190, 5));  // the up arrow
  EXPECT_TRUE(target_->scrolls.empty());
  EXPECT_EQ(win32::GetCapture(), target_->Handle());
  Advance(1000);
  EXPECT_TRUE(target_->scrolls.empty());
  Mouse(win32::WM_LBUTTONUP, Screen(190, 5));
  EXPECT_EQ(target_->scrolls, (std::vector<std::pair<int, int>>{{win32::SB_ENDSCROLL, 0}}));
}

// A press that is refused (the invisible thumb of an inactive bar, or an
// arrow disabled by its flag) leaves no press behind: the target's own moves
// and release reach it and no end code is sent.
TEST_F(ScrollBarTest, RefusedPressLeavesThePressStateClear) {
  Attach();
  struct Case {
    const char* what;
    std::uint32_t flags;
    POINT at;
  } cases[] = {
      {"invisible thumb", kScrollWanted, Screen(190, 20)},
      {"disabled up arrow", kScrollWanted | kScrollLeftUpDisabled, Screen(190, 5)},
      {"disabled down arrow", kScrollWanted | kScrollRightDownDisabled, Screen(190, 125)},
  };
  for (const Case& c : cases) {
    bar_->VertBar().fScrollFlags = c.flags;
    if (c.flags != kScrollWanted) Range(bar_->VertBar(), 0, 99, 10, 50);
    target_->scrolls.clear();
    target_->seen.clear();
    Mouse(win32::WM_LBUTTONDOWN, c.at);
    EXPECT_EQ(win32::GetCapture(), nullptr) << c.what;
    EXPECT_EQ(bar_->CurrentScrollPortion(), kNoPart) << c.what;
    Mouse(win32::WM_MOUSEMOVE, Screen(50, 50));
    Mouse(win32::WM_LBUTTONDOWN, Screen(50, 50));
    Mouse(win32::WM_LBUTTONUP, Screen(50, 50));
    Advance(1000);
    EXPECT_EQ(target_->Seen(win32::WM_MOUSEMOVE), 1) << c.what;
    EXPECT_EQ(target_->Seen(win32::WM_LBUTTONUP), 1) << c.what;
    EXPECT_TRUE(target_->scrolls.empty()) << c.what;
  }
}

TEST_F(ScrollBarTest, RightAndMiddleClicksOnTheBarsAreSwallowed) {
  Attach(/*border=*/true);
  // With a one-pixel border the bars sit inside it.
  EXPECT_EQ(bar_->VertBarRect().right, 209);
  struct Case {
    win32::UINT down, up, nc_down, nc_up;
  } cases[] = {
      {win32::WM_RBUTTONDOWN, win32::WM_RBUTTONUP, win32::WM_NCRBUTTONDOWN, win32::WM_NCRBUTTONUP},
      {win32::WM_MBUTTONDOWN, win32::WM_MBUTTONUP, win32::WM_NCMBUTTONDOWN, win32::WM_NCMBUTTONUP}};
  for (const Case& c : cases) {
    target_->seen.clear();
    Mouse(c.down, Screen(190, 60));
    Mouse(c.up, Screen(190, 60));
    Advance(1000);
    EXPECT_EQ(target_->Seen(c.nc_down), 0);
    EXPECT_EQ(target_->Seen(c.nc_up), 0);
    // On the border they reach the target.
    Mouse(c.down, Screen(199, 60));
    Mouse(c.up, Screen(199, 60));
    Advance(1000);
    EXPECT_EQ(target_->Seen(c.nc_down), 1);
    EXPECT_EQ(target_->Seen(c.nc_up), 1);
  }
}

TEST_F(ScrollBarTest, LeftScrollBarFollowsTheExtendedStyle) {
  Attach();
  win32::HWND h = target_->Handle();
  win32::SetWindowLong(h, win32::GWL_EXSTYLE,
                       win32::GetWindowLong(h, win32::GWL_EXSTYLE) | win32::WS_EX_LEFTSCROLLBAR);
  EXPECT_TRUE(bar_->LeftScrollBar());
  win32::SetWindowPos(
      h, nullptr, 0, 0, 0, 0,
      win32::SWP_NOMOVE | win32::SWP_NOSIZE | win32::SWP_NOZORDER | win32::SWP_FRAMECHANGED);
  EXPECT_EQ(bar_->VertBarRect().left, 10);
  EXPECT_EQ(bar_->HorzBarRect().left, 10 + kThick);
  win32::POINT origin{0, 0};
  win32::ClientToScreen(h, &origin);
  EXPECT_EQ(origin.x, 10 + kThick);
}

TEST_F(ScrollBarTest, DetachingGivesTheTargetBack) {
  Attach();
  win32::HWND h = target_->Handle();
  bar_->SetTarget(nullptr);
  EXPECT_EQ(win32::GetProp(h, kScrollBarProperty), nullptr);
  // The bar no longer swallows right clicks.
  Mouse(win32::WM_RBUTTONDOWN, Screen(190, 60));
  EXPECT_EQ(target_->Seen(win32::WM_NCRBUTTONDOWN), 1);

  // Destroying the window removes the property; recreating re-attaches.
  bar_->SetTarget(target_);
  target_->RecreateWnd();
  h = target_->Handle();
  EXPECT_EQ(win32::GetProp(h, kScrollBarProperty), static_cast<win32::HANDLE>(bar_));
  win32::DestroyWindow(h);
  EXPECT_EQ(win32::PropCount(h), 0);
}

TEST_F(ScrollBarTest, DetachingDuringAPressEndsIt) {
  Attach();
  Range(bar_->VertBar(), 0, 99, 10, 0);
  Mouse(win32::WM_LBUTTONDOWN, Screen(190, 125));
  ASSERT_EQ(win32::GetCapture(), target_->Handle());
  bar_->SetTarget(nullptr);
  EXPECT_EQ(win32::GetCapture(), nullptr);
  EXPECT_EQ(bar_->CurrentScrollPortion(), kNoPart);
  const std::size_t n = target_->scrolls.size();
  Advance(1000);
  EXPECT_EQ(target_->scrolls.size(), n);
  // The release now belongs to the target alone.
  Mouse(win32::WM_LBUTTONUP, Screen(50, 50));
  EXPECT_EQ(target_->Seen(win32::WM_LBUTTONUP), 1);
}

// A target or image freed elsewhere is released, whether a common owner
// tells the bar or not.
TEST_F(ScrollBarTest, FreedTargetOrImageIsReleased) {
  for (bool same_owner : {true, false}) {
    auto* target = new Target(same_owner ? form_ : nullptr);
    auto* image = new TtlScrollBarImage(same_owner ? form_ : nullptr);
    target->SetBounds(0, 0, 50, 50);
    bar_->SetTarget(target);
    bar_->SetImage(image);
    target->SetParent(form_);
    Show(form_);
    image->Free();
    EXPECT_EQ(bar_->Image(), nullptr) << same_owner;
    target->Free();
    EXPECT_EQ(bar_->Target(), nullptr) << same_owner;
  }
  // And the other way round: a bar freed first gives its target back.
  auto* target = new Target(nullptr);
  bar_->SetTarget(target);
  target->SetParent(form_);
  win32::PumpMessages();
  ASSERT_NE(win32::GetProp(target->Handle(), kScrollBarProperty), nullptr);
  bar_->Free();
  bar_ = nullptr;
  EXPECT_EQ(win32::GetProp(target->Handle(), kScrollBarProperty), nullptr);
  target->SetBounds(0, 0, 60, 60);  // its window method works alone again
  target->Free();
}

TEST_F(ScrollBarTest, ImageSkinsTheBarsAndFallsBackToTheDefault) {
  Attach();
  auto* image = new TtlScrollBarImage(nullptr);
  vcl::TBitmap red;
  red.SetSize(100, 200);
  red.Canvas()->Brush()->SetColor(0x000000FF);
  red.Canvas()->FillRect(RECT{0, 0, 100, 200});
  image->SetBitmap(&red);
  bar_->SetImage(image);
  win32::PumpMessages();
  const win32::Surface* s = win32::GetWindowSurface(target_->Handle());
  EXPECT_EQ(s->At(190, 60), 0x000000FFu);
  EXPECT_EQ(s->At(60, 140), 0x000000FFu);
  image->Free();
  win32::PumpMessages();
  EXPECT_EQ(bar_->Image(), nullptr);
  ExpectBarPixels(bar_->VertBar(), RECT{183, 0, 200, 133}, kPartNone, "default skin again");
}

TEST(ScrollBarVersion, NoSkinnedBarsOnNewerServers) {
  struct Case {
    std::uint32_t major, minor;
    std::uint8_t product;
    bool allowed;
  } cases[] = {{6, 1, 3, false}, {10, 1, 3, false}, {6, 0, 3, true},
               {6, 1, 1, true},  {5, 2, 3, true},   {10, 0, 1, true}};
  for (const Case& c : cases) {
    win32::OsVersionInfoEx os;
    os.major_version = c.major;
    os.minor_version = c.minor;
    os.product_type = c.product;
    EXPECT_EQ(SkinnedBarsAllowed(os), c.allowed) << c.major << "." << c.minor;
  }
}

}  // namespace
}  // namespace tl::testing_controls
