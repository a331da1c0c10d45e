// The parent's background under a control, painted through the parent's own
// message handling.
#include "tlControlUtilities.h"

#include <gtest/gtest.h>

#include "controls.h"

namespace tl {
namespace {

constexpr vcl::TColor kParentBack = 0x00FF00;
constexpr vcl::TColor kParentFace = 0x0000FF;
constexpr vcl::TColor kUntouched = 0x123456;

// A parent whose face is one red square at (4, 2) .. (8, 6) of its client area.
class Parent : public vcl::TCustomControl {
 public:
  using vcl::TCustomControl::TCustomControl;

 protected:
  void Paint() override {
    Canvas()->Brush()->SetColor(kParentFace);
    Canvas()->FillRect({4, 2, 8, 6});
  }
};

class ParentBackground : public ::testing::Test {
 protected:
  void SetUp() override {
    parent.SetBounds(0, 0, 20, 20);
    parent.SetColor(kParentBack);
    child.SetBounds(5, 3, 6, 6);
    bmp.SetSize(6, 6);
    bmp.Canvas()->Brush()->SetColor(kUntouched);
    bmp.Canvas()->FillRect({0, 0, 6, 6});
  }
  vcl::TColor At(int x, int y) { return bmp.Canvas()->Pixel(x, y); }

  Parent parent{nullptr};
  vcl::TCustomControl child{nullptr};
  vcl::TBitmap bmp;
};

TEST_F(ParentBackground, PaintsTheParentsBackgroundAndFaceAtTheControlsPlace) {
  child.SetParent(&parent);
  PaintParentBackground(&child, bmp.Canvas());
  // Child (x, y) shows parent (x + 5, y + 3).
  EXPECT_EQ(At(0, 0), kParentFace);
  EXPECT_EQ(At(2, 2), kParentFace);
  EXPECT_EQ(At(3, 0), kParentBack);
  EXPECT_EQ(At(0, 3), kParentBack);
  EXPECT_EQ(At(5, 5), kParentBack);
  // The canvas's state is as before.
  win32::POINT origin;
  win32::GetViewportOrgEx(bmp.Canvas()->Handle(), &origin);
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 0);
  EXPECT_EQ(bmp.Canvas()->ClipRect().right, 6);
  EXPECT_EQ(bmp.Canvas()->Brush()->Color(), kUntouched);
}

TEST_F(ParentBackground, ClipsToTheParentsClientArea) {
  child.SetParent(&parent);
  child.SetBounds(17, 17, 6, 6);
  PaintParentBackground(&child, bmp.Canvas());
  EXPECT_EQ(At(2, 2), kParentBack);  // parent (19, 19)
  EXPECT_EQ(At(3, 3), kUntouched);   // parent (20, 20) is outside
  EXPECT_EQ(At(5, 0), kUntouched);
}

TEST_F(ParentBackground, WithoutAParentNothingIsPainted) {
  PaintParentBackground(&child, bmp.Canvas());
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(At(x, y), kUntouched);
}

}  // namespace
}  // namespace tl
