// Pixel tests of the canvas: every expectation is a pixel rule of the layer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "font_engine.h"
#include "gdi.h"
#include "png_io.h"

namespace win32 {
namespace {

constexpr COLORREF kBack = RGB(0x80, 0x80, 0x80);
// The three channels differ, so exchanging red and blue would change the value 0x00302010 and fail
// the comparisons.
constexpr COLORREF kInk = RGB(0x10, 0x20, 0x30);

// A surface of w x h filled with kBack and a context over all of it.
class Canvas : public ::testing::Test {
 protected:
  void Make(int w, int h) {
    surface.Resize(w, h, kBack);
    dc = CreateSurfaceDC(surface, {0, 0}, {0, 0, w, h});
  }
  void SetUp() override { Make(12, 12); }
  void TearDown() override {
    if (dc) ReleaseSurfaceDC(dc);
  }
  // SelectObject hands back the pen it replaces, and that one is deleted at once. The new pen is
  // deleted while selected, so a test has no pen handle to clean up.
  void UsePen(COLORREF c) {
    HPEN pen = CreatePen(PS_SOLID, 1, c);
    DeleteObject(SelectObject(dc, pen));
    DeleteObject(pen);  // stays alive while selected
  }
  // Rows of the surface as characters: '#' = ink, '.' = background, '?' other.
  std::vector<std::string> Picture(COLORREF ink = kInk) const {
    std::vector<std::string> rows;
    for (int y = 0; y < surface.height; ++y) {
      std::string row;
      for (int x = 0; x < surface.width; ++x) {
        const std::uint32_t p = surface.At(x, y);
        row += p == ink ? '#' : p == kBack ? '.' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Bounding box of pixels that differ from kBack.
  RECT Ink() const {
    // Starts inside out, so a surface without ink keeps right and bottom at 0. Tests use
    // Ink().right == 0 to mean that nothing was drawn.
    RECT box{surface.width, surface.height, 0, 0};
    for (int y = 0; y < surface.height; ++y)
      for (int x = 0; x < surface.width; ++x)
        if (surface.At(x, y) != kBack) {
          box.left = std::min<LONG>(box.left, x);
          box.top = std::min<LONG>(box.top, y);
          // One past the pixel, to keep the box half-open like other rectangles.
          box.right = std::max<LONG>(box.right, x + 1);
          box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    return box;
  }

  // Must outlive dc, which draws into it; TearDown releases the context before this member is
  // destroyed.
  Surface surface;
  HDC dc = nullptr;
};

// Each LineTo starts on the pixel the previous one left out, so the joined path has no gaps and
// just the final point (1,2) stays unpainted.
TEST_F(Canvas, LinesLeaveOutTheirEndPointInEveryDirection) {
  Make(6, 6);
  UsePen(kInk);
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 4, 0);  // right
  LineTo(dc, 4, 4);  // down: (4,0) again, end (4,4) left out
  LineTo(dc, 1, 4);  // left
  LineTo(dc, 1, 2);  // up
  EXPECT_EQ(Picture(),
            (std::vector<std::string>{"#####.", "....#.", "....#.", ".#..#.", ".####.", "......"}));
  // The current position moves to the end point even though that pixel is not drawn.
  POINT pos;
  GetCurrentPositionEx(dc, &pos);
  EXPECT_EQ(pos.x, 1);
  EXPECT_EQ(pos.y, 2);
}

TEST_F(Canvas, DiagonalAndShallowLines) {
  Make(6, 4);
  UsePen(kInk);
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 3, 3);
  MoveToEx(dc, 5, 3, nullptr);
  LineTo(dc, 5, 3);  // zero length: nothing
  EXPECT_EQ(Picture(), (std::vector<std::string>{"#.....", ".#....", "..#...", "......"}));
  MoveToEx(dc, 0, 3, nullptr);
  LineTo(dc, 6, 0);  // slope -1/2: two pixels a row, end left out
  // At x = 1 the exact y is 2.5 and at x = 5 it is 0.5. The expected pixels (1,3) and (5,1) put
  // both ties on the row with the larger y.
  EXPECT_EQ(Picture()[3].substr(0, 3), "##.");
  EXPECT_EQ(surface.At(5, 1), kInk);
  EXPECT_EQ(surface.At(5, 0), kBack);
}

// A line drawn with a small clip shows inside the clip exactly the pixels
// of the same line drawn on a surface that holds all of it, and nothing
// outside: the table runs lines in every direction, with ties, from inside,
// outside and across the clip, with pens of several widths.
TEST(ClippedLines, MatchTheWholeLineInsideTheClip) {
  // Line ends lie between -33 and 50 in logical units, so the whole surface holds every line,
  // including the extra width of the 4-pixel pen.
  constexpr int kSize = 90;
  const POINT origin{35, 35};                         // logical -35 .. 54 on the surface
  const RECT clip{35 + 4, 35 + 6, 35 + 15, 35 + 12};  // surface coordinates
  // In logical units the clip is [4,15) by [6,12). The values therefore include the first and last
  // column and row inside it (4 and 14, 6 and 11), the first ones outside (15 and 12), and points
  // far away on both sides.
  const int xs[] = {-30, -1, 4, 9, 14, 15, 50};
  const int ys[] = {-33, 0, 6, 9, 11, 12, 45};
  std::vector<POINT> points;
  for (int x : xs)
    for (int y : ys) points.push_back({x, y});
  points.push_back({7, -20});  // steep through the clip
  points.push_back({-25, 13});
  int compared = 0;
  for (int width : {1, 2, 3, 4}) {
    HPEN pen = CreatePen(PS_SOLID, width, kInk);
    for (const POINT& a : points) {
      for (const POINT& b : points) {
        Surface whole, clipped;
        whole.Resize(kSize, kSize, kBack);
        clipped.Resize(kSize, kSize, kBack);
        for (Surface* s : {&whole, &clipped}) {
          // Both contexts use the same origin, so equal surface coordinates mean the same logical
          // pixel and the two results can be compared directly.
          HDC dc = CreateSurfaceDC(*s, origin, s == &whole ? RECT{0, 0, kSize, kSize} : clip);
          SelectObject(dc, pen);
          MoveToEx(dc, a.x, a.y, nullptr);
          LineTo(dc, b.x, b.y);
          ReleaseSurfaceDC(dc);
        }
        for (int y = 0; y < kSize; ++y)
          for (int x = 0; x < kSize; ++x) {
            const bool inside =
                x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
            // Outside the clip the expected value is the untouched background, so this catches
            // stray pixels as well as missing ones.
            ASSERT_EQ(clipped.At(x, y), inside ? whole.At(x, y) : kBack)
                << "(" << a.x << "," << a.y << ") to (" << b.x << "," << b.y << ") width " << width
                << " at " << x << "," << y;
          }
        ++compared;
      }
    }
    // By now the contexts that had this pen selected are released, so no context still uses it.
    DeleteObject(pen);
  }
  // 7 * 7 grid points plus the 2 extra ones make 51, and each is paired with every point, itself
  // included, for 4 pen widths. The count proves that no combination was skipped.
  EXPECT_EQ(compared, 4 * 51 * 51);
}

TEST(ClippedLines, AComplexClipKeepsEveryPixel) {
  // Two separate rectangles: the steps cover their box, the pixels each part.
  Surface whole, clipped;
  whole.Resize(40, 40, kBack);
  clipped.Resize(40, 40, kBack);
  HDC w = CreateSurfaceDC(whole, {0, 0}, {0, 0, 40, 40});
  HDC c = CreateSurfaceDC(clipped, {0, 0}, {0, 0, 40, 40});
  HRGN parts = CreateRectRgn(5, 5, 12, 12);
  HRGN other = CreateRectRgn(25, 20, 33, 30);
  // The destination is also the first source here; the union replaces the first rectangle.
  CombineRgn(parts, parts, other, RGN_OR);
  SelectClipRgn(c, parts);
  for (HDC dc : {w, c}) {
    HPEN pen = CreatePen(PS_SOLID, 1, kInk);
    DeleteObject(SelectObject(dc, pen));
    DeleteObject(pen);
    // Enters the first part near (5,8) and the second near (25,22), with both ends outside the
    // surface.
    MoveToEx(dc, -10, -3, nullptr);
    LineTo(dc, 45, 37);
    // Passes between the parts, at about x = 19 when y = 20. It lies inside their common box but
    // in neither rectangle, so it must leave no ink on the clipped surface.
    MoveToEx(dc, 30, -5, nullptr);
    LineTo(dc, 8, 44);
  }
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool inside =
          (x >= 5 && x < 12 && y >= 5 && y < 12) || (x >= 25 && x < 33 && y >= 20 && y < 30);
      ASSERT_EQ(clipped.At(x, y), inside ? whole.At(x, y) : kBack) << x << "," << y;
    }
  ReleaseSurfaceDC(w);
  ReleaseSurfaceDC(c);
  DeleteObject(parts);
  DeleteObject(other);
}

TEST(ClippedLines, HugeLinesStepOnlyTheirVisiblePart) {
  Surface s;
  s.Resize(4, 4, kBack);
  HDC dc = CreateSurfaceDC(s, {0, 0}, {0, 0, 4, 4});
  HPEN pen = CreatePen(PS_SOLID, 1, kInk);
  DeleteObject(SelectObject(dc, pen));
  DeleteObject(pen);
  // The counter is read before and after, because the steps of earlier lines may already be in it.
  const std::uint64_t before = LineStepsTaken();
  for (int i = 0; i < 100; ++i) {
    MoveToEx(dc, -20000000, -20000000, nullptr);  // the diagonal through the surface
    LineTo(dc, 20000000, 20000000);
    // The horizontal distance is 4,000,000,000, more than a signed 32-bit integer holds, so this
    // fails if the line arithmetic is done in that width.
    MoveToEx(dc, 2000000000, 2, nullptr);  // right to left along row 2
    LineTo(dc, -2000000000, 2);
    MoveToEx(dc, 3, -2147483647, nullptr);  // down column 3, end left out
    LineTo(dc, 3, 2);
    MoveToEx(dc, -2147483647, -2147483647, nullptr);  // nowhere near
    LineTo(dc, 2147483647, -2147483000);
  }
  // Per round the diagonal shows 4 pixels, row 2 shows 4, and column 3 shows rows 0 and 1, since
  // its end at row 2 is left out. The far line may take no steps at all.
  EXPECT_LE(LineStepsTaken() - before, 100u * (4 + 4 + 2));
  ReleaseSurfaceDC(dc);
  // Column 3 has ink in row 2 from the horizontal line and in row 3 from the diagonal, not from
  // the vertical one.
  const std::vector<std::string> expected{"#..#", ".#.#", "####", "...#"};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(s.At(x, y), expected[y][x] == '#' ? kInk : kBack) << x << "," << y;
}

TEST_F(Canvas, PolylineLeavesOutOnlyTheLastPoint) {
  Make(5, 5);
  UsePen(kInk);
  // The first segment runs up and leaves out the corner (0,0); the second starts there and paints
  // it. Only (3,0) stays background.
  const POINT pts[] = {{0, 3}, {0, 0}, {3, 0}};
  Polyline(dc, pts, 3);
  EXPECT_EQ(Picture(), (std::vector<std::string>{"###..", "#....", "#....", "#....", "....."}));
}

TEST_F(Canvas, NullPenDrawsNothingAndRectangleUsesPenAndBrush) {
  Make(6, 6);
  DeleteObject(SelectObject(dc, GetStockObject(NULL_PEN)));
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 5, 0);
  // A zero right edge means that the line left no pixel.
  EXPECT_EQ(Ink().right, 0);
  HBRUSH brush = CreateSolidBrush(kInk);
  SelectObject(dc, brush);
  // The brush covers columns and rows 0 to 2, so row 3 must stay background.
  Rectangle(dc, 0, 0, 4, 4);  // no outline: one pixel smaller each way
  EXPECT_EQ(Picture()[2], "###...");
  EXPECT_EQ(Picture()[3], "......");
  SelectObject(dc, GetStockObject(BLACK_PEN));
  // With a pen the outline takes the outermost pixels of the half-open rectangle, so its last
  // corner is (5,5), not (6,6).
  Rectangle(dc, 1, 1, 6, 6);
  EXPECT_EQ(surface.At(1, 1), 0u);
  EXPECT_EQ(surface.At(5, 5), 0u);
  EXPECT_EQ(surface.At(3, 3), kInk);
  // Puts another brush in place first, so that the solid one is no longer in use when it is
  // deleted.
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
}

TEST_F(Canvas, FillAndFrameRectResolveSystemColours) {
  // The brush colour is a reference, 0xFF00000F, not an RGB value; the fill has to resolve it to
  // the button face colour.
  HBRUSH face = CreateSolidBrush(0xFF000000u | COLOR_BTNFACE);
  FillRect(dc, {1, 1, 4, 3}, face);
  EXPECT_EQ(surface.At(1, 1), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(surface.At(3, 2), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(surface.At(4, 2), kBack);
  // A system colour index plus one, here 6, can stand in for a brush handle. The added one keeps
  // index 0 apart from a null handle.
  FillRect(dc, {5, 5, 6, 6}, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  EXPECT_EQ(surface.At(5, 5), RGB(255, 255, 255));
  HBRUSH ink = CreateSolidBrush(kInk);
  // The frame is one pixel wide inside the rectangle: (6,6) and (9,8) are its opposite corners and
  // (7,7) is interior.
  FrameRect(dc, {6, 6, 10, 9}, ink);
  EXPECT_EQ(surface.At(6, 6), kInk);
  EXPECT_EQ(surface.At(9, 8), kInk);
  EXPECT_EQ(surface.At(7, 7), kBack);
  DeleteObject(face);
  DeleteObject(ink);
}

TEST_F(Canvas, ClipIntersectionAndSurfaceContextBounds) {
  HBRUSH ink = CreateSolidBrush(kInk);
  EXPECT_EQ(IntersectClipRect(dc, 2, 2, 5, 5), SIMPLEREGION);
  // The clips accumulate: columns [2,5) and [3,12) leave [3,5), rows [2,5) and [0,12) leave [2,5).
  EXPECT_EQ(IntersectClipRect(dc, 3, 0, 12, 12), SIMPLEREGION);
  FillRect(dc, {0, 0, 12, 12}, ink);
  EXPECT_EQ(Ink().left, 3);
  EXPECT_EQ(Ink().top, 2);
  EXPECT_EQ(Ink().right, 5);
  EXPECT_EQ(Ink().bottom, 5);
  RECT box;
  GetClipBox(dc, &box);
  EXPECT_EQ(box.left, 3);
  EXPECT_EQ(box.right, 5);
  // The pixel exists on the surface but lies outside the clip, so reading it fails too.
  EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);

  // A context for a child area: origin moves, bounds clip.
  Surface s;
  s.Resize(8, 8, kBack);
  // The clip is given in surface coordinates, columns 2 to 5 and rows 3 to 4. That is 4 * 2 = 8
  // pixels, the count expected below.
  HDC child = CreateSurfaceDC(s, {2, 3}, {2, 3, 6, 5});
  FillRect(child, {-5, -5, 50, 50}, ink);
  int inked = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (s.At(x, y) == kInk) {
        ++inked;
        EXPECT_TRUE(x >= 2 && x < 6 && y >= 3 && y < 5);
      }
  EXPECT_EQ(inked, 8);
  // Logical (0,0) of this context is surface pixel (2,3).
  EXPECT_EQ(SetPixel(child, 0, 0, RGB(1, 2, 3)), RGB(1, 2, 3));
  EXPECT_EQ(s.At(2, 3), RGB(1, 2, 3));
  ReleaseSurfaceDC(child);
  DeleteObject(ink);
}

TEST_F(Canvas, ViewportMovesDrawingButNotTheClipRegion) {
  HBRUSH ink = CreateSolidBrush(kInk);
  HRGN clip = CreateRectRgn(0, 0, 6, 6);
  SelectClipRgn(dc, clip);
  // The clip has to keep working after its handle is deleted, so the context cannot depend on the
  // handle.
  DeleteObject(clip);
  SetViewportOrgEx(dc, 4, 4, nullptr);
  FillRect(dc, {0, 0, 4, 4}, ink);  // device 4..7, clipped to 0..5
  EXPECT_EQ(Ink().left, 4);
  EXPECT_EQ(Ink().right, 6);
  EXPECT_EQ(Ink().bottom, 6);
  // IntersectClipRect works in logical coordinates.
  IntersectClipRect(dc, -4, -4, -3, -3);  // device (0,0)-(1,1)
  // The clip stays at device (0,0)-(1,1) when the origin moves back, so filling everything inks
  // just one further pixel.
  SetViewportOrgEx(dc, 0, 0, nullptr);
  FillRect(dc, {0, 0, 12, 12}, ink);
  EXPECT_EQ(surface.At(0, 0), kInk);
  EXPECT_EQ(surface.At(1, 0), kBack);
  DeleteObject(ink);
}

TEST_F(Canvas, SaveAndRestoreBringBackObjectsOriginAndClip) {
  UsePen(kInk);
  // SaveDC returns the level of the saved state, counted from 1.
  EXPECT_EQ(SaveDC(dc), 1);
  SetViewportOrgEx(dc, 5, 5, nullptr);
  IntersectClipRect(dc, 0, 0, 1, 1);
  HPEN white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  SelectObject(dc, white);
  DeleteObject(white);
  EXPECT_EQ(SaveDC(dc), 2);
  SetViewportOrgEx(dc, 7, 7, nullptr);
  // A negative argument counts back from the latest state, so this undoes level 2 and brings back
  // the origin (5,5).
  EXPECT_TRUE(RestoreDC(dc, -1));
  POINT org;
  GetViewportOrgEx(dc, &org);
  EXPECT_EQ(org.x, 5);
  // A positive argument names a level. Restoring level 1 also removes it from the stack, so the
  // same call cannot succeed twice.
  EXPECT_TRUE(RestoreDC(dc, 1));
  EXPECT_FALSE(RestoreDC(dc, 1));  // that level is gone
  EXPECT_FALSE(RestoreDC(dc, 0));
  // One line checks three things: a leftover clip would shorten it, a leftover origin would move
  // it and the white pen would show as '?'.
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 12, 0);
  EXPECT_EQ(Picture()[0], "############");
}

TEST_F(Canvas, DeletedObjectsLiveWhileAContextOrSavedStateHoldsThem) {
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  SelectObject(dc, red);
  SaveDC(dc);
  // Takes the pen out of the current state while the state saved above still refers to it.
  SelectObject(dc, GetStockObject(BLACK_PEN));
  EXPECT_TRUE(DeleteObject(red));  // only the saved state holds it now
  EXPECT_EQ(GetObjectType(red), OBJ_PEN);
  // The restored state selects the pen again, and it still draws in red although its handle was
  // deleted in between.
  RestoreDC(dc, -1);
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 2, 0);
  EXPECT_EQ(surface.At(1, 0), RGB(255, 0, 0));
  SelectObject(dc, GetStockObject(BLACK_PEN));  // last use gone: freed
  EXPECT_EQ(GetObjectType(red), 0u);
  EXPECT_EQ(SelectObject(dc, red), nullptr);             // a stale handle is refused
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));  // stock objects stay
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), OBJ_PEN);
}

