// Lines, pixels, rectangles and region fills.
//
// Pixel rules:
// - A line covers the pixels Bresenham's algorithm picks from its start to
//   its end, without the end pixel; at an exact tie it stays on the
//   current row (or column). A pen of width w > 1 paints a w x w square
//   centred (rounding up-left) on each of those pixels.
// - Rectangles and fills cover left .. right - 1 and top .. bottom - 1.
// - Colours naming a system colour are resolved when they are used.
#include <algorithm>
#include <atomic>
#include <cstdint>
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

std::atomic<std::uint64_t> g_line_steps{0};

// Products of coordinates and deltas need more than 64 bits at the extremes.
using Wide = __int128;
Wide FloorDiv(Wide a, Wide b) {  // b > 0
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}
Wide CeilDiv(Wide a, Wide b) {  // b > 0
  return -FloorDiv(-a, b);
}

// Surface-coordinate line from (x0, y0) towards (x1, y1), end excluded.
//
// Along the major axis u (x when the line is at least as wide as it is
// tall), step j draws at u0 + su * j and v0 + sv * k(j) on the minor axis,
// where Bresenham's error term gives k(j) = ceil((2 dv j - du) / (2 du)).
// So only the steps whose pen square can reach the visible area are taken,
// starting with the error term that step has in the full walk: the pixels
// are those of the whole line, at the cost of the visible part.
void DrawLine(PixelTarget& t, int x0, int y0, int x1, int y1, int width, COLORREF color) {
  const RECT& box = t.Box();
  if (IsEmpty(box)) return;
  const bool x_major = std::llabs(std::int64_t{x1} - x0) >= std::llabs(std::int64_t{y1} - y0);
  const std::int64_t u0 = x_major ? x0 : y0, v0 = x_major ? y0 : x0;
  const std::int64_t u1 = x_major ? x1 : y1, v1 = x_major ? y1 : x1;
  const std::int64_t du = std::llabs(u1 - u0), dv = std::llabs(v1 - v0);
  if (du == 0) return;
  const int su = u0 < u1 ? 1 : -1, sv = v0 < v1 ? 1 : -1;

  // A pen square on p covers p - before .. p + after.
  const int w = std::max(width, 1);
  const int before = (w - 1) / 2, after = w - 1 - before;
  const std::int64_t u_lo = (x_major ? box.left : box.top) - after;
  const std::int64_t u_hi = (x_major ? box.right : box.bottom) - 1 + before;
  const std::int64_t v_lo = (x_major ? box.top : box.left) - after;
  const std::int64_t v_hi = (x_major ? box.bottom : box.right) - 1 + before;

  // Steps whose u lies in u_lo .. u_hi.
  Wide first = su > 0 ? u_lo - u0 : u0 - u_hi;
  Wide last = su > 0 ? u_hi - u0 : u0 - u_lo;
  // Steps whose k lies in k_lo .. k_hi (v in v_lo .. v_hi).
  const Wide k_lo = sv > 0 ? v_lo - v0 : v0 - v_hi;
  const Wide k_hi = sv > 0 ? v_hi - v0 : v0 - v_lo;
  if (dv == 0) {
    if (k_lo > 0 || k_hi < 0) return;
  } else {
    // k(j) >= k_lo  <=>  2 dv j > 2 du (k_lo - 1) + du
    first = std::max(first, FloorDiv(Wide{2} * du * (k_lo - 1) + du, Wide{2} * dv) + 1);
    // k(j) <= k_hi  <=>  2 dv j <= 2 du k_hi + du
    last = std::min(last, FloorDiv(Wide{2} * du * k_hi + du, Wide{2} * dv));
  }
  first = std::max<Wide>(first, 0);
  last = std::min<Wide>(last, du - 1);
  if (first > last) return;

  const std::int64_t steps = static_cast<std::int64_t>(last - first) + 1;
  if (dv == 0) {
    // Straight along an axis: the pen squares make one rectangle.
    const std::int64_t a = u0 + su * static_cast<std::int64_t>(first);
    const std::int64_t b = u0 + su * static_cast<std::int64_t>(last);
    const std::int64_t u_min = std::min(a, b) - before, u_end = std::max(a, b) + after + 1;
    const std::int64_t v_min = v0 - before, v_end = v0 + after + 1;
    // Both ranges lie within the visible box widened by the pen.
    const RECT run = x_major ? RECT{static_cast<LONG>(u_min), static_cast<LONG>(v_min),
                                    static_cast<LONG>(u_end), static_cast<LONG>(v_end)}
                             : RECT{static_cast<LONG>(v_min), static_cast<LONG>(u_min),
                                    static_cast<LONG>(v_end), static_cast<LONG>(u_end)};
    t.FillSurfaceRect(run, color);
    g_line_steps.fetch_add(static_cast<std::uint64_t>(steps), std::memory_order_relaxed);
    return;
  }
  const Wide k = CeilDiv(Wide{2} * dv * first - du, Wide{2} * du);
  std::int64_t err =
      static_cast<std::int64_t>(Wide{2} * dv - du + Wide{2} * dv * first - Wide{2} * du * k);
  std::int64_t u = u0 + su * static_cast<std::int64_t>(first);
  std::int64_t v = v0 + sv * static_cast<std::int64_t>(k);
  for (std::int64_t i = 0; i < steps; ++i) {
    if (x_major)
      PenPixel(t, static_cast<int>(u), static_cast<int>(v), width, color);
    else
      PenPixel(t, static_cast<int>(v), static_cast<int>(u), width, color);
    if (err > 0) {
      v += sv;
      err -= 2 * du;
    }
    err += 2 * dv;
    u += su;
  }
  g_line_steps.fetch_add(static_cast<std::uint64_t>(steps), std::memory_order_relaxed);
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
bool SurfaceRegion(HRGN region, PixelTarget& t, Region& out) {
  auto* r = ObjectAs<RegionObject>(region, ObjectKind::Region);
  if (r == nullptr || !t.Valid()) return false;
  out = r->region;
  const POINT zero = t.ToSurface(0, 0);
  out.Offset(zero.x, zero.y);
  return true;
}

void FillSurfaceRegion(PixelTarget& t, const Region& region, COLORREF color) {
  region.ForEachRect([&](const RECT& r) { t.FillSurfaceRect(r, color); });
}

}  // namespace

std::uint64_t LineStepsTaken() {
  return g_line_steps.load(std::memory_order_relaxed);
}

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
  if (!SurfaceRegion(region, t, r) || !BrushColor(brush, color)) return FALSE;
  FillSurfaceRegion(t, r, color);
  return TRUE;
}

BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height) {
  PixelTarget t(dc);
  Region r;
  COLORREF color;
  if (!SurfaceRegion(region, t, r) || !BrushColor(brush, color) || width < 1 || height < 1)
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
