// The owner-drawn panel through messages and its pixels on screen.
#include "tlPanelUnit.h"

#include <algorithm>
#include <string>

#include "controls_fixture.h"
#include "tlControlUtilities.h"

namespace tl::testing_controls {
namespace {

using PanelTest = ControlsTest;

// The three colours differ, so a pixel shows which one painted it. TColor keeps red in the low
// byte: kHigh is pure green and kShadow pure red.
constexpr TColor kFace = 0x00303030;
constexpr TColor kHigh = 0x0000FF00;
constexpr TColor kShadow = 0x000000FF;

// The form is both owner and parent: the owner frees the panel, so tests don't delete it. At (0,
// 0), panel and form client coordinates coincide.
TtlPanel* MakePanel(vcl::TForm* form, int w, int h) {
  auto* p = new TtlPanel(form);
  p->SetParent(form);
  p->SetBounds(0, 0, w, h);
  return p;
}

TEST_F(PanelTest, ConstructionValues) {
  vcl::TForm* form = MakeForm();
  form->SetColor(0x00A0B0C0);
  auto* p = new TtlPanel(form);
  EXPECT_EQ(p->Width(), 185);
  EXPECT_EQ(p->Height(), 41);
  // 5460819 is 0x535353, which is 83 in each channel, the Grey(83) that the default frame test
  // looks for on screen.
  EXPECT_EQ(p->ColorHighLight(), 5460819u);
  EXPECT_EQ(p->ColorShadow(), 5460819u);
  EXPECT_EQ(p->DrawLines(), kAllLines);
  EXPECT_FALSE(p->Transparent());
  EXPECT_TRUE(p->ParentFont());
  EXPECT_TRUE(p->ParentColor());
  // Comparing with the mask requires both bits; a plain non-zero test would pass with either one.
  EXPECT_EQ(p->ControlStyle() & 0x41u, 0x41u);
  EXPECT_EQ(p->Alignment(), vcl::TAlignment::taCenter);
  // The panel had only an owner until now. With ParentColor still true, gaining a parent is what
  // brings in the form's colour, so this must come before the Color check.
  p->SetParent(form);
  EXPECT_EQ(p->Color(), 0x00A0B0C0u);  // the parent's colour
}

// Every pixel of a captionless panel: the face, with the chosen lines in
// the highlight colour, or the bevel frame for all four edges.
TEST_F(PanelTest, LinesAndFrame) {
  constexpr int W = 100, H = 27;
  struct Case {
    TLines lines;
    const char* name;
  } cases[] = {
      {kNoLines, "none"},
      {LineOf(lpTop), "top"},
      {LineOf(lpBottom), "bottom"},
      {LineOf(lpLeft), "left"},
      {LineOf(lpRight), "right"},
      {static_cast<TLines>(LineOf(lpTop) | LineOf(lpRight)), "top+right"},
      {kAllLines, "all"},
  };
  vcl::TForm* form = MakeForm(W, H);
  TtlPanel* p = MakePanel(form, W, H);
  p->SetColor(kFace);
  p->SetColorHighLight(kHigh);
  p->SetColorShadow(kShadow);
  Show(form);
  // One panel serves all the cases, so each also proves that the lines of the case before it are
  // gone.
  for (const Case& c : cases) {
    p->SetDrawLines(c.lines);
    const win32::Surface s = Shot(p);
    // The loops below index by W and H, so a shot of another size has to stop the test here.
    ASSERT_EQ(s.width, W);
    ASSERT_EQ(s.height, H);
    int wrong = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        TColor want = kFace;
        // The two-colour frame belongs to the full set alone; any smaller set uses the highlight
        // colour even on the right and bottom. Pixel (99, 13) is kHigh for top+right but kShadow
        // for all.
        if (c.lines == kAllLines) {
          // Top-left side first, then the bottom-right side over it.
          if (x == 0 || y == 0) want = kHigh;
          // This overrides the test above at the two shared corners: (99, 0) and (0, 26) match
          // both conditions and end up as kShadow.
          if (x == W - 1 || y == H - 1) want = kShadow;
        } else {
          const bool line = ((c.lines & LineOf(lpTop)) && y == 0) ||
                            ((c.lines & LineOf(lpBottom)) && y == H - 1) ||
                            ((c.lines & LineOf(lpLeft)) && x == 0) ||
                            ((c.lines & LineOf(lpRight)) && x == W - 1);
          if (line) want = kHigh;
        }
        // The count goes up only on a mismatch, because && skips it otherwise. The first five are
        // reported in detail, while the total still covers the rest.
        if (s.At(x, y) != want && wrong++ < 5)
          ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << std::hex << s.At(x, y);
      }
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

TEST_F(PanelTest, DefaultFrameIsGrey83OnBothSides) {
  vcl::TForm* form = MakeForm(185, 41);
  form->SetColor(0x00C0C0C0);
  // No bounds are set, so the constructor's 185 x 41 decides where the right edge (x = 184) and
  // the bottom edge (y = 40) are sampled.
  auto* p = new TtlPanel(form);
  p->SetParent(form);
  Show(form);
  const win32::Surface s = Shot(p);
  EXPECT_EQ(s.At(0, 20), Grey(83));
  EXPECT_EQ(s.At(90, 0), Grey(83));
  EXPECT_EQ(s.At(184, 20), Grey(83));
  EXPECT_EQ(s.At(90, 40), Grey(83));
  // The first pixel diagonally inside the corner already has the face colour, so the frame is one
  // pixel thick.
  EXPECT_EQ(s.At(1, 1), 0x00C0C0C0u);
}

// The caption: one line, vertically centred, aligned by Alignment; the
// inherited bevel is never drawn.
TEST_F(PanelTest, CaptionPlacement) {
  constexpr int W = 185, H = 41;
  vcl::TForm* form = MakeForm(W, H);
  TtlPanel* p = MakePanel(form, W, H);
  p->SetColor(kFace);
  p->SetDrawLines(kNoLines);
  p->Font()->SetColor(vcl::clWhite);
  p->SetCaption("Panel");
  Show(form);
  const win32::RECT all{0, 0, W, H};
  // The alignment stays set on the panel after each call, which is why the multi-line check
  // further down goes back to taCenter first.
  auto box = [&](vcl::TAlignment a) {
    p->SetAlignment(a);
    return InkBox(Shot(p), all, {kFace});
  };
  const win32::RECT centre = box(vcl::TAlignment::taCenter);
  const win32::RECT left = box(vcl::TAlignment::taLeftJustify);
  const win32::RECT right = box(vcl::TAlignment::taRightJustify);
  // Without ink the comparisons below would say nothing about placement, so an empty box ends the
  // test.
  ASSERT_GT(centre.right, centre.left);
  // The gap on the left is compared with the gap on the right: ink from 75 to 110 would leave 75
  // and 185 - 110 = 75.
  EXPECT_LE(std::abs(centre.left - (W - centre.right)), 2);
  EXPECT_LE(left.left, 1);
  EXPECT_GE(right.right, W - 2);
  // Equal widths show that alignment only moves the text and clips none of it.
  EXPECT_EQ(centre.right - centre.left, left.right - left.left);
  // Vertically centred around the middle row (glyph ink, so allow for the
  // cell's ascent and descent).
  const int mid = (centre.top + centre.bottom) / 2;
  // H / 2 is 20, so a middle from 17 to 23 passes.
  EXPECT_LE(std::abs(mid - H / 2), 3);
  EXPECT_EQ(left.top, centre.top);
  EXPECT_EQ(right.top, centre.top);
  // A multi-line caption still draws on one line.
  p->SetAlignment(vcl::TAlignment::taCenter);
  // If the line break were honoured, the ink would be two text lines tall; its height is therefore
  // compared with that of the one-line caption.
  p->SetCaption("Pa\nnel");
  const win32::RECT one = InkBox(Shot(p), all, {kFace});
  EXPECT_EQ(one.bottom - one.top, centre.bottom - centre.top);
}

TEST_F(PanelTest, DisabledCaptionIsDrawnTwice) {
  constexpr int W = 120, H = 30;
  vcl::TForm* form = MakeForm(W, H);
  TtlPanel* p = MakePanel(form, W, H);
  p->SetColor(kFace);
  p->SetDrawLines(kNoLines);
  p->Font()->SetColor(vcl::clBlack);
  p->SetCaption("Panel");
  Show(form);
  // Glyph edges are blended, so the copies are told apart by brightness:
  // the light copy is the only thing brighter than the shadow colour.
  const int shadow = static_cast<int>(vcl::ColorToRGB(vcl::clBtnShadow) & 0xFF);
  auto brightest = [](const win32::Surface& s) {
    int m = 0;
    for (std::uint32_t px : s.pixels) m = std::max(m, static_cast<int>(px & 0xFF));
    return m;
  };
  const win32::Surface on = Shot(p);
  const win32::RECT ink_on = InkBox(on, {0, 0, W, H}, {kFace});
  // Black text blended into the face can only darken it, so nothing exceeds the face's own 0x30. A
  // light copy would show up here.
  EXPECT_LE(brightest(on), 0x30);
  p->SetEnabled(false);
  const win32::Surface off = Shot(p);
  const win32::RECT ink_off = InkBox(off, {0, 0, W, H}, {kFace});
  EXPECT_GT(brightest(off), shadow);
  // Both copies together reach one pixel further right and down than the
  // enabled caption, which the shadow copy covers exactly.
  EXPECT_EQ(ink_off.left, ink_on.left);
  EXPECT_EQ(ink_off.top, ink_on.top);
  EXPECT_EQ(ink_off.right, ink_on.right + 1);
  EXPECT_EQ(ink_off.bottom, ink_on.bottom + 1);
}

// A container that paints a mark on its own face.
class MarkedParent : public vcl::TCustomControl {
 public:
  using vcl::TCustomControl::TCustomControl;

 protected:
  // FillRect leaves out the right and bottom edges, so the mark covers x 40 to 49 and y 12 to 13.
  void Paint() override {
    Canvas()->Brush()->SetColor(0x00ABCDEF);
    Canvas()->FillRect(win32::RECT{40, 12, 50, 14});
  }
};

TEST_F(PanelTest, TransparentPanelShowsTheParentBehindItsLines) {
  vcl::TForm* form = MakeForm(200, 100);
  auto* parent = new MarkedParent(form);
  parent->SetParent(form);
  parent->SetBounds(0, 0, 200, 100);
  parent->SetColor(0x00224466);
  auto* p = new TtlPanel(form);
  p->SetParent(parent);
  // At (30, 10) in the parent, the panel sees the mark from (10, 2) to (19, 3), and row 4 is the
  // first one below it.
  p->SetBounds(30, 10, 60, 20);
  // This colour occurs nowhere in the parent's painting, so a count of zero at the end proves that
  // the face was not filled.
  p->SetColor(kFace);
  p->SetDrawLines(LineOf(lpTop));
  p->SetColorHighLight(kHigh);
  p->SetTransparent(true);
  Show(form);
  const win32::Surface s = Shot(p);
  EXPECT_EQ(s.At(30, 5), 0x00224466u);  // the parent's background
  EXPECT_EQ(s.At(10, 2), 0x00ABCDEFu);  // the parent's own painting at (40, 12)
  EXPECT_EQ(s.At(19, 3), 0x00ABCDEFu);
  EXPECT_EQ(s.At(10, 4), 0x00224466u);
  EXPECT_EQ(s.At(10, 0), kHigh);  // the line on top of it
  EXPECT_EQ(CountColour(s, kFace), 0);

  // Without a parent there is nothing to paint behind: the face is not filled.
  auto* orphan = new TtlPanel(form);
  orphan->SetColor(kFace);
  orphan->SetDrawLines(kNoLines);
  orphan->SetTransparent(true);
  orphan->SetBounds(0, 0, 10, 10);
  win32::HDC mem = win32::CreateCompatibleDC(nullptr);
  win32::HBITMAP bmp = win32::CreateCompatibleBitmap(nullptr, 10, 10);
  win32::HGDIOBJ old = win32::SelectObject(mem, bmp);
  // WM_PAINT with a device context in WParam paints into that context instead of calling
  // BeginPaint, so the orphan can be painted without a window on screen.
  orphan->Perform(win32::WM_PAINT, reinterpret_cast<win32::WPARAM>(mem), 0);
  EXPECT_NE(win32::GetPixel(mem, 5, 5), kFace);
  // The bitmap has to be out of the context before it is deleted, because GDI does not delete a
  // bitmap that is still selected.
  win32::SelectObject(mem, old);
  win32::DeleteObject(bmp);
  win32::DeleteDC(mem);
}

TEST_F(PanelTest, PaintParentBackgroundShiftsAndRestoresTheContext) {
  vcl::TForm* form = MakeForm(200, 100);
  auto* parent = new MarkedParent(form);
  parent->SetParent(form);
  parent->SetBounds(0, 0, 200, 100);
  parent->SetColor(0x00224466);
  auto* child = new vcl::TCustomControl(form);
  // The mark at x 40 to 49, y 12 to 13 falls on x 5 to 14, y 2 to 3 of the child, which gives the
  // sample points below.
  child->SetBounds(35, 10, 20, 10);
  vcl::TBitmap bmp;
  bmp.SetSize(20, 10);
  // A colour that neither the parent nor its mark uses, so any painting over it can be noticed.
  bmp.Canvas()->Brush()->SetColor(0x00010101);
  bmp.Canvas()->FillRect(win32::RECT{0, 0, 20, 10});

  // No parent: nothing painted, nothing changed.
  PaintParentBackground(child, bmp.Canvas());
  EXPECT_EQ(bmp.Pixels()->At(10, 5), 0x00010101u);

  child->SetParent(parent);
  win32::HDC dc = bmp.Canvas()->Handle();
  PaintParentBackground(child, bmp.Canvas());
  EXPECT_EQ(bmp.Pixels()->At(0, 0), 0x00224466u);   // the parent's background
  EXPECT_EQ(bmp.Pixels()->At(5, 2), 0x00ABCDEFu);   // its mark at (40, 12)
  EXPECT_EQ(bmp.Pixels()->At(15, 3), 0x00224466u);  // right of the mark
  // Starting from -1 keeps a failed query from passing as the expected (0, 0).
  win32::POINT origin{-1, -1};
  win32::GetViewportOrgEx(dc, &origin);
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 0);
  win32::RECT clip;
  win32::GetClipBox(dc, &clip);
  EXPECT_EQ(clip.right, 20);
  EXPECT_EQ(clip.bottom, 10);
}

TEST_F(PanelTest, FaceHandlerDrawsBeforeTheCopy) {
  vcl::TForm* form = MakeForm(50, 20);
  TtlPanel* p = MakePanel(form, 50, 20);
  p->SetColor(kFace);
  p->SetDrawLines(kNoLines);
  int calls = 0;
  p->OnDrawFace = [&](vcl::TCanvas* c) {
    ++calls;
    // The pixel set here still reaches the screen, because the off-screen canvas is copied there
    // after the handler returns.
    EXPECT_NE(c, p->Canvas());  // the off-screen canvas
    c->SetPixel(7, 8, 0x00010203);
  };
  Show(form);
  const win32::Surface s = Shot(p);
  EXPECT_GE(calls, 1);
  EXPECT_EQ(s.At(7, 8), 0x00010203u);
  // The neighbour has the face colour and the handler's pixel survives, so the face was filled
  // before the handler ran.
  EXPECT_EQ(s.At(8, 8), kFace);
}

TEST_F(PanelTest, SettersRepaint) {
  vcl::TForm* form = MakeForm(50, 20);
  TtlPanel* p = MakePanel(form, 50, 20);
  Show(form);
  auto dirty = [&] {
    // With a null rectangle the call only reports whether an update is pending; it neither
    // validates nor erases anything.
    return win32::GetUpdateRect(p->Handle(), nullptr, win32::FALSE) != win32::FALSE;
  };
  struct Case {
    const char* name;
    std::function<void()> set;
    bool repaints;
  } cases[] = {
      {"Transparent unchanged", [&] { p->SetTransparent(p->Transparent()); }, true},
      {"ColorHighLight unchanged", [&] { p->SetColorHighLight(p->ColorHighLight()); }, true},
      {"ColorShadow unchanged", [&] { p->SetColorShadow(p->ColorShadow()); }, true},
      {"DrawLines unchanged", [&] { p->SetDrawLines(p->DrawLines()); }, false},
      {"DrawLines changed", [&] { p->SetDrawLines(kNoLines); }, true},
      {"Caption", [&] { p->SetCaption("x"); }, true},
      {"Enabled", [&] { p->SetEnabled(false); }, true},
  };
  // The cases share one panel and run in order: the unchanged DrawLines case needs the initial
  // kAllLines, which the next case replaces.
  for (const Case& c : cases) {
    // Pending paints are flushed first, otherwise an update left by the previous case would be
    // credited to this setter.
    win32::PumpMessages();
    ASSERT_FALSE(dirty()) << c.name;
    c.set();
    EXPECT_EQ(dirty(), c.repaints) << c.name;
  }
  // Nothing is erased: Paint covers everything.
  EXPECT_EQ(p->Perform(win32::WM_ERASEBKGND, 0, 0), 0);
}

TEST_F(PanelTest, WantTabsAndArrowsKeepTheKeys) {
  vcl::TForm* form = MakeForm(200, 100);
  TtlPanel* p = MakePanel(form, 100, 50);
  auto* other = new TtlPanel(form);
  other->SetParent(form);
  other->SetBounds(100, 0, 100, 50);
  // A second tab stop gives the focus somewhere to go when the panel does not keep a key.
  other->SetTabStop(true);
  p->SetTabStop(true);
  Show(form);
  std::vector<std::uint16_t> keys;
  p->OnKeyDown = [&](vcl::TObject*, std::uint16_t& k, vcl::TShiftState) { keys.push_back(k); };

  struct Case {
    bool tabs, arrows;
    win32::UINT key;
    bool kept;
  } cases[] = {
      {false, false, win32::VK_TAB, false},   {true, false, win32::VK_TAB, true},
      {false, false, win32::VK_RIGHT, false}, {false, true, win32::VK_RIGHT, true},
      {true, false, win32::VK_DOWN, false},   {false, true, win32::VK_TAB, false},
  };
  // The last two cases cross the settings: wanting tabs does not keep an arrow key, and wanting
  // arrows does not keep Tab.
  for (const Case& c : cases) {
    p->SetWantTabs(c.tabs);
    p->SetWantArrows(c.arrows);
    const win32::LRESULT code = p->Perform(win32::WM_GETDLGCODE, 0, 0);
    EXPECT_EQ((code & win32::DLGC_WANTTAB) != 0, c.tabs);
    EXPECT_EQ((code & win32::DLGC_WANTARROWS) != 0, c.arrows);
    // A key that was not kept in the previous case moved the focus away, so it is brought back
    // each time.
    p->SetFocus();
    ASSERT_TRUE(p->Focused());
    keys.clear();
    Key(c.key, true);
    Key(c.key, false);
    // OnKeyDown sees only keys the panel keeps; the others are used up by navigation before they
    // get there.
    EXPECT_EQ(!keys.empty(), c.kept) << c.key;
    EXPECT_EQ(p->Focused(), c.kept) << c.key;  // a key not kept moves the focus on
  }
}

}  // namespace
}  // namespace tl::testing_controls
