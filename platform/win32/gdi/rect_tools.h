// Rectangle arithmetic shared by the canvas, the window layer and the
// owner-drawn controls. Rectangles are half-open: right and bottom are
// outside.
#pragma once

#include <algorithm>

#include "gdi_types.h"

namespace win32 {

constexpr LONG Width(const RECT& r) {
  return r.right - r.left;
}
constexpr LONG Height(const RECT& r) {
  return r.bottom - r.top;
}
constexpr bool IsEmpty(const RECT& r) {
  return r.right <= r.left || r.bottom <= r.top;
}
constexpr bool Contains(const RECT& r, LONG x, LONG y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}
constexpr bool Contains(const RECT& r, POINT p) {
  return Contains(r, p.x, p.y);
}
// Moved by (dx, dy).
constexpr RECT Offset(const RECT& r, LONG dx, LONG dy) {
  return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
// x and y swapped: a vertical layout computed as a horizontal one.
constexpr RECT Transposed(const RECT& r) {
  return RECT{r.top, r.left, r.bottom, r.right};
}
// With left <= right and top <= bottom.
constexpr RECT Normalized(const RECT& r) {
  return RECT{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
              std::max(r.top, r.bottom)};
}
// The common part; an empty rectangle at the origin when there is none.
constexpr RECT Intersect(const RECT& a, const RECT& b) {
  const RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
  return IsEmpty(r) ? RECT{} : r;
}
// The smallest rectangle holding both; an empty one holds nothing.
constexpr RECT Union(const RECT& a, const RECT& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

}  // namespace win32
