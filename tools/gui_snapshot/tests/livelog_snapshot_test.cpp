// The live-log window's picture from the snapshot tool: the pixels the
// window fixes (bevel, header background, gradient and lines, row
// backgrounds, grid lines, the panel) are compared exactly; text is masked.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "child_process.h"
#include "graphics.h"
#include "png_io.h"
#include "tlHSLUtils.h"

namespace {

// The tool renders in memory: a DISPLAY in the caller's environment must not
// send its windows to a desktop of someone else's.
testing_support::ChildResult RunSnapshot(const std::vector<std::string>& argv,
                                         testing_support::ChildOptions opts = {}) {
  opts.clear_prefixes.push_back("DISPLAY");
  return testing_support::run_child(argv, opts);
}

constexpr std::uint32_t kBtnFace = 0xF0F0F0;  // the standard button face
constexpr std::uint32_t kBtnShadow = 0xA0A0A0;
constexpr std::uint32_t kRow = 0xC2C2C2;
constexpr std::uint32_t kGrid = 0xD6D6D6;
constexpr std::uint32_t kHeaderLine = 0x7A7A7A;

// Tree geometry inside the window's client area: a one-pixel bevel, the
// 17-pixel header, then the rows' area left of the 17-pixel bar.
constexpr int kTreeBottom = 431 - 27;
constexpr int kBodyTop = 1 + 17;
constexpr int kBodyRight = 638 - 1 - 17;
constexpr int kRowHeight = 18;
constexpr int kRows = 40;

class LiveLogSnapshot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/gui_snapshot_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const auto result = RunSnapshot({GUI_SNAPSHOT_PATH, tmpl});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    ASSERT_TRUE(win32::ReadPngFile(std::string(tmpl) + "/livelog.png", picture));
    std::filesystem::remove_all(tmpl);
  }
  static win32::Surface picture;
};
win32::Surface LiveLogSnapshot::picture;

TEST_F(LiveLogSnapshot, ClientAreaSize) {
  EXPECT_EQ(picture.width, 638);
  EXPECT_EQ(picture.height, 431);
}

TEST_F(LiveLogSnapshot, FlatBevelAroundTheTree) {
  ASSERT_EQ(picture.width, 638);
  for (int x = 0; x < 638; ++x) {
    EXPECT_EQ(picture.At(x, 0), kBtnShadow) << x;
    EXPECT_EQ(picture.At(x, kTreeBottom - 1), kBtnShadow) << x;
  }
  for (int y = 0; y < kTreeBottom; ++y) {
    EXPECT_EQ(picture.At(0, y), kBtnShadow) << y;
    EXPECT_EQ(picture.At(637, y), kBtnShadow) << y;
  }
}

TEST_F(LiveLogSnapshot, HeaderBackgroundGradientAndLines) {
  ASSERT_EQ(picture.width, 638);
  // Right of the last column (x 572..636): the gradient over rows 1..16,
  // then the dark line.
  vcl::TBitmap expected;
  expected.SetSize(1, 16);
  tl::DrawVerticalGradient(expected.Canvas(), {0, 0, 1, 16}, 0xC1C1C1, 0xA6A6A6);
  for (int y = 1; y <= 16; ++y)
    for (int x = 572; x < 637; ++x)
      ASSERT_EQ(picture.At(x, y), expected.Pixels()->At(0, y - 1)) << x << "," << y;
  for (int x = 572; x < 637; ++x) EXPECT_EQ(picture.At(x, 17), kHeaderLine) << x;
  EXPECT_EQ(picture.At(572, 1), 0xC1C1C1u);

  // Each column's right edge: a line from its second row to its third-last.
  for (int edge : {1 + 130 - 1, 1 + 571 - 1}) {
    EXPECT_EQ(picture.At(edge, 1), kBtnFace) << edge;
    for (int y = 2; y <= 15; ++y) EXPECT_EQ(picture.At(edge, y), kHeaderLine) << edge << "," << y;
    EXPECT_EQ(picture.At(edge, 16), kBtnFace) << edge;
    EXPECT_EQ(picture.At(edge, 17), kBtnFace) << edge;
  }
  // The columns' faces outside their captions.
  for (int y = 1; y <= 17; ++y) {
    EXPECT_EQ(picture.At(2, y), kBtnFace) << y;
    EXPECT_EQ(picture.At(1 + 130 + 2, y), kBtnFace) << y;
    EXPECT_EQ(picture.At(1 + 565, y), kBtnFace) << y;
  }
}

TEST_F(LiveLogSnapshot, RowsScrolledToTheEndWithGridLines) {
  ASSERT_EQ(picture.width, 638);
  const int body_height = kTreeBottom - 1 - kBodyTop;   // 385
  const int offset = body_height - kRows * kRowHeight;  // the last row ends at the bottom
  // Text is masked: each cell's text room, after the margins.
  auto in_text = [](int x) { return (x >= 1 + 8 && x < 1 + 126) || (x >= 1 + 138 && x < 1 + 567); };
  for (int y = kBodyTop; y < kTreeBottom - 1; ++y) {
    const int content_y = y - kBodyTop - offset;
    const bool grid = content_y % kRowHeight == kRowHeight - 1;
    for (int x = 1; x < kBodyRight; ++x) {
      if (!grid && in_text(x)) continue;
      ASSERT_EQ(picture.At(x, y), grid ? kGrid : kRow) << x << "," << y;
    }
  }
  // The last row's grid line is the rows' area's last pixel row.
  EXPECT_EQ(picture.At(300, kTreeBottom - 2), kGrid);
}

TEST_F(LiveLogSnapshot, TextSitsInsideItsCells) {
  ASSERT_EQ(picture.width, 638);
  // Some row in view has text in both columns, and none spills outside the
  // text room (checked above); the bottom row holds the newest entry.
  int dark_time = 0, dark_msg = 0;
  const int last_top = kTreeBottom - 1 - kRowHeight;
  for (int y = last_top; y < last_top + kRowHeight - 1; ++y) {
    for (int x = 1 + 8; x < 1 + 126; ++x) dark_time += picture.At(x, y) != kRow;
    for (int x = 1 + 138; x < 1 + 567; ++x) dark_msg += picture.At(x, y) != kRow;
  }
  EXPECT_GT(dark_time, 50);
  EXPECT_GT(dark_msg, 20);
}

TEST_F(LiveLogSnapshot, PanelBelowTheTree) {
  ASSERT_EQ(picture.width, 638);
  // The panel shows the form's face around its buttons.
  for (int y = kTreeBottom; y < 431; ++y) {
    EXPECT_EQ(picture.At(0, y), kBtnFace) << y;
    EXPECT_EQ(picture.At(637, y), kBtnFace) << y;
  }
  for (int x = 0; x < 638; ++x) EXPECT_EQ(picture.At(x, kTreeBottom), kBtnFace) << x;
}

}  // namespace
