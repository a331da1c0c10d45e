// The paint helpers against their worked numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lmPaintTools.h"
#include "tlControlUtilities.h"
#include "tlHSLUtils.h"

namespace tl {
namespace {

using vcl::TColor;

constexpr TColor Grey(int v) {
  return static_cast<TColor>(v | (v << 8) | (v << 16));
}

TEST(HSL, RGBToHSLTable) {
  struct Case {
    TColor color;
    int h, s, l;
  } cases[] = {
      {0x0000FF, 0, 240, 120},     {0xFF0000, 160, 240, 120}, {0xFFFFFF, 0, 0, 240},
      {0x000000, 0, 0, 0},         {0xD1D1D1, 0, 0, 197},     {0x00FF00, 80, 240, 120},
      {vcl::clBtnFace, 0, 0, 226},  // system colour resolves: grey 240
  };
  for (const Case& c : cases) {
    std::uint8_t h, s, l;
    RGBToHSL(c.color, h, s, l);
    EXPECT_EQ(h, c.h) << std::hex << c.color;
    EXPECT_EQ(s, c.s) << std::hex << c.color;
    EXPECT_EQ(l, c.l) << std::hex << c.color;
  }
}

TEST(HSL, HSLToRGBReadsHueOnThe239Scale) {
  EXPECT_EQ(HSLToRGB(160, 240, 120), 0xFF0004u);
  EXPECT_EQ(HSLToRGB(0, 240, 120), 0x0000FFu);
  EXPECT_EQ(HSLToRGB(0, 0, 0), 0x000000u);
  EXPECT_EQ(HSLToRGB(0, 0, 240), 0xFFFFFFu);
  EXPECT_EQ(HSLToRGB(0, 0, 255), 0xFFFFFFu);  // above 1.0 is capped
  // Sextant 6 takes the pattern of sextant 0 with its own fraction.
  EXPECT_EQ(HSLToRGB(240, 240, 120), 0x0006FFu);
  EXPECT_EQ(HSLToRGB(239, 240, 120), 0x0000FFu);
}

TEST(HSL, DarkenAndLightenGreys) {
  struct Case {
    bool lighten;
    int grey, amount, expected;
  } cases[] = {
      {false, 146, 20, 124}, {false, 209, 10, 199}, {true, 209, 30, 241}, {true, 87, 40, 130},
      {false, 100, 255, 0},  {false, 10, 9, 0},     {true, 200, 60, 255}, {true, 255, 255, 255},
  };
  for (const Case& c : cases) {
    const TColor got = c.lighten ? LightenColor(Grey(c.grey), static_cast<std::uint8_t>(c.amount))
                                 : DarkenColor(Grey(c.grey), static_cast<std::uint8_t>(c.amount));
    EXPECT_EQ(got, Grey(c.expected))
        << (c.lighten ? "lighten " : "darken ") << c.grey << " by " << c.amount;
  }
  EXPECT_EQ(MinWord(300, 255), 255);
  EXPECT_EQ(MinWord(3, 255), 3);
}

// A bitmap of w x h filled with `back`.
class Paint : public ::testing::Test {
 protected:
  void Make(int w, int h, TColor back) {
    bmp.SetSize(w, h);
    bmp.Canvas()->Brush()->SetColor(back);
    bmp.Canvas()->FillRect({0, 0, w, h});
  }
  TColor At(int x, int y) { return bmp.Canvas()->Pixel(x, y); }
  vcl::TBitmap bmp;
};

TEST_F(Paint, GradientRowsFromTheWorkedExamples) {
  struct Case {
    TColor start, end;
    int rows;
    std::vector<int> greys;
  } cases[] = {
      {0xC1C1C1, 0xA6A6A6, 5, {193, 188, 183, 177, 172}},
      {0x000000, 0x010101, 10, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {0x000000, 0x0A0A0A, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    Make(22, c.rows + 2, 0x123456);
    DrawVerticalGradient(bmp.Canvas(), {1, 1, 21, 1 + c.rows}, c.start, c.end);
    for (int i = 0; i < c.rows; ++i) {
      EXPECT_EQ(At(1, 1 + i), Grey(c.greys[static_cast<std::size_t>(i)])) << "row " << i;
      EXPECT_EQ(At(20, 1 + i), Grey(c.greys[static_cast<std::size_t>(i)])) << "row " << i;
      EXPECT_EQ(At(21, 1 + i), 0x123456u) << "row " << i;  // line ends before Right
    }
    EXPECT_EQ(At(1, 0), 0x123456u);
    EXPECT_EQ(At(1, 1 + c.rows), 0x123456u);
  }
}

TEST_F(Paint, GradientChannelsAndEmptyRectangles) {
  Make(4, 4, 0x123456);
  DrawVerticalGradient(bmp.Canvas(), {0, 2, 4, 2}, 0, 0xFFFFFF);
  DrawVerticalGradient(bmp.Canvas(), {0, 3, 4, 1}, 0, 0xFFFFFF);
  EXPECT_EQ(At(0, 2), 0x123456u);
  EXPECT_EQ(At(0, 1), 0x123456u);
  // Channels go their own ways; a system colour is split as a raw number.
  DrawVerticalGradient(bmp.Canvas(), {0, 0, 4, 2}, 0x0000FF, 0xFF0000);
  EXPECT_EQ(At(0, 1), 0x800080u);  // red 255 + Ceil(-127.5), blue 0 + Ceil(127.5)
  DrawVerticalGradient(bmp.Canvas(), {0, 3, 4, 4}, vcl::clBtnFace, 0);
  EXPECT_EQ(At(0, 3), 0x00000Fu);  // low bytes of 0xFF00000F: red 15, green 0, blue 0
}

TEST_F(Paint, Frame3DOnTenByTen) {
  Make(10, 10, 0x808080);
  const win32::RECT r{0, 0, 10, 10};
  DrawFrame3D(bmp.Canvas(), r, 0x000000, 0xFFFFFF, 1);
  EXPECT_EQ(r.right, 10);
  for (int y = 0; y < 10; ++y) {
    std::string row;
    for (int x = 0; x < 10; ++x) {
      const TColor p = At(x, y);
      row += p == 0 ? 'D' : p == 0xFFFFFF ? 'L' : p == 0x808080 ? '.' : '?';
    }
    const std::string expected = y == 0 ? "DDDDDDDDDL" : y == 9 ? "LLLLLLLLLL" : "D........L";
    EXPECT_EQ(row, expected) << "row " << y;
  }
  EXPECT_EQ(bmp.Canvas()->Pen()->Color(), 0xFFFFFFu);
  EXPECT_EQ(bmp.Canvas()->Pen()->Width(), 1);
  // Width 2 nests a second outline; width 0 or below draws nothing.
  Make(10, 10, 0x808080);
  DrawFrame3D(bmp.Canvas(), r, 0x000000, 0xFFFFFF, 2);
  EXPECT_EQ(At(1, 1), 0u);
  EXPECT_EQ(At(8, 8), 0xFFFFFFu);
  EXPECT_EQ(At(2, 2), 0x808080u);
  Make(10, 10, 0x808080);
  DrawFrame3D(bmp.Canvas(), r, 0x000000, 0xFFFFFF, 0);
  DrawFrame3D(bmp.Canvas(), r, 0x000000, 0xFFFFFF, -3);
  EXPECT_EQ(At(0, 0), 0x808080u);
  EXPECT_EQ(At(9, 9), 0x808080u);
}

// The frame's rows as drawn when every one of them is stepped: the picture
// a frame must keep however few of its rows reach the canvas.
void EveryRowOfFrame3D(vcl::TCanvas* canvas, win32::RECT r, TColor top_left, TColor bottom_right,
                       int width) {
  canvas->Pen()->SetWidth(1);
  --r.right;
  --r.bottom;
  for (int i = 0; i < width; ++i) {
    canvas->Pen()->SetColor(top_left);
    canvas->Polyline({{r.left, r.bottom}, {r.left, r.top}, {r.right, r.top}});
    canvas->Pen()->SetColor(bottom_right);
    canvas->Polyline({{r.right, r.top}, {r.right, r.bottom}, {r.left - 1, r.bottom}});
    ++r.left;
    ++r.top;
    --r.right;
    --r.bottom;
  }
}

TEST_F(Paint, WideFramesKeepTheirPixelsAndStopWhereTheCanvasEnds) {
  // Frames wider than half their rectangle draw on past it; placed across
  // the canvas's edges and inside it.
  const win32::RECT rects[] = {{0, 0, 10, 10}, {5, 3, 15, 9}, {-6, -4, 8, 12}, {20, 20, 30, 26}};
  for (const win32::RECT& r : rects) {
    for (int width : {1, 3, 5, 6, 11, 17, 40}) {
      Make(24, 24, 0x808080);
      EveryRowOfFrame3D(bmp.Canvas(), r, 0x000000, 0xFFFFFF, width);
      vcl::TBitmap reference;
      reference.Assign(&bmp);
      Make(24, 24, 0x808080);
      DrawFrame3D(bmp.Canvas(), r, 0x000000, 0xFFFFFF, width);
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
          ASSERT_EQ(At(x, y), reference.Canvas()->Pixel(x, y))
              << "rect " << r.left << "," << r.top << " width " << width << " at " << x << "," << y;
    }
  }
  // Far wider than the canvas: the rows stop once they are past it, and
  // the picture is that of the rows drawn up to there.
  Make(10, 10, 0x808080);
  EveryRowOfFrame3D(bmp.Canvas(), {0, 0, 10, 10}, 0x000000, 0xFFFFFF, 40);
  vcl::TBitmap reference;
  reference.Assign(&bmp);
  Make(10, 10, 0x808080);
  const std::uint64_t before = win32::LineStepsTaken();
  DrawFrame3D(bmp.Canvas(), {0, 0, 10, 10}, 0x000000, 0xFFFFFF, 100000);
  EXPECT_LT(win32::LineStepsTaken() - before, 2000u);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(At(x, y), reference.Canvas()->Pixel(x, y));
}

}  // namespace
}  // namespace tl