TEST_F(Canvas, RoundRegionClipsAndFramesWithoutCorners) {
  Make(6, 5);
  // Right and bottom each lose one pixel, which leaves columns 0 to 5 and rows 0 to 4. The 2 by 2
  // ellipse takes one pixel from both ends of the first and last row.
  HRGN r = CreateRoundRectRgn(0, 0, 7, 6, 2, 2);  // covers 6 x 5 less the corners
  EXPECT_FALSE(PtInRegion(r, 0, 0));
  EXPECT_FALSE(PtInRegion(r, 5, 4));
  EXPECT_TRUE(PtInRegion(r, 1, 0));
  EXPECT_FALSE(PtInRegion(r, 6, 2));
  SelectClipRgn(dc, r);
  HBRUSH fill = CreateSolidBrush(RGB(1, 1, 1));
  FillRect(dc, {0, 0, 6, 5}, fill);
  EXPECT_EQ(surface.At(0, 0), kBack);
  EXPECT_EQ(surface.At(0, 1), RGB(1, 1, 1));
  HBRUSH ink = CreateSolidBrush(kInk);
  // The frame follows the region's own edge, so the corner pixels stay background. The earlier
  // fill shows as '?' in the interior.
  FrameRgn(dc, r, ink, 1, 1);
  EXPECT_EQ(Picture(),
            (std::vector<std::string>{".####.", "#????#", "#????#", "#????#", ".####."}));
  DeleteObject(r);
  DeleteObject(fill);
  DeleteObject(ink);
}

