// Scroll-bar geometry and skin painting against the worked numbers.
#include "tlScrollBars.h"

#include <gtest/gtest.h>

#include <vector>

#include "user_metrics.h"

namespace tl {
namespace {

using win32::POINT;
using win32::RECT;

// With arrows of 17 at both ends, a bar 200 long keeps a track of 200 - 2 * 17 = 166, the length
// behind the thumb numbers below.
constexpr int kArrow = 17;  // the system metric at 96 dots per inch

// Builds a record whose arrow length and thickness are -1, so both come from the system metric and
// the layouts below can count on arrows of 17. Assigning a fresh result to an existing record also
// drops any flags set on it earlier.
TScrollBar Bar(std::int32_t type, int min, int max, unsigned page, int pos) {
  TScrollBar bar;
  bar.fScrollFlags = kScrollWanted;
  bar.nBarType = type;
  bar.nArrowLength = -1;
  bar.nArrowWidth = -1;
  bar.nMinThumbSize = kDefaultMinThumbSize;
  bar.scrollInfo.nMin = min;
  bar.scrollInfo.nMax = max;
  bar.scrollInfo.nPage = page;
  bar.scrollInfo.nPos = pos;
  return bar;
}

// A negative setting -n stands for n times the system metric, so -2 gives 34, while a positive one
// is taken in pixels as it is. The -2 is kept when the type changes, to show that both bar kinds
// count the same way.
TEST(ScrollBarMetrics, NegativeValuesCountSystemMetrics) {
  EXPECT_EQ(win32::GetSystemMetrics(win32::SM_CXHSCROLL), kArrow);
  TScrollBar bar;
  bar.nArrowLength = -1;
  bar.nArrowWidth = -2;
  EXPECT_EQ(ScrollBarMetric(bar, kMetricArrowLength), kArrow);
  EXPECT_EQ(ScrollBarMetric(bar, kMetricThickness), 2 * kArrow);
  bar.nBarType = kVerticalBar;
  bar.nArrowLength = 12;
  EXPECT_EQ(ScrollBarMetric(bar, kMetricArrowLength), 12);
  EXPECT_EQ(ScrollBarMetric(bar, kMetricThickness), 2 * kArrow);
  // A type that is neither of the two bar kinds gives 0, even though the record still holds an
  // arrow length of 12.
  bar.nBarType = 2;
  EXPECT_EQ(ScrollBarMetric(bar, kMetricArrowLength), 0);
}

// A range is active when max is above min, max is not 0 and the page is not above max. The page
// test is unsigned: for -10..-5 the max converts to a huge number, so page 0 passes, while a page
// of 0xFFFFFFFF fails against 5.
TEST(ScrollBarRange, ActiveRangeAndInput) {
  struct Case {
    int min, max;
    unsigned page;
    bool active;
  } cases[] = {
      {0, 0, 0, false},  // all zero, as after creation
      {0, 99, 10, true},          {0, 99, 99, true}, {0, 99, 100, false},  // page above max
      {5, 5, 0, false},                                                    // max = min
      {-10, 0, 0, false},                                                  // max = 0
      {-10, -5, 0, true},          // negative range: max above min and not 0
      {0, 5, 0xFFFFFFFFu, false},  // compared unsigned: a page of -1 is above every max
  };
  for (const Case& c : cases) {
    win32::SCROLLINFO si;
    si.nMin = c.min;
    si.nMax = c.max;
    si.nPage = c.page;
    EXPECT_EQ(HasActiveRange(si), c.active) << c.min << ".." << c.max << " page " << c.page;
  }
  // This record has no active range, so input is refused until kScrollThumbAlways stands in for
  // the range. Disabling both ends overrides that flag again.
  TScrollBar bar = Bar(kHorizontalBar, 0, 0, 0, 0);
  EXPECT_FALSE(AcceptsInput(bar));
  bar.fScrollFlags |= kScrollThumbAlways;
  EXPECT_TRUE(AcceptsInput(bar));
  bar.fScrollFlags |= kScrollBothDisabled;
  EXPECT_FALSE(AcceptsInput(bar));
  // One disabled end does not shut the bar off, because the other end can still scroll it.
  bar = Bar(kHorizontalBar, 0, 99, 10, 0);
  bar.fScrollFlags |= kScrollLeftUpDisabled;
  EXPECT_TRUE(AcceptsInput(bar));
}

// The size is MulDiv(page, track, max - min + 1), raised to the minimum. The offset is MulDiv(pos
// - min, track - size, range - page), limited to 0..track - size. For page 10 of 0..99 that gives
// 16.6, rounded to 17, which leaves 149 pixels of travel over 90 positions. The row with page 100
// is not an active range for HasActiveRange, yet it still gets a thumb that fills the track.
TEST(ScrollBarThumb, SizeAndOffsetTable) {
  struct Case {
    int min, max;
    unsigned page;
    int pos, length, size, offset;
  } cases[] = {
      {0, 99, 10, 0, 200, 17, 0},      // MulDiv(10, 166, 100) = 17
      {0, 99, 10, 90, 200, 17, 149},   // MulDiv(90, 149, 90): ends at the right arrow
      {0, 99, 10, 45, 200, 17, 75},    // MulDiv(45, 149, 90) = 74.5 -> 75
      {0, 99, 0, 50, 200, 17, 75},     // page 0: arrow-long thumb, page counts as 1
      {0, 999, 10, 0, 200, 11, 0},     // 1.66 raised to the minimum of 11
      {0, 99, 100, 50, 200, 166, 0},   // page = range: zero divisor, offset 0
      {0, 99, 10, 500, 200, 17, 149},  // beyond the end: limited
      {0, 99, 10, -50, 200, 17, 0},    // before the start: limited
      {10, 5, 3, 0, 200, 0, 0},        // no range
  };
  for (const Case& c : cases) {
    const TScrollBar bar = Bar(kHorizontalBar, c.min, c.max, c.page, c.pos);
    // Starting from -1 shows that both results are written even when there is no range, where the
    // size must come back as 0.
    int size = -1, pos = -1;
    // The rectangle starts at 10 instead of 0 to show that the position is returned in the
    // rectangle's own coordinates. At pos 90 it is 10 + 17 + 149 = 176, and 176 + 17 = 193 is
    // where the right arrow of a bar ending at 210 begins.
    ThumbGeometry(bar, {10, 0, 10 + c.length, 17}, size, pos);
    EXPECT_EQ(size, c.size) << c.min << ".." << c.max << " page " << c.page << " pos " << c.pos;
    EXPECT_EQ(pos, 10 + kArrow + c.offset) << c.min << ".." << c.max << " pos " << c.pos;
  }
  // A vertical bar lays out along y.
  const TScrollBar v = Bar(kVerticalBar, 0, 99, 10, 90);
  int size = 0, pos = 0;
  ThumbGeometry(v, {0, 5, 17, 205}, size, pos);
  EXPECT_EQ(size, 17);
  EXPECT_EQ(pos, 5 + kArrow + 149);
}

// Each boundary is probed on both sides, since a part owns its first pixel but not the one after
// its last. The same holds across the bar: y = 0 is inside a bar 17 thick, y = 17 is outside.
TEST(ScrollBarParts, HitTestingAlongBothBars) {
  const TScrollBar h = Bar(kHorizontalBar, 0, 99, 10, 90);  // thumb at 166..182
  const RECT hr{0, 0, 200, 17};
  struct Case {
    int x, y, part;
  } cases[] = {
      {0, 8, kPartLeftUpArrow},      {16, 8, kPartLeftUpArrow},
      {17, 8, kPartPageBefore},      {165, 8, kPartPageBefore},
      {166, 8, kPartThumb},          {182, 8, kPartThumb},
      {183, 8, kPartRightDownArrow}, {199, 8, kPartRightDownArrow},
      {200, 8, kPartNone},           {-1, 8, kPartNone},
      {50, -1, kPartNone},           {50, 17, kPartNone},
      {50, 0, kPartPageBefore},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PartAtPoint(h, hr, {c.x, c.y}), c.part) << c.x << "," << c.y;
    // The same bar standing upright, with the point transposed.
    const TScrollBar v = Bar(kVerticalBar, 0, 99, 10, 90);
    // Swapping the coordinates must give the same part, so hit testing may not depend on the
    // direction except through the bar type.
    EXPECT_EQ(PartAtPoint(v, {0, 0, 17, 200}, {c.y, c.x}), c.part) << c.y << "," << c.x;
  }
  // At the lowest position the thumb touches the left arrow, so no pixel is left for
  // kPartPageBefore, and pixel 34 is already the page area after the thumb.
  const TScrollBar start = Bar(kHorizontalBar, 0, 99, 10, 0);  // thumb at 17..33
  EXPECT_EQ(PartAtPoint(start, hr, {17, 8}), kPartThumb);
  EXPECT_EQ(PartAtPoint(start, hr, {34, 8}), kPartPageAfter);
}

// With min, max and page all 0, hit testing still reports a thumb of 17 pixels at 17..33, although
// PaintBar draws none for such a record. A result of kPartThumb therefore does not prove that a
// thumb is visible.
TEST(ScrollBarParts, InactiveRecordStillFindsAnArrowLongThumb) {
  TScrollBar zero;
  zero.nArrowLength = -1;
  zero.nArrowWidth = -1;
  zero.nMinThumbSize = kDefaultMinThumbSize;
  const RECT r{0, 0, 200, 17};
  EXPECT_EQ(PartAtPoint(zero, r, {17, 8}), kPartThumb);
  EXPECT_EQ(PartAtPoint(zero, r, {33, 8}), kPartThumb);
  EXPECT_EQ(PartAtPoint(zero, r, {34, 8}), kPartPageAfter);
  EXPECT_EQ(PartAtPoint(zero, r, {182, 8}), kPartPageAfter);
}

// When the bar is no longer than two arrows, each arrow gets half the length, rounded down. An odd
// length leaves one pixel over between them.
TEST(ScrollBarParts, ShortBarsHalveTheirArrows) {
  const TScrollBar bar = Bar(kHorizontalBar, 0, 99, 10, 0);
  // 30 <= 2 * 17: arrows of 15.
  EXPECT_EQ(PartAtPoint(bar, {0, 0, 30, 17}, {14, 5}), kPartLeftUpArrow);
  EXPECT_EQ(PartAtPoint(bar, {0, 0, 30, 17}, {15, 5}), kPartRightDownArrow);
  // 31: arrows of 15 and a one-pixel track that holds no part.
  EXPECT_EQ(PartAtPoint(bar, {0, 0, 31, 17}, {15, 5}), kPartNone);
  // The right arrow is measured back from the end, so it starts at 31 - 15 = 16, just after the
  // spare pixel.
  EXPECT_EQ(PartAtPoint(bar, {0, 0, 31, 17}, {16, 5}), kPartRightDownArrow);
  // 34 = 2 * 17: each arrow keeps 17.
  EXPECT_EQ(PartAtPoint(bar, {0, 0, 34, 17}, {16, 5}), kPartLeftUpArrow);
  EXPECT_EQ(PartAtPoint(bar, {0, 0, 34, 17}, {17, 5}), kPartRightDownArrow);
}

// Pressed art lies to the right of the normal art by a step that depends on the piece: 38 for
// horizontal arrows, 34 for vertical ones, 40 and 67 for the thumbs. Page areas and the corner
// ignore the pressed state, and the corner ignores the bar type too. For kPartThumb the rectangle
// is only the middle piece, 7 long; the ends come from SkinThumbCap.
TEST(ScrollBarSkin, SourceRectanglesPerPartAndState) {
  struct Case {
    std::int32_t type;
    int part;
    bool pressed;
    int x, y, w, h;
  } cases[] = {
      {kHorizontalBar, kPartLeftUpArrow, false, 0, 0, 18, 16},
      {kHorizontalBar, kPartLeftUpArrow, true, 38, 0, 18, 16},
      {kVerticalBar, kPartLeftUpArrow, false, 0, 34, 16, 18},
      {kVerticalBar, kPartLeftUpArrow, true, 34, 34, 16, 18},
      {kHorizontalBar, kPartRightDownArrow, false, 0, 17, 18, 16},
      {kHorizontalBar, kPartRightDownArrow, true, 38, 17, 18, 16},
      {kVerticalBar, kPartRightDownArrow, false, 0, 53, 16, 18},
      {kVerticalBar, kPartRightDownArrow, true, 34, 53, 16, 18},
      {kHorizontalBar, kPartPageBefore, false, 0, 72, 16, 16},
      {kHorizontalBar, kPartPageAfter, true, 0, 72, 16, 16},
      {kVerticalBar, kPartPageBefore, true, 17, 72, 16, 16},
      {kVerticalBar, kPartPageAfter, false, 17, 72, 16, 16},
      {kHorizontalBar, kPartThumb, false, 2, 89, 7, 16},
      {kHorizontalBar, kPartThumb, true, 42, 89, 7, 16},
      {kVerticalBar, kPartThumb, false, 0, 108, 16, 7},
      {kVerticalBar, kPartThumb, true, 67, 108, 16, 7},
      {kHorizontalBar, kPartCorner, true, 91, 72, 7, 16},
      {kVerticalBar, kPartCorner, false, 91, 72, 7, 16},
  };
  for (const Case& c : cases) {
    const RECT r = SkinSourceRect(c.type, c.part, c.pressed);
    EXPECT_EQ(r.left, c.x) << c.type << "/" << c.part << "/" << c.pressed;
    EXPECT_EQ(r.top, c.y) << c.type << "/" << c.part << "/" << c.pressed;
    EXPECT_EQ(r.right - r.left, c.w) << c.type << "/" << c.part << "/" << c.pressed;
    EXPECT_EQ(r.bottom - r.top, c.h) << c.type << "/" << c.part << "/" << c.pressed;
  }
  // In each row, end = false means the left or top cap and end = true the right or bottom one. The
  // first cap shares pixels with the middle piece: the horizontal cap covers columns 0..8 and the
  // middle 2..8.
  struct Cap {
    std::int32_t type;
    bool end, pressed;
    int x, y, w, h;
  } caps[] = {
      {kHorizontalBar, false, false, 0, 89, 9, 16}, {kHorizontalBar, true, false, 10, 89, 9, 16},
      {kHorizontalBar, false, true, 40, 89, 9, 16}, {kHorizontalBar, true, true, 50, 89, 9, 16},
      {kVerticalBar, false, false, 0, 106, 16, 9},  {kVerticalBar, true, false, 17, 106, 16, 9},
      {kVerticalBar, false, true, 67, 106, 16, 9},  {kVerticalBar, true, true, 84, 106, 16, 9},
  };
  for (const Cap& c : caps) {
    const RECT r = SkinThumbCap(c.type, c.end, c.pressed);
    EXPECT_EQ(r.left, c.x);
    EXPECT_EQ(r.top, c.y);
    EXPECT_EQ(r.right - r.left, c.w);
    EXPECT_EQ(r.bottom - r.top, c.h);
  }
  // A part number without a picture gives a right edge of 0, unlike every row of the table above.
  EXPECT_EQ(SkinSourceRect(kHorizontalBar, 4, false).right, 0);
}

// Paints into bitmaps with a skin whose every part has its own flat colour,
// so each painted pixel tells which part (and state) it came from.
class BarPainting : public ::testing::Test {
 protected:
  // Fills whatever no picture covers, so a copy that reaches outside its source rectangle brings
  // in a colour that none of the checks expect.
  static constexpr std::uint32_t kBackground = 0x010203;

