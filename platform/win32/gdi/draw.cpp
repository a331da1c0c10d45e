// Lines, pixels, rectangles and region fills.
//
// Pixel rules:
// - A line covers the pixels Bresenham's algorithm picks from its start to
//   its end, without the end pixel; at an exact tie it stays on the
//   current row (or column). A pen of width w > 1 paints a w x w square
//   centred (rounding up-left) on each of those pixels.
// - Rectangles and fills cover left .. right - 1 and top .. bottom - 1.
// - Colours naming a system colour are resolved when they are used.
#include <cstdlib>

#include "gdi_dc.h"
#include "gdi_draw.h"
#include "gdi_internal.h"
#include "sys_colors.h"

namespace win32 {

namespace {

// FillRect and friends also take a system colour index plus one in place of
// a brush handle.
constexpr std::uintptr_t kMaxColorHandle = COLOR_MENUBAR + 1;

bool BrushColor(HBRUSH brush, COLORREF& color) {
  const auto value = reinterpret_cast<std::uintptr_t>(brush);
  if (value != 0 && value <= kMaxColorHandle) {
    color = GetSysColor(static_cast<int>(value - 1));
    return true;
  }
  auto* b = ObjectAs<BrushObject>(brush, ObjectKind::Brush);
  if (b == nullptr || b->style == BS_NULL) return false;
  color = ResolveColor(b->color);
  return true;
}

void PenPixel(PixelTarget& t, int sx, int sy, int width, COLORREF color) {
  if (width <= 1) {
    t.Put(sx, sy, color);
    return;
  }
  const int x0 = sx - (width - 1) / 2;
  const int y0 = sy - (width - 1) / 2;
  t.FillSurfaceRect({x0, y0, x0 + width, y0 + width}, color);
}

// Surface-coordinate line from (x0, y0) towards (x1, y1), end excluded.
void DrawLine(PixelTarget& t, int x0, int y0, int x1, int y1, int width, COLORREF color) {
  const int dx = std::abs(x1 - x0);
  const int dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  int x = x0;
  int y = y0;
  if (dx >= dy) {
    int err = 2 * dy - dx;
    for (int i = 0; i < dx; ++i) {
      PenPixel(t, x, y, width, color);
      if (err > 0) {
        y += sy;
        err -= 2 * dx;
      }
      err += 2 * dy;
      x += sx;
    }
  } else {
    int err = 2 * dx - dy;
    for (int i = 0; i < dy; ++i) {
      PenPixel(t, x, y, width, color);
      if (err > 0) {
        x += sx;
        err -= 2 * dy;
      }
      err += 2 * dx;
      y += sy;
    }
  }
}

bool PenLine(HDC dc, POINT from, POINT to) {
  PenObject* pen = CurrentPen(dc);
  if (pen == nullptr) return false;
  if (pen->style == PS_NULL) return true;
  PixelTarget t(dc);
  if (!t.Valid()) return false;
  const POINT a = t.ToSurface(from.x, from.y);
  const POINT b = t.ToSurface(to.x, to.y);
  DrawLine(t, a.x, a.y, b.x, b.y, pen->width, ResolveColor(pen->color));
  return true;
}

void FillLogical(HDC dc, RECT r, COLORREF color) {
  PixelTarget t(dc);
  if (!t.Valid()) return;
  r = Normalized(r);
  const POINT a = t.ToSurface(r.left, r.top);
  const POINT b = t.ToSurface(r.right, r.bottom);
  t.FillSurfaceRect({a.x, a.y, b.x, b.y}, color);
}

// The region in surface coordinates for a logical-coordinate region handle.
bool SurfaceRegion(HDC dc, HRGN region, PixelTarget& t, Region& out) {
  auto* r = ObjectAs<RegionObject>(region, ObjectKind::Region);
  if (r == nullptr || !t.Valid()) return false;
  out = r->region;
  const POINT zero = t.ToSurface(0, 0);
  out.Offset(zero.x, zero.y);
  (void)dc;
  return true;
}

void FillSurfaceRegion(PixelTarget& t, const Region& region, COLORREF color) {
  region.ForEachRect([&](const RECT& r) { t.FillSurfaceRect(r, color); });
}

}  // namespace

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  if (!IsLiveDC(dc)) return FALSE;
  if (previous != nullptr) *previous = dc->state.position;
  dc->state.position = {x, y};
  return TRUE;
}

BOOL GetCurrentPositionEx(HDC dc, POINT* position) {
  if (!IsLiveDC(dc) || position == nullptr) return FALSE;
  *position = dc->state.position;
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  if (!IsLiveDC(dc)) return FALSE;
  const bool ok = PenLine(dc, dc->state.position, {x, y});
  dc->state.position = {x, y};
  return ok ? TRUE : FALSE;
}