TEST(Regions, CombineModesAndBox) {
  HRGN a = CreateRectRgn(0, 0, 4, 4);
  HRGN b = CreateRectRgn(2, 2, 6, 6);
  // CombineRgn writes into an existing region, so an empty one is created to receive the results.
  HRGN d = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(d, a, b, RGN_AND), SIMPLEREGION);
  RECT box;
  GetRgnBox(d, box);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.right, 4);
  // The union has three bands: rows 0-1 with [0,4), rows 2-3 with [0,6) and rows 4-5 with [2,6).
  EXPECT_EQ(CombineRgn(d, a, b, RGN_OR), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(d, 5, 5));
  EXPECT_FALSE(PtInRegion(d, 5, 0));
  // Removing the shared square leaves an L shape: (3,1) remains and (3,3) is gone.
  EXPECT_EQ(CombineRgn(d, a, b, RGN_DIFF), COMPLEXREGION);
  EXPECT_FALSE(PtInRegion(d, 3, 3));
  EXPECT_TRUE(PtInRegion(d, 3, 1));
  EXPECT_EQ(CombineRgn(d, a, a, RGN_XOR), NULLREGION);
  // Moves b onto the position of a, so the copy of a made next must equal it.
  OffsetRgn(b, -2, -2);
  CombineRgn(d, a, nullptr, RGN_COPY);
  EXPECT_TRUE(EqualRgn(d, b));
  // The null second source that a copy accepts is an error for the other modes.
  EXPECT_EQ(CombineRgn(d, a, nullptr, RGN_AND), ERROR);
  DeleteObject(a);
  DeleteObject(b);
  DeleteObject(d);
}