  // The skin is laid out with SkinSourceRect and SkinThumbCap themselves, so these tests prove
  // which piece lands where, not that the coordinates are right. The coordinates are held by the
  // table in SourceRectanglesPerPartAndState.
  void SetUp() override {
    vcl::TBitmap skin;
    skin.SetSize(100, 200);
    vcl::TCanvas* c = skin.Canvas();
    c->Brush()->SetColor(kBackground);
    c->FillRect({0, 0, 100, 200});
    for (std::int32_t type : {kHorizontalBar, kVerticalBar}) {
      for (bool pressed : {false, true}) {
        // kPartPageBefore is left out because it shares its picture with kPartPageAfter; filling
        // it as well would overwrite that colour.
        for (int part :
             {kPartLeftUpArrow, kPartRightDownArrow, kPartPageAfter, kPartThumb, kPartCorner}) {
          // Page areas and the corner have one picture for both states.
          if (pressed && (part == kPartPageAfter || part == kPartCorner)) continue;
          c->Brush()->SetColor(ColourOf(type, part, pressed));
          c->FillRect(SkinSourceRect(type, part, pressed));
        }
        for (bool end : {false, true}) {
          c->Brush()->SetColor(CapColour(type, end, pressed));
          const RECT cap = SkinThumbCap(type, end, pressed);
          // Leave the shared middle columns/rows to the middle piece.
          const RECT middle = SkinSourceRect(type, kPartThumb, pressed);
          // The first cap keeps only its two leading pixels, because the other seven belong to the
          // middle piece filled just before. In a painted bar, the rest of that cap therefore
          // shows the middle colour. The end cap overlaps nothing and is filled whole.
          RECT own = cap;
          if (type == kHorizontalBar && !end) own.right = middle.left;
          if (type == kVerticalBar && !end) own.bottom = middle.top;
          c->FillRect(own);
        }
      }
    }
    image.SetBitmap(&skin);
    // PaintBar shows a part as pressed only for the window held in this global, so the tests that
    // expect pressed art must paint for the same handle.
    CurrentScrollWindow = Window();
  }
  // The global outlives the fixture, so it is cleared to keep later tests from seeing this window
  // as the scrolling one.
  void TearDown() override { CurrentScrollWindow = nullptr; }

