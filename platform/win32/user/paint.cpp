// Invalidation, WM_PAINT / WM_ERASEBKGND, device contexts of windows and the
// composition of a window with its children.
#include <algorithm>
#include <cstring>

#include "window_internal.h"

namespace win32 {
namespace user_internal {
namespace {
// The part of `from` left after taking away `cut`, when that is a rectangle;
// otherwise `from` unchanged (the update stays a bounding rectangle).
RECT Subtract(const RECT& from, const RECT& cut) {
  RECT i = Intersect(from, cut);
  if (IsEmpty(i)) return from;
  // The cut spans the full width, so a strip can come off the top or bottom: taking 0,0,100,40
  // from 0,0,100,100 leaves 0,40,100,100.
  if (i.left == from.left && i.right == from.right) {
    if (i.top == from.top && i.bottom == from.bottom) return RECT{};
    if (i.top == from.top) return RECT{from.left, i.bottom, from.right, from.bottom};
    if (i.bottom == from.bottom) return RECT{from.left, from.top, from.right, i.top};
  }
  if (i.top == from.top && i.bottom == from.bottom) {
    if (i.left == from.left) return RECT{i.right, from.top, from.right, from.bottom};
    if (i.right == from.right) return RECT{from.left, from.top, i.left, from.bottom};
  }
  // Cutting a corner or the middle would not leave a rectangle. Keeping the whole may repaint too
  // much but never too little.
  return from;
}

// A single pixel that stands in for the screen when GetDC is called without a window. It is made
// on first use and never freed.
Surface& ScreenSurface() {
  static Surface* s = [] {
    auto* n = new Surface;
    n->Resize(1, 1);
    return n;
  }();
  return *s;
}

// Clips to the client area and grows the update to a bounding rectangle: 0,0,10,10 and
// 90,90,100,100 together give 0,0,100,100. A request to erase stays set even if later calls do not
// ask for it.
void InvalidateOne(Window& w, const RECT* rect, bool erase) {
  RECT all{0, 0, Width(w.client), Height(w.client)};
  RECT r = rect ? Intersect(*rect, all) : all;
  if (IsEmpty(r)) return;
  w.update = Union(w.update, r);
  if (erase) w.erase_pending = true;
  ScheduleDrain();
}

// Paints by sending directly, without waiting for the queue. A window that is hidden, itself or
// through an ancestor, keeps its update for later.
void PaintNow(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w || !IsWindowVisible(hwnd)) return;
  if (w->frame_pending) {
    w->frame_pending = false;
    SendMessage(hwnd, WM_NCPAINT, 1, 0);
    MarkPresent(hwnd);
    w = Find(hwnd);
    if (!w) return;
  }
  if (!IsEmpty(w->update)) {
    SendMessage(hwnd, WM_PAINT, 0, 0);
    if ((w = Find(hwnd))) {
      // As in DispatchMessage, a handler that did not validate its window is not asked again for
      // the same area.
      w->update = RECT{};
      w->erase_pending = false;
    }
  }
}

// The rectangle applies to the first window only; children reached through RDW_ALLCHILDREN are
// taken whole, as it is in the first window's coordinates.
void RedrawTree(HWND hwnd, const RECT* rect, UINT flags, bool top) {
  Window* w = Find(hwnd);
  if (!w) return;
  if (flags & RDW_INVALIDATE) InvalidateOne(*w, top ? rect : nullptr, (flags & RDW_ERASE) != 0);
  if (flags & RDW_FRAME) {
    w->frame_pending = true;
    ScheduleDrain();
  }
  if (flags & RDW_VALIDATE) ValidateRect(hwnd, top ? rect : nullptr);
  // A copy, since painting inside the recursion may change the list of children.
  if (flags & RDW_ALLCHILDREN)
    for (HWND c : std::vector<HWND>(w->children)) RedrawTree(c, nullptr, flags, false);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) PaintNow(hwnd);
}
}  // namespace
}  // namespace user_internal

using namespace user_internal;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  CheckThread("InvalidateRect");
  if (!hwnd) {
    for (HWND top : TopLevels())
      RedrawTree(top, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME, true);
    return TRUE;
  }
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  InvalidateOne(*w, rect, erase != 0);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  CheckThread("ValidateRect");
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  w->update = rect ? Subtract(w->update, *rect) : RECT{};
  // With nothing left to paint, there is no background left to erase.
  if (IsEmpty(w->update)) w->erase_pending = false;
  return TRUE;
}