// Adds a memory context holding a bitmap of two pixels, black and RGB(255, 200, 100), as the
// source for the copies.
class Blit : public Canvas {
 protected:
  void SetUp() override {
    Canvas::SetUp();
    mem = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(nullptr, 2, 1);
    SelectObject(mem, bitmap);
    SetPixel(mem, 0, 0, RGB(0, 0, 0));
    SetPixel(mem, 1, 0, RGB(255, 200, 100));
  }
  void TearDown() override {
    // The context goes first because a bitmap cannot be deleted while it is selected into one.
    DeleteDC(mem);
    DeleteObject(bitmap);
    Canvas::TearDown();
  }
  HDC mem = nullptr;
  HBITMAP bitmap = nullptr;
};

TEST_F(Blit, BitBltCopiesAndSkipsPixelsOutsideTheSource) {
  // Destination columns 3 to 6 correspond to source columns -1 to 2. Just 0 and 1 exist, so
  // columns 3 and 6 keep the background.
  EXPECT_TRUE(BitBlt(dc, 3, 3, 4, 1, mem, -1, 0, SRCCOPY));
  EXPECT_EQ(surface.At(3, 3), kBack);
  EXPECT_EQ(surface.At(4, 3), RGB(0, 0, 0));
  EXPECT_EQ(surface.At(5, 3), RGB(255, 200, 100));
  EXPECT_EQ(surface.At(6, 3), kBack);
  EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
  // WHITENESS takes nothing from a source, so a null source context is accepted here but not for
  // SRCCOPY.
  EXPECT_TRUE(BitBlt(dc, 0, 0, 1, 1, nullptr, 0, 0, WHITENESS));
  EXPECT_EQ(surface.At(0, 0), RGB(255, 255, 255));
  // A bitmap is in one memory context at a time and is not deleted there.
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, bitmap), nullptr);
  EXPECT_FALSE(DeleteObject(bitmap));
  DeleteDC(other);
}