  // Type, part and state each take their own hex digit, so a failed comparison can be read back to
  // the piece that was drawn. The 0x100 digit stays 0, which keeps these values apart from
  // CapColour, where it is A.
  static std::uint32_t ColourOf(std::int32_t type, int part, bool pressed) {
    return 0x100000u * static_cast<std::uint32_t>(type + 1) +
           0x1000u * static_cast<std::uint32_t>(part + 2) + (pressed ? 0x10u : 0u);
  }
  static std::uint32_t CapColour(std::int32_t type, bool end, bool pressed) {
    return 0x100000u * static_cast<std::uint32_t>(type + 1) + 0x0A00u + (end ? 0x20u : 0x40u) +
           (pressed ? 1u : 0u);
  }
  // The address of a static gives a handle that is not null and stays the same on every call. It
  // serves only for comparison and belongs to no real window.
  static win32::HWND Window() {
    static int w;
    return reinterpret_cast<win32::HWND>(&w);
  }
  // The colour along a horizontal bar's middle row (or a vertical bar's
  // middle column).
  std::vector<std::uint32_t> Along(vcl::TBitmap& bmp, bool vertical) {
    // Index 8 across the bar is inside both the 17-thick bars and the 16-high bitmap used for the
    // short thumb.
    std::vector<std::uint32_t> out;
    const int n = vertical ? bmp.Height() : bmp.Width();
    for (int i = 0; i < n; ++i)
      out.push_back(vertical ? bmp.Canvas()->Pixel(8, i) : bmp.Canvas()->Pixel(i, 8));
    return out;
  }