// The return value says whether anything needs painting; the rectangle is filled in even when it
// is empty.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase) {
  CheckThread("GetUpdateRect");
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  if (rect) *rect = w->update;
  if (IsEmpty(w->update)) return FALSE;
  if (erase && w->erase_pending) {
    HDC dc = GetDC(hwnd);
    w->erase_pending = SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
    ReleaseDC(hwnd, dc);
  }
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  CheckThread("UpdateWindow");
  if (!Find(hwnd)) return FALSE;
  PaintNow(hwnd);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN, UINT flags) {
  CheckThread("RedrawWindow");
  if (!hwnd) {
    for (HWND top : TopLevels()) RedrawTree(top, nullptr, flags, true);
    return TRUE;
  }
  if (!Find(hwnd)) return FALSE;
  RedrawTree(hwnd, rect, flags, true);
  return TRUE;
}

// Takes over the pending update, which validates the window, and returns a device context limited
// to that area. A due frame is painted first. EndPaint must release the context.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  CheckThread("BeginPaint");
  Window* w = Find(hwnd);
  if (!w || !ps) return nullptr;
  if (w->frame_pending) {
    w->frame_pending = false;
    SendMessage(hwnd, WM_NCPAINT, 1, 0);
    w = Find(hwnd);
    if (!w) return nullptr;
  }
  RECT paint = w->update;
  bool erase = w->erase_pending;
  w->update = RECT{};
  w->erase_pending = false;
  // The update is in client coordinates and the surface in window coordinates. With the client
  // area at 4,23, an update of 0,0,50,20 clips to 4,23,54,43.
  RECT clip = Offset(paint, w->client.left, w->client.top);
  HDC dc =
      CreateSurfaceDC(w->surface, POINT{w->client.left, w->client.top}, Intersect(clip, w->client));
  ps->hdc = dc;
  ps->rcPaint = paint;
  ps->fErase = FALSE;
  // A handler that returns 0 has not erased the background, and fErase passes that job on to the
  // caller.
  if (erase)
    ps->fErase = SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  MarkPresent(hwnd);
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  CheckThread("EndPaint");
  if (!ps || !ps->hdc) return FALSE;
  // Released even if the window was destroyed while painting.
  ReleaseSurfaceDC(ps->hdc);
  if (Find(hwnd)) MarkPresent(hwnd);
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  CheckThread("GetDC");
  if (!hwnd) return CreateSurfaceDC(ScreenSurface(), POINT{0, 0}, RECT{0, 0, 1, 1});
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  // The origin is the client corner and the clip is the client area, so drawing cannot reach the
  // frame.
  return CreateSurfaceDC(w->surface, POINT{w->client.left, w->client.top}, w->client);
}

HDC GetWindowDC(HWND hwnd) {
  CheckThread("GetWindowDC");
  if (!hwnd) return GetDC(nullptr);
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  // Covers the whole surface, frame included, with its origin at the window's corner.
  return CreateSurfaceDC(w->surface, POINT{0, 0}, RECT{0, 0, w->surface.width, w->surface.height});
}

int ReleaseDC(HWND hwnd, HDC dc) {
  CheckThread("ReleaseDC");
  if (!dc) return 0;
  ReleaseSurfaceDC(dc);
  // Drawing through the context marks nothing by itself, so its release is what gets the new
  // pixels presented.
  if (hwnd && Find(hwnd)) MarkPresent(hwnd);
  return 1;
}

// The surface still belongs to the window and holds only its own pixels; RenderWindow adds the
// children.
const Surface* GetWindowSurface(HWND hwnd) {
  CheckThread("GetWindowSurface");
  Window* w = Find(hwnd);
  return w ? &w->surface : nullptr;
}

// Copies the window's own pixels, then lays each visible child, rendered the same way, over them.
// An unknown window gives an empty surface.
void RenderWindow(HWND hwnd, Surface& out) {
  CheckThread("RenderWindow");
  Window* w = Find(hwnd);
  if (!w) {
    out.Resize(0, 0);
    return;
  }
  out = w->surface;
  const RECT client = w->client;
  // Bottom of the z-order first, so the topmost child ends up in front.
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
    Window& c = Get(*it);
    if (!(c.style & WS_VISIBLE)) continue;
    Surface child;
    RenderWindow(*it, child);
    // A child's rectangle is relative to the parent's client area, so the client offset is added
    // to get a place on the parent's surface.
    LONG ox = client.left + c.rect.left, oy = client.top + c.rect.top;
    // Only the part inside the client area is copied. With a client area of 4,23,104,123, a 30 by
    // 20 child at 90,0 starts at 94,23 and shows just 10 pixels of each row.
    RECT dest = Intersect(RECT{ox, oy, ox + child.width, oy + child.height}, client);
    dest = Intersect(dest, RECT{0, 0, out.width, out.height});
    for (LONG y = dest.top; y < dest.bottom; ++y)
      std::memcpy(&out.At(dest.left, y), &child.At(dest.left - ox, y - oy),
                  static_cast<std::size_t>(Width(dest)) * sizeof(std::uint32_t));
  }
}

}  // namespace win32
