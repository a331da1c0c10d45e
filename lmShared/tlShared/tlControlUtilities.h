// Drawing helpers of the owner-drawn controls: the bevelled frame, the
// parent's background under a control, and MinWord.
#pragma once

#include <cstdint>

#include "controls.h"
#include "graphics.h"

namespace tl {

// `width` nested one-pixel outlines inside `rect` (right and bottom edges
// included in the rectangle's last column and row): left and top in
// `top_left`, right and bottom in `bottom_right`. The caller's rectangle is
// not changed; the pen is left 1 wide in the bottom-right colour.
void DrawFrame3D(vcl::TCanvas* canvas, win32::RECT rect, vcl::TColor top_left,
                 vcl::TColor bottom_right, std::int32_t width);

// Paints the control's parent (its background, then its face) into
// `canvas` as if the canvas were the parent's client area moved by the
// control's position, clipped to the parent's client area. The canvas's
// device-context state is the same afterwards. Nothing happens for a
// control without a parent.
void PaintParentBackground(vcl::TControl* control, vcl::TCanvas* canvas);

constexpr std::uint16_t MinWord(std::uint16_t a, std::uint16_t b) {
  return a < b ? a : b;
}

}  // namespace tl