TEST_F(Blit, StretchHalftoneAveragesAreasOtherModesSample) {
  SetStretchBltMode(dc, HALFTONE);
  StretchBlt(dc, 0, 0, 1, 1, mem, 0, 0, 2, 1, SRCCOPY);  // shrink: mean of both
  // The red mean (0 + 255) / 2 = 127.5 is rounded up to 128; green and blue are exactly 100 and
  // 50.
  EXPECT_EQ(surface.At(0, 0), RGB(128, 100, 50));
  StretchBlt(dc, 0, 1, 3, 1, mem, 0, 0, 2, 1, SRCCOPY);  // grow: middle pixel straddles
  EXPECT_EQ(surface.At(0, 1), RGB(0, 0, 0));
  // Each destination pixel covers 2/3 of a source pixel. The middle one spans 2/3 to 4/3, half in
  // each, and so gets the same mean as the shrunken pixel.
  EXPECT_EQ(surface.At(1, 1), RGB(128, 100, 50));
  EXPECT_EQ(surface.At(2, 1), RGB(255, 200, 100));
  // Every source pixel becomes a 2 by 2 block, so (1,3) is still black and (2,2) already has the
  // second colour, with no blending between them.
  StretchBlt(dc, 0, 2, 4, 2, mem, 0, 0, 2, 1, SRCCOPY);  // exact doubling: replicas
  EXPECT_EQ(surface.At(1, 3), RGB(0, 0, 0));
  EXPECT_EQ(surface.At(2, 2), RGB(255, 200, 100));
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, 0, 4, 3, 1, mem, 0, 0, 2, 1, SRCCOPY);
  EXPECT_EQ(surface.At(1, 4), RGB(255, 200, 100));  // centre 1.5 * 2/3 = 1.0 -> pixel 1
  // Negative destination width mirrors into the rectangle left of x.
  StretchBlt(dc, 6, 5, -2, 1, mem, 0, 0, 2, 1, SRCCOPY);
  EXPECT_EQ(surface.At(4, 5), RGB(255, 200, 100));
  EXPECT_EQ(surface.At(5, 5), RGB(0, 0, 0));
  EXPECT_EQ(surface.At(6, 5), kBack);
}

