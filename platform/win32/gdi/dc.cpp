// Device contexts: the registry, surface and memory contexts, saved states,
// the viewport origin, clipping and modes.
#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "gdi_dc.h"
#include "gdi_internal.h"
#include "gdi_regions.h"

namespace win32 {

namespace {

// Returned by the colour getters and setters for a context that is not live. A stored colour comes
// back just as it was set, system colour references included.
constexpr COLORREF kInvalidColor = 0xFFFFFFFF;

// Never destroyed: contexts held in other statics may be freed at exit.
std::mutex& DcLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_set<const DeviceContext*>& DcRegistry() {
  static auto* live = new std::unordered_set<const DeviceContext*>;
  return *live;
}

RECT SurfaceRect(const Surface& s) {
  return {0, 0, s.width, s.height};
}

// The clip in device coordinates; without a clip region, the whole drawable
// part of the surface.
Region DeviceClip(HDC dc) {
  // The stored clip is relative to the context's origin, while bounds are surface coordinates,
  // hence the shift back by the origin. With origin (10, 20) and bounds {10, 20, 110, 70} the
  // result is {0, 0, 100, 50}.
  if (dc->state.clip) return *dc->state.clip;
  Region whole = Region::FromRect(dc->bounds);
  whole.Offset(-dc->origin.x, -dc->origin.y);
  return whole;
}

// Complexity of what can actually be drawn after a clip change.
int EffectiveComplexity(HDC dc) {
  // Builds a full PixelTarget, so the answer reflects bounds and surface size as well as the clip:
  // a clip lying wholly outside the bounds reports as empty.
  return PixelTarget(dc).Area().Complexity();
}

// Starts from DeviceClip, so a context without a clip is treated as clipped to its whole drawable
// part. Excluding a rectangle then leaves the rest of the surface instead of nothing.
int CombineClip(HDC dc, const Region& with, Region::Op op) {
  dc->state.clip = Region::Combine(DeviceClip(dc), with, op);
  return EffectiveComplexity(dc);
}

}  // namespace

// Looks the pointer up by value without dereferencing it, so a handle that was already deleted can
// be passed.
bool IsLiveDC(HDC dc) {
  if (dc == nullptr) return false;
  std::lock_guard lock(DcLock());
  return DcRegistry().count(dc) != 0;
}

void RegisterDC(HDC dc) {
  std::lock_guard lock(DcLock());
  DcRegistry().insert(dc);
}

void UnregisterDC(HDC dc) {
  std::lock_guard lock(DcLock());
  DcRegistry().erase(dc);
}

// Every copy of a state, current or saved, holds one use of its pen, brush and font. Each copy
// made needs this call, and each one dropped needs ReleaseStateUses, or the counts drift.
void AddStateUses(const DcState& state) {
  AddUse(state.pen);
  AddUse(state.brush);
  AddUse(state.font);
}

void ReleaseStateUses(const DcState& state) {
  ReleaseUse(state.pen);
  ReleaseUse(state.brush);
  ReleaseUse(state.font);
}

// Overwrites the state without releasing what it held, so it suits only a freshly made context.
void InitDefaultState(DcState& state) {
  state = DcState{};
  state.pen = GetStockObject(BLACK_PEN);
  state.brush = GetStockObject(WHITE_BRUSH);
  state.font = GetStockObject(SYSTEM_FONT);
  AddStateUses(state);
}

PenObject* CurrentPen(HDC dc) {
  return ObjectAs<PenObject>(dc->state.pen, ObjectKind::Pen);
}
BrushObject* CurrentBrush(HDC dc) {
  return ObjectAs<BrushObject>(dc->state.brush, ObjectKind::Brush);
}
FontObject* CurrentFont(HDC dc) {
  return ObjectAs<FontObject>(dc->state.font, ObjectKind::Font);
}

// Returns early for a dead context or one without a surface, leaving the members at their
// defaults; callers test Valid() before drawing.
PixelTarget::PixelTarget(HDC dc) {
  if (!IsLiveDC(dc) || dc->surface == nullptr) return;
  surface_ = dc->surface;
  // Logical to surface: with origin (10, 10) and viewport origin (5, 0), logical (0, 0) lands on
  // surface pixel (15, 10).
  offset_ = {dc->origin.x + dc->state.viewport_origin.x,
             dc->origin.y + dc->state.viewport_origin.y};
  area_ = Region::FromRect(Intersect(dc->bounds, SurfaceRect(*surface_)));
  if (dc->state.clip) {
    Region clip = *dc->state.clip;
    // Only the origin is added, not the viewport origin: the clip is in device coordinates and
    // must stay put when the viewport moves.
    clip.Offset(dc->origin.x, dc->origin.y);
    area_ = Region::Combine(area_, clip, Region::Op::And);
  }
  box_ = area_.Box();
  simple_ = area_.Complexity() != COMPLEXREGION;  // an empty box holds no pixel
}

POINT PixelTarget::ToSurface(int x, int y) const {
  return {x + offset_.x, y + offset_.y};
}

// Takes surface coordinates and clips to the visible area itself, so callers may pass rectangles
// that reach outside the surface. The mask clears the top byte of each pixel written.
void PixelTarget::FillSurfaceRect(RECT r, COLORREF color) {
  r = Normalized(r);
  auto fill = [&](const RECT& part) {
    const RECT c = Intersect(part, r);
    for (int y = c.top; y < c.bottom; ++y)
      std::fill_n(&surface_->At(c.left, y), c.right - c.left, color & 0x00FFFFFFu);
  };
  if (simple_)
    fill(box_);
  else
    area_.ForEachRect(fill);
}

// The context keeps a pointer to the surface and does not own it, so the surface must outlive the
// context. The clip is in surface coordinates and is cut to the surface: {-5, 0, 50, 50} on a 40 x
// 40 surface gives {0, 0, 40, 40}.
HDC CreateSurfaceDC(Surface& surface, POINT origin, const RECT& clip) {
  auto* dc = new DeviceContext;
  dc->surface = &surface;
  dc->origin = origin;
  dc->bounds = Intersect(Normalized(clip), SurfaceRect(surface));
  InitDefaultState(dc->state);
  RegisterDC(dc);
  return dc;
}

void ReleaseSurfaceDC(HDC dc) {
  if (!IsLiveDC(dc) || dc->memory) return;
  // Unregistered before anything is released, so IsLiveDC no longer accepts the handle while the
  // context is taken apart.
  UnregisterDC(dc);
  for (const DcState& s : dc->saved) ReleaseStateUses(s);
  ReleaseStateUses(dc->state);
  delete dc;
}

HDC CreateCompatibleDC(HDC /*dc*/) {
  auto* dc = new DeviceContext;
  dc->memory = true;
  InitDefaultState(dc->state);
  RegisterDC(dc);
  // The context is registered first so that it already counts as live during this selection.
  SelectObject(dc, DefaultBitmap());
  return dc;
}

BOOL DeleteDC(HDC dc) {
  if (!IsLiveDC(dc)) return FALSE;
  if (!dc->memory) {
    ReleaseSurfaceDC(dc);
    return TRUE;
  }
  // The bitmap outlives the context, so its back pointer is cleared before the context is freed.
  // Stock bitmaps are left alone.
  if (dc->bitmap != nullptr && !dc->bitmap->stock) dc->bitmap->selected_in = nullptr;
  UnregisterDC(dc);
  for (const DcState& s : dc->saved) ReleaseStateUses(s);
  ReleaseStateUses(dc->state);
  delete dc;
  return TRUE;
}

// Returns the new depth, which is also the level RestoreDC takes: the first save gives 1, and 0
// means failure.
int SaveDC(HDC dc) {
  if (!IsLiveDC(dc)) return 0;
  dc->saved.push_back(dc->state);
  AddStateUses(dc->state);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
  if (!IsLiveDC(dc)) return FALSE;
  const int depth = static_cast<int>(dc->saved.size());
  // A negative value counts back from the newest save. At depth 3, -1 gives level 3 and -3 gives
  // level 1, while -4 gives 0 and is refused.
  const int level = saved < 0 ? depth + 1 + saved : saved;
  if (saved == 0 || level < 1 || level > depth) return FALSE;
  ReleaseStateUses(dc->state);
  // At depth 3, level 2 makes saved[1] current, releases saved[2] and keeps only saved[0]. The
  // selected bitmap, surface and bounds are not part of the state and stay as they are.
  dc->state = dc->saved[static_cast<std::size_t>(level - 1)];
  // The restored state takes over the uses its saved copy held; every later
  // saved state is dropped.
  for (int i = level; i < depth; ++i) ReleaseStateUses(dc->saved[static_cast<std::size_t>(i)]);
  dc->saved.resize(static_cast<std::size_t>(level - 1));
  return TRUE;
}

BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous) {
  if (!IsLiveDC(dc)) return FALSE;
  if (previous != nullptr) *previous = dc->state.viewport_origin;
  dc->state.viewport_origin = {x, y};
  return TRUE;
}

