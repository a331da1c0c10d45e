#include "tlControlUtilities.h"

#include <vector>

#include "user_messages.h"

namespace tl {

void DrawFrame3D(vcl::TCanvas* canvas, win32::RECT rect, vcl::TColor top_left,
                 vcl::TColor bottom_right, std::int32_t width) {
  canvas->Pen()->SetWidth(1);
  win32::RECT r = rect;
  --r.right;
  --r.bottom;
  // Each row draws only on its left and right columns and its top and
  // bottom rows. Once all four have left the clip on the side they move
  // to, no further row can reach it: the rest is not drawn.
  win32::RECT clip;
  if (win32::GetClipBox(canvas->Handle(), &clip) == win32::NULLREGION) return;
  for (std::int32_t i = 0; i < width; ++i) {
    if (r.left >= clip.right && r.right < clip.left && r.top >= clip.bottom && r.bottom < clip.top)
      break;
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

void PaintParentBackground(vcl::TControl* control, vcl::TCanvas* canvas) {
  if (control == nullptr || control->Parent() == nullptr) return;
  vcl::TWinControl* parent = control->Parent();
  win32::HDC dc = canvas->Handle();
  const int saved = win32::SaveDC(dc);
  // The saved state comes back however the parent's painting ends.
  struct Restore {
    win32::HDC dc;
    int saved;
    ~Restore() { win32::RestoreDC(dc, saved); }
  } restore{dc, saved};
  win32::POINT origin;
  win32::GetViewportOrgEx(dc, &origin);
  win32::SetViewportOrgEx(dc, origin.x - control->Left(), origin.y - control->Top(), nullptr);
  win32::IntersectClipRect(dc, 0, 0, parent->ClientWidth(), parent->ClientHeight());
  const auto wparam = reinterpret_cast<win32::WPARAM>(dc);
  parent->Perform(win32::WM_ERASEBKGND, wparam, 0);
  parent->Perform(win32::WM_PAINT, wparam, 0);
}

}  // namespace tl