class Text : public Canvas {
 protected:
  void SetUp() override {
    // Runs in place of the base SetUp, because text needs more room than 12 by 12.
    Make(120, 60);
    LOGFONT lf;
    // A negative height gives the character height without internal leading. Eight points at 96
    // dots per inch are 8 * 96 / 72 = 10.67, rounded to 11.
    lf.lfHeight = -11;
    lf.lfFaceName = "Tahoma";
    font = CreateFontIndirect(lf);
    SelectObject(dc, font);
    SetTextColor(dc, kInk);
    SetBkMode(dc, TRANSPARENT);
  }
  void TearDown() override {
    // Releasing the context first ends its use of the font before the font is deleted.
    Canvas::TearDown();
    DeleteObject(font);
  }
  HFONT font = nullptr;
};

TEST_F(Text, MetricsOfEightPointTahoma) {
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(dc, &tm));
  // The exact numbers belong to the real Tahoma file. When another face replaces it, just the
  // relations below are checked.
  if (FontFileFor("Tahoma", false).find("tahoma") != std::string::npos) {
    EXPECT_EQ(tm.tmHeight, 13);
    EXPECT_EQ(tm.tmAscent, 11);
    EXPECT_EQ(tm.tmDescent, 2);
  }
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  SIZE one, two;
  GetTextExtentPoint32(dc, "Pause", -1, &one);
  GetTextExtentPoint32(dc, "PausePause", -1, &two);
  EXPECT_GT(one.cx, 10);
  // Holds when whole-pixel advances are added up without kerning between the two words.
  EXPECT_EQ(two.cx, 2 * one.cx);
  EXPECT_EQ(one.cy, tm.tmHeight);
}