BOOL GetViewportOrgEx(HDC dc, POINT* origin) {
  if (!IsLiveDC(dc) || origin == nullptr) return FALSE;
  *origin = dc->state.viewport_origin;
  return TRUE;
}

BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* previous) {
  if (!IsLiveDC(dc)) return FALSE;
  if (previous != nullptr) *previous = dc->state.viewport_origin;
  dc->state.viewport_origin.x += dx;
  dc->state.viewport_origin.y += dy;
  return TRUE;
}

int SelectClipRgn(HDC dc, HRGN region) {
  return ExtSelectClipRgn(dc, region, RGN_COPY);
}

// The region is taken in device coordinates, with no viewport offset. A null region is accepted
// only with RGN_COPY and removes the clip. The result describes what remains drawable, not the
// region passed in.
int ExtSelectClipRgn(HDC dc, HRGN region, int mode) {
  if (!IsLiveDC(dc)) return ERROR;
  if (region == nullptr) {
    if (mode != RGN_COPY) return ERROR;
    dc->state.clip.reset();
    return EffectiveComplexity(dc);
  }
  auto* r = ObjectAs<RegionObject>(region, ObjectKind::Region);
  if (r == nullptr) return ERROR;
  switch (mode) {
    case RGN_COPY:
      dc->state.clip = r->region;
      return EffectiveComplexity(dc);
    case RGN_AND:
      return CombineClip(dc, r->region, Region::Op::And);
    case RGN_OR:
      return CombineClip(dc, r->region, Region::Op::Or);
    case RGN_XOR:
      return CombineClip(dc, r->region, Region::Op::Xor);
    case RGN_DIFF:
      return CombineClip(dc, r->region, Region::Op::Diff);
    default:
      return ERROR;
  }
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  if (!IsLiveDC(dc)) return ERROR;
  // The corners are logical, so the viewport origin is added to reach the clip's device
  // coordinates: with viewport (5, 5), the rectangle 0, 0, 10, 10 clips to 5, 5, 15, 15.
  const POINT v = dc->state.viewport_origin;
  return CombineClip(
      dc, Region::FromRect(Normalized({left + v.x, top + v.y, right + v.x, bottom + v.y})),
      Region::Op::And);
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
  if (!IsLiveDC(dc)) return ERROR;
  const POINT v = dc->state.viewport_origin;
  return CombineClip(
      dc, Region::FromRect(Normalized({left + v.x, top + v.y, right + v.x, bottom + v.y})),
      Region::Op::Diff);
}

