// Regions: sets of pixels in device coordinates, made from rectangles and
// rounded rectangles and combined; used for clipping and for framing.
#pragma once

#include "gdi_types.h"

namespace win32 {

// Region complexity results.
constexpr int ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// CombineRgn modes.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;

HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT& rect);
// A rectangle with corners rounded by an ellipse of ellipse_w x ellipse_h.
// Like the rounded-rectangle outline, the region leaves out the last column
// and row: it covers left .. right - 2 and top .. bottom - 2. Each corner
// row i (0 at the outer edge) loses ceil(a - a * sqrt(1 - (dy / b)^2))
// pixels, with a = ellipse_w / 2, b = ellipse_h / 2 and dy = b - i - 0.5
// (the distance from the row's centre to the ellipse's centre line), so a
// 2 x 2 ellipse removes exactly the four corner pixels. An ellipse thinner
// than 2 pixels either way gives the plain rectangle.
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipse_w, int ellipse_h);
// dest := src1 (mode) src2. Returns the complexity of dest, ERROR on a bad handle.
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL EqualRgn(HRGN a, HRGN b);
// Bounding box; returns the complexity.
int GetRgnBox(HRGN region, RECT& box);
BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);

}  // namespace win32