  TtlScrollBarImage image{nullptr};
};

TEST_F(BarPainting, ActiveBarShowsArrowsPagesAndThumbWithThePressedPart) {
  for (std::int32_t type : {kHorizontalBar, kVerticalBar}) {
    const bool vertical = type == kVerticalBar;
    // The size is MulDiv(30, 166, 100) = 50 and the offset MulDiv(45, 116, 70) = 75, so the thumb
    // starts at 17 + 75 = 92. Its caps of 9 take 92..100 and 133..141, which puts pixel 110 in the
    // middle piece.
    const TScrollBar bar = Bar(type, 0, 99, 30, 45);  // thumb 50 long at 92..141
    vcl::TBitmap bmp;
    bmp.SetSize(vertical ? 17 : 200, vertical ? 200 : 17);
    const RECT r{0, 0, bmp.Width(), bmp.Height()};
    ASSERT_TRUE(PaintBar(bar, Window(), bmp.Canvas()->Handle(), r, kPartPageBefore, &image));
    const auto line = Along(bmp, vertical);
    EXPECT_EQ(line[0], ColourOf(type, kPartLeftUpArrow, false));
    EXPECT_EQ(line[16], ColourOf(type, kPartLeftUpArrow, false));
    EXPECT_EQ(line[17], ColourOf(type, kPartPageAfter, false));  // one picture, pressed or not
    EXPECT_EQ(line[91], ColourOf(type, kPartPageAfter, false));
    EXPECT_EQ(line[92], CapColour(type, false, false));
    EXPECT_EQ(line[110], ColourOf(type, kPartThumb, false));
    EXPECT_EQ(line[133], CapColour(type, true, false));
    EXPECT_EQ(line[141], CapColour(type, true, false));
    EXPECT_EQ(line[142], ColourOf(type, kPartPageAfter, false));
    EXPECT_EQ(line[182], ColourOf(type, kPartPageAfter, false));
    EXPECT_EQ(line[183], ColourOf(type, kPartRightDownArrow, false));
    EXPECT_EQ(line[199], ColourOf(type, kPartRightDownArrow, false));

    // Another window's press does not show.
    PaintBar(bar, nullptr, bmp.Canvas()->Handle(), r, kPartLeftUpArrow, &image);
    EXPECT_EQ(Along(bmp, vertical)[0], ColourOf(type, kPartLeftUpArrow, false));
    // Painting over the same bitmap must switch the whole thumb, so the middle and the first cap
    // are both checked for pressed art.
    PaintBar(bar, Window(), bmp.Canvas()->Handle(), r, kPartThumb, &image);
    EXPECT_EQ(Along(bmp, vertical)[110], ColourOf(type, kPartThumb, true));
    EXPECT_EQ(Along(bmp, vertical)[92], CapColour(type, false, true));
  }
}

TEST_F(BarPainting, InactiveRangeShowsOneTrackAndNoThumb) {
  TScrollBar zero;
  zero.nArrowLength = -1;
  zero.nArrowWidth = -1;
  vcl::TBitmap bmp;
  bmp.SetSize(200, 17);
  ASSERT_TRUE(
      PaintBar(zero, Window(), bmp.Canvas()->Handle(), {0, 0, 200, 17}, kPartPageAfter, &image));
  const auto line = Along(bmp, false);
  // The track runs unbroken from the left arrow to the right one, 17..182, with no cap or middle
  // colour in between.
  for (int x = 17; x < 183; ++x)
    ASSERT_EQ(line[x], ColourOf(kHorizontalBar, kPartPageAfter, false)) << x;
  // Left equals right here, so there is nothing to paint and the call reports false.
  EXPECT_FALSE(PaintBar(zero, Window(), bmp.Canvas()->Handle(), {5, 0, 5, 17}, kPartNone, &image));
}

// At 31 pixels the arrows take 0..14 and 16..30. Pixel 15 is painted as track, although
// PartAtPoint assigns it to no part, and a shortened arrow still shows its pressed art.
TEST_F(BarPainting, ShortBarsGetHalfArrowsAndAGapTrack) {
  const TScrollBar bar = Bar(kHorizontalBar, 0, 99, 10, 0);
  vcl::TBitmap bmp;
  bmp.SetSize(31, 17);
  PaintBar(bar, Window(), bmp.Canvas()->Handle(), {0, 0, 31, 17}, kPartRightDownArrow, &image);
  const auto line = Along(bmp, false);
  EXPECT_EQ(line[14], ColourOf(kHorizontalBar, kPartLeftUpArrow, false));
  EXPECT_EQ(line[15], ColourOf(kHorizontalBar, kPartPageAfter, false));
  EXPECT_EQ(line[16], ColourOf(kHorizontalBar, kPartRightDownArrow, true));
}

// 11 is the default minimum thumb size, shorter than two caps of 9. The first cap covers 0..8 and
// the end cap 2..10, so only pixels 0 and 1 of the first one survive.
TEST_F(BarPainting, ShortThumbsOverlapTheirCaps) {
  vcl::TBitmap bmp;
  bmp.SetSize(20, 16);
  PaintBarPart(&image, bmp.Canvas()->Handle(), kHorizontalBar, {0, 0, 11, 16}, kPartThumb, false);
  const auto line = Along(bmp, false);
  EXPECT_EQ(line[0], CapColour(kHorizontalBar, false, false));
  EXPECT_EQ(line[1], CapColour(kHorizontalBar, false, false));
  EXPECT_EQ(line[2], CapColour(kHorizontalBar, true, false));  // end cap drawn last
  EXPECT_EQ(line[10], CapColour(kHorizontalBar, true, false));
  // The bitmap is wider than the thumb so that this pixel can show that nothing is drawn past the
  // target rectangle; it keeps the white of a fresh bitmap.
  EXPECT_EQ(line[11], 0xFFFFFFu);
}

// Both calls must return the same object, so callers share one skin and a change to its bitmap
// would show in every bar painted with it. The size has to hold the source rectangles, which reach
// x = 84 + 16 = 100 for the pressed vertical end cap.
TEST(DefaultSkin, LoadsTheLinkedBitmapOnce) {
  TtlScrollBarImage* skin = DefaultScrollBarImage();
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin, DefaultScrollBarImage());
  EXPECT_EQ(skin->Bitmap()->Width(), 100);
  EXPECT_EQ(skin->Bitmap()->Height(), 200);
  // The pressed and normal arrows differ in the default art.
  vcl::TCanvas* c = skin->Bitmap()->Canvas();
  // 43 is 5 + 38, so the two pixels are the same spot of the horizontal left arrow in its normal
  // and pressed pictures.
  EXPECT_NE(c->Pixel(5, 5), c->Pixel(43, 5));
}

}  // namespace
}  // namespace tl