int GetClipBox(HDC dc, RECT* box) {
  if (!IsLiveDC(dc) || box == nullptr) return ERROR;
  PixelTarget target(dc);
  const Region& area = target.Area();
  if (area.Empty()) {
    *box = {};
    return NULLREGION;
  }
  // Subtracting the surface position of logical (0, 0) undoes the mapping. If that is (15, 10), a
  // surface box {10, 10, 60, 60} is reported as {-5, 0, 45, 50}.
  const POINT zero = target.ToSurface(0, 0);
  RECT b = area.Box();
  *box = {b.left - zero.x, b.top - zero.y, b.right - zero.x, b.bottom - zero.y};
  return area.Complexity();
}

// Returns -1 on error, 0 when no clip is set, leaving the caller's region untouched, and 1 after
// copying the clip out in device coordinates.
int GetClipRgn(HDC dc, HRGN region) {
  if (!IsLiveDC(dc)) return -1;
  auto* r = ObjectAs<RegionObject>(region, ObjectKind::Region);
  if (r == nullptr) return -1;
  if (!dc->state.clip) return 0;
  r->region = *dc->state.clip;
  return 1;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  if (!IsLiveDC(dc)) return kInvalidColor;
  return std::exchange(dc->state.text_color, color);
}
COLORREF GetTextColor(HDC dc) {
  return IsLiveDC(dc) ? dc->state.text_color : kInvalidColor;
}
COLORREF SetBkColor(HDC dc, COLORREF color) {
  if (!IsLiveDC(dc)) return kInvalidColor;
  return std::exchange(dc->state.bk_color, color);
}
COLORREF GetBkColor(HDC dc) {
  return IsLiveDC(dc) ? dc->state.bk_color : kInvalidColor;
}

int SetBkMode(HDC dc, int mode) {
  // Zero can signal failure because neither accepted mode is zero.
  if (!IsLiveDC(dc) || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->state.bk_mode, mode);
}
int GetBkMode(HDC dc) {
  return IsLiveDC(dc) ? dc->state.bk_mode : 0;
}

int SetStretchBltMode(HDC dc, int mode) {
  if (!IsLiveDC(dc) || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return std::exchange(dc->state.stretch_mode, mode);
}
int GetStretchBltMode(HDC dc) {
  return IsLiveDC(dc) ? dc->state.stretch_mode : 0;
}

BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous) {
  if (!IsLiveDC(dc)) return FALSE;
  if (previous != nullptr) *previous = dc->state.brush_origin;
  dc->state.brush_origin = {x, y};
  return TRUE;
}

// Resolution and colour depth are answered without looking at the context. The sizes are those of
// the whole surface, not of the context's bounds, and are 0 without a live context and surface.
int GetDeviceCaps(HDC dc, int index) {
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return kScreenDpi;
    case BITSPIXEL:
      return 32;
    case HORZRES:
      return IsLiveDC(dc) && dc->surface ? dc->surface->width : 0;
    case VERTRES:
      return IsLiveDC(dc) && dc->surface ? dc->surface->height : 0;
    default:
      return 0;
  }
}

}  // namespace win32
