#include "tlControlUtilities.h"

#include <vector>

namespace tl {

void DrawFrame3D(vcl::TCanvas* canvas, win32::RECT rect, vcl::TColor top_left,
                 vcl::TColor bottom_right, std::int32_t width) {
  canvas->Pen()->SetWidth(1);
  win32::RECT r = rect;
  --r.right;
  --r.bottom;
  for (std::int32_t i = 0; i < width; ++i) {
    canvas->Pen()->SetColor(top_left);
    canvas->Polyline({{r.left, r.bottom}, {r.left, r.top}, {r.right, r.top}});
    canvas->Pen()->SetColor(bottom_right);
    // Ends one left of the left edge, so the last point drawn is (left, bottom).
    canvas->Polyline({{r.right, r.top}, {r.right, r.bottom}, {r.left - 1, r.bottom}});
    ++r.left;
    ++r.top;
    --r.right;
    --r.bottom;
  }
}

}  // namespace tl