TEST_F(Text, GlyphsComeOutUpright) {
  // A vertical bar and a dash: the ink of "|" is tall and narrow, of "-"
  // wide and flat, whatever the exact glyph shapes.
  TextOut(dc, 10, 10, "|", -1);
  const RECT bar = Ink();
  EXPECT_LE(bar.right - bar.left, 2);
  EXPECT_GE(bar.bottom - bar.top, 9);
  // The leftmost column of the bar must be inked without a break from top to bottom.
  for (int y = bar.top; y < bar.bottom; ++y) EXPECT_NE(surface.At(bar.left, y), kBack) << y;
  // Refilling at the same size wipes the ink while the context stays in use.
  surface.Resize(120, 60, kBack);
  TextOut(dc, 10, 10, "-", -1);
  const RECT dash = Ink();
  EXPECT_LE(dash.bottom - dash.top, 2);
  EXPECT_GE(dash.right - dash.left, 3);
}

TEST_F(Text, CalcRectMeasuresWithoutDrawing) {
  SIZE ext;
  GetTextExtentPoint32(dc, "Clear", -1, &ext);
  RECT r{10, 10, 100, 20};
  EXPECT_EQ(DrawText(dc, "Clear", -1, &r, DT_CALCRECT | DT_SINGLELINE), ext.cy);
  EXPECT_EQ(r.right - r.left, ext.cx);
  EXPECT_EQ(r.bottom - r.top, ext.cy);
  EXPECT_EQ(Ink().right, 0);
  // Word break: two words that do not fit side by side make two lines.
  SIZE word;
  GetTextExtentPoint32(dc, "Pause", -1, &word);
  // Two pixels wider than one word, so the second word has to wrap. The measured width then
  // shrinks to the word itself, without the space at the break.
  RECT w{0, 0, word.cx + 2, 0};
  EXPECT_EQ(DrawText(dc, "Pause Pause", -1, &w, DT_CALCRECT | DT_WORDBREAK), 2 * ext.cy);
  EXPECT_EQ(w.right, word.cx);
  RECT lines{0, 0, 100, 0};
  // "\r\n" counts as one line break, so the text has three lines, not four.
  EXPECT_EQ(DrawText(dc, "a\r\nb\nc", -1, &lines, DT_CALCRECT), 3 * ext.cy);
  // "&&" is one character, "&x" underlines x: same width as without marks.
  RECT amp{0, 0, 100, 0}, plain{0, 0, 100, 0};
  DrawText(dc, "P&ause", -1, &amp, DT_CALCRECT | DT_SINGLELINE);
  DrawText(dc, "Pause", -1, &plain, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(amp.right, plain.right);
  // An end ellipsis keeps a long line within the rectangle.
  SIZE dots;
  GetTextExtentPoint32(dc, "...", -1, &dots);
  RECT cut{0, 0, dots.cx + 8, 0};
  DrawText(dc, "A rather long caption", -1, &cut, DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS);
  // The upper limit shows that the text was cut to fit, the lower one that the dots themselves
  // were kept.
  EXPECT_LE(cut.right, dots.cx + 8);
  EXPECT_GE(cut.right, dots.cx);
}

TEST_F(Text, AlignmentPlacesTheInkedBox) {
  SIZE ext;
  GetTextExtentPoint32(dc, "Clear", -1, &ext);
  RECT r{0, 0, 120, 60};
  const int h = DrawText(dc, "Clear", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // With vertical centring the result is the distance from the top of the rectangle to the bottom
  // of the text, not the line height. A 13-pixel line gives 47 / 2 + 13 = 23 + 13 = 36.
  EXPECT_EQ(h, (60 - ext.cy) / 2 + ext.cy);
  const RECT centred = Ink();
  // The tolerance covers the blank margins between the glyphs' ink and the text cell.
  EXPECT_NEAR((centred.left + centred.right) / 2.0, 60, 3);
  EXPECT_NEAR((centred.top + centred.bottom) / 2.0, 30, 3);
  surface.Resize(120, 60, kBack);
  DrawText(dc, "Clear", -1, &r, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
  const RECT right = Ink();
  EXPECT_GE(right.right, 120 - 2);
  // "Clear" has no descenders, so its ink ends above the bottom of the cell.
  EXPECT_GE(right.bottom, 60 - 4);
  EXPECT_GE(right.left, 120 - ext.cx - 1);
  surface.Resize(120, 60, kBack);
  DrawText(dc, "Clear", -1, &r, DT_LEFT | DT_TOP);
  EXPECT_LE(Ink().left, 1);
  EXPECT_LE(Ink().top, 4);
}

TEST_F(Text, ClipsToTheRectangleUnlessNoClip) {
  // Four pixels wide, far less than the text needs, so any missing clip shows at once.
  RECT r{10, 10, 14, 30};
  DrawText(dc, "Wide text", -1, &r, DT_LEFT);
  EXPECT_GE(Ink().left, 10);
  EXPECT_LE(Ink().right, 14);
  surface.Resize(120, 60, kBack);
  DrawText(dc, "Wide text", -1, &r, DT_LEFT | DT_NOCLIP);
  EXPECT_GT(Ink().right, 20);
  // OPAQUE fills the cell with the background colour.
  surface.Resize(120, 60, kBack);
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(255, 255, 255));
  TextOut(dc, 0, 0, "ab", -1);
  SIZE ext;
  GetTextExtentPoint32(dc, "ab", -1, &ext);
  // The cell starts at (0,0) and is filled completely, so the box of changed pixels equals the
  // text extent.
  EXPECT_EQ(Ink().right, ext.cx);
  EXPECT_EQ(Ink().bottom, ext.cy);
}

TEST(Fonts, MissingFilesAreNamedOnceAndTextStaysBlank) {
  char tmpl[] = "/tmp/gdi_fonts_XXXXXX";
  // mkdtemp replaces the X characters in place, which is why the name is a writable array and is
  // copied afterwards.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string empty = tmpl;
  ::setenv(kFontDirVariable, empty.c_str(), 1);
  EXPECT_EQ(MissingFontFiles(),
            (std::vector<std::string>{empty + "/tahoma.ttf", empty + "/DejaVuSans.ttf"}));

  Surface surface;
  surface.Resize(80, 30, kBack);
  HDC dc = CreateSurfaceDC(surface, {0, 0}, {0, 0, 80, 30});
  SetTextColor(dc, kInk);
  ::testing::internal::CaptureStderr();
  // Regular and bold text both ask for a missing font, yet a single line of output is expected for
  // the two together.
  for (LONG weight : {FW_NORMAL, FW_BOLD}) {
    LOGFONT lf;
    lf.lfHeight = -13;
    lf.lfWeight = weight;
    lf.lfFaceName = "Tahoma";
    HFONT font = CreateFontIndirect(lf);
    DeleteObject(SelectObject(dc, font));
    TextOut(dc, 2, 2, "Pause", -1);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  ReleaseSurfaceDC(dc);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(empty + "/tahoma.ttf"), std::string::npos) << said;
  EXPECT_NE(said.find(empty + "/DejaVuSans.ttf"), std::string::npos) << said;
  // Drawing without a font must not leave placeholder marks either.
  for (std::uint32_t p : surface.pixels) ASSERT_EQ(p, kBack);

  // A folder holding one regular face is enough.
  const std::string in_empty = FontFileFor("Tahoma", false);
  ::unsetenv(kFontDirVariable);
  // Looked up with the variable unset, so the result depends on the machine. If no font is
  // installed, the copying part is skipped.
  const std::string system = FontFileFor("Tahoma", false);
  if (!system.empty()) {
    std::filesystem::copy_file(system,
                               empty + "/" + std::filesystem::path(system).filename().string());
    ::setenv(kFontDirVariable, empty.c_str(), 1);
    EXPECT_TRUE(MissingFontFiles().empty());
    ::unsetenv(kFontDirVariable);
  }
  // Recorded before the font was copied, while the folder was still empty.
  EXPECT_TRUE(in_empty.empty());
  std::filesystem::remove_all(empty);
}

TEST(Png, RoundTripsPixels) {
  char tmpl[] = "/tmp/gdi_png_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  Surface s;
  s.Resize(3, 2, RGB(1, 2, 3));
  // The last pixel has three different channels and differs from the rest, so swapped bytes or a
  // wrong row order would break the comparison.
  s.At(2, 1) = RGB(250, 128, 7);
  const std::string path = dir + "/x.png";
  ASSERT_TRUE(WritePng(s, path));
  Surface back;
  ASSERT_TRUE(ReadPngFile(path, back));
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.pixels, s.pixels);
  std::string error;
  // Shorter than the eight-byte PNG signature, so it is rejected before any pixels are decoded.
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_FALSE(ReadPng(junk, sizeof junk, back, &error));
  EXPECT_FALSE(error.empty());
  // The parent folder does not exist, so the file cannot be created.
  EXPECT_FALSE(WritePng(s, dir + "/no/such/dir.png", &error));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace win32