BOOL Polyline(HDC dc, const POINT* points, int count) {
  if (!IsLiveDC(dc) || points == nullptr || count < 2) return FALSE;
  for (int i = 1; i < count; ++i) {
    if (!PenLine(dc, points[i - 1], points[i])) return FALSE;
  }
  return TRUE;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  PixelTarget t(dc);
  if (!t.Valid()) return CLR_INVALID;
  const POINT p = t.ToSurface(x, y);
  if (!t.Visible(p.x, p.y)) return CLR_INVALID;
  const COLORREF rgb = ResolveColor(color);
  t.Put(p.x, p.y, rgb);
  return rgb;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  PixelTarget t(dc);
  if (!t.Valid()) return CLR_INVALID;
  const POINT p = t.ToSurface(x, y);
  if (!t.Visible(p.x, p.y)) return CLR_INVALID;
  return t.surface().At(p.x, p.y);
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  if (!IsLiveDC(dc)) return FALSE;
  const RECT r = Normalized({left, top, right, bottom});
  PenObject* pen = CurrentPen(dc);
  const bool outline = pen != nullptr && pen->style != PS_NULL;
  // Without an outline the filled area is one pixel smaller each way, as
  // the outline's right and bottom edges are not part of it.
  const int w = outline ? pen->width : 0;
  COLORREF fill;
  if (BrushColor(dc->state.brush, fill)) {
    const RECT inner = outline ? RECT{r.left + w, r.top + w, r.right - w, r.bottom - w}
                               : RECT{r.left, r.top, r.right - 1, r.bottom - 1};
    if (inner.left < inner.right && inner.top < inner.bottom) FillLogical(dc, inner, fill);
  }
  if (outline) {
    // A wide pen's outline lies inside the rectangle.
    const COLORREF c = ResolveColor(pen->color);
    FillLogical(dc, {r.left, r.top, r.right, std::min(r.top + w, r.bottom)}, c);
    FillLogical(dc, {r.left, std::max(r.bottom - w, r.top), r.right, r.bottom}, c);
    FillLogical(dc, {r.left, r.top, std::min(r.left + w, r.right), r.bottom}, c);
    FillLogical(dc, {std::max(r.right - w, r.left), r.top, r.right, r.bottom}, c);
  }
  return TRUE;
}

int FillRect(HDC dc, const RECT& rect, HBRUSH brush) {
  if (!IsLiveDC(dc)) return 0;
  COLORREF color;
  if (!BrushColor(brush, color)) return 0;
  // An upside-down rectangle fills nothing.
  if (rect.left >= rect.right || rect.top >= rect.bottom) return 1;
  FillLogical(dc, rect, color);
  return 1;
}

int FrameRect(HDC dc, const RECT& rect, HBRUSH brush) {
  if (!IsLiveDC(dc)) return 0;
  COLORREF color;
  if (!BrushColor(brush, color)) return 0;
  const RECT& r = rect;
  if (r.left >= r.right || r.top >= r.bottom) return 1;
  FillLogical(dc, {r.left, r.top, r.right, r.top + 1}, color);
  FillLogical(dc, {r.left, r.bottom - 1, r.right, r.bottom}, color);
  FillLogical(dc, {r.left, r.top, r.left + 1, r.bottom}, color);
  FillLogical(dc, {r.right - 1, r.top, r.right, r.bottom}, color);
  return 1;
}

BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush) {
  PixelTarget t(dc);
  Region r;
  COLORREF color;
  if (!SurfaceRegion(dc, region, t, r) || !BrushColor(brush, color)) return FALSE;
  FillSurfaceRegion(t, r, color);
  return TRUE;
}

BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height) {
  PixelTarget t(dc);
  Region r;
  COLORREF color;
  if (!SurfaceRegion(dc, region, t, r) || !BrushColor(brush, color) || width < 1 || height < 1)
    return FALSE;
  // The inside is what stays in the region when it is moved by 1 .. width
  // columns either way and 1 .. height rows either way; the frame is the rest.
  Region inside = r;
  auto erode = [&](int dx, int dy) {
    Region moved = r;
    moved.Offset(dx, dy);
    inside = Region::Combine(inside, moved, Region::Op::And);
  };
  for (int k = 1; k <= width; ++k) {
    erode(k, 0);
    erode(-k, 0);
  }
  for (int k = 1; k <= height; ++k) {
    erode(0, k);
    erode(0, -k);
  }
  FillSurfaceRegion(t, Region::Combine(r, inside, Region::Op::Diff), color);
  return TRUE;
}

}  // namespace win32
