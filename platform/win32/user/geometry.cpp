// Window geometry: rectangles, the non-client size calculation, SetWindowPos
// and its messages, visibility, enabling and z-order.
#include <algorithm>

#include "window_internal.h"

namespace win32 {
namespace user_internal {

// Moves, sizes, shows, hides, enables and stacks windows, and converts between client and screen
// coordinates. MoveWindow, ShowWindow and BringWindowToTop end in SetWindowPos, which settles the
// new rectangle, hands size and frame changes to RecalcFrame, reorders the siblings, switches
// visibility and then reports the result. The client rectangle is stored relative to the window's
// own top-left corner, so a plain move leaves it alone. The messages sent on the way may destroy
// the window, so Window pointers are looked up again after them.
void RecalcFrame(HWND hwnd, const RECT& new_rect, WINDOWPOS* pos) {
  Window& w = Get(hwnd);
  NCCALCSIZE_PARAMS p;
  // The handler gets the new window rectangle, the old one and the old client area, all in the
  // coordinates of the window rectangle. It replaces the first with the new client area.
  p.rgrc[0] = new_rect;
  p.rgrc[1] = w.rect;
  p.rgrc[2] = Offset(w.client, w.rect.left, w.rect.top);
  p.lppos = pos;
  SendMessage(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p));
  Window* again = Find(hwnd);
  if (!again) return;
  RECT c = p.rgrc[0];
  // The client area stays inside the window.
  c.left = std::clamp(c.left, new_rect.left, new_rect.right);
  // Clamping against the already clamped left keeps the width from going negative: in a window
  // from 10 to 110, an answer of left 120 and right 90 becomes 110 and 110, an empty client area.
  c.right = std::clamp(c.right, c.left, new_rect.right);
  c.top = std::clamp(c.top, new_rect.top, new_rect.bottom);
  c.bottom = std::clamp(c.bottom, c.top, new_rect.bottom);
  RECT old_client = again->client;
  again->rect = new_rect;
  // Back to window-relative form: a client corner at 104,73 in a window at 100,50 is stored as
  // 4,23.
  again->client = Offset(c, -new_rect.left, -new_rect.top);
  if (again->surface.width != Width(new_rect) || again->surface.height != Height(new_rect))
    again->surface.Resize(Width(new_rect), Height(new_rect));
  if (Width(old_client) != Width(again->client) || Height(old_client) != Height(again->client) ||
      old_client.left != again->client.left || old_client.top != again->client.top) {
    // The update rectangle is in client coordinates, so the whole client area starts at 0,0.
    again->update = RECT{0, 0, Width(again->client), Height(again->client)};
    again->erase_pending = true;
  }
  again->frame_pending = true;
  MarkPresent(hwnd);
  ScheduleDrain();
}

}  // namespace user_internal

using namespace user_internal;

// The position comes from WindowOrigin, because the stored rectangle of a child is relative to its
// parent's client area, not to the screen.
BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  CheckThread("GetWindowRect");
  Window* w = Find(hwnd);
  if (!w || !rect) return FALSE;
  POINT o = WindowOrigin(*w);
  *rect = RECT{o.x, o.y, o.x + Width(w->rect), o.y + Height(w->rect)};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  CheckThread("GetClientRect");
  Window* w = Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = RECT{0, 0, Width(w->client), Height(w->client)};
  return TRUE;
}

// Adds the window's screen origin and the client offset inside it. With the window at 100,50 and
// the client area at 4,23, client point 10,10 becomes 114,83.
BOOL ClientToScreen(HWND hwnd, POINT* point) {
  CheckThread("ClientToScreen");
  Window* w = Find(hwnd);
  if (!w || !point) return FALSE;
  POINT o = WindowOrigin(*w);
  point->x += o.x + w->client.left;
  point->y += o.y + w->client.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  CheckThread("ScreenToClient");
  Window* w = Find(hwnd);
  if (!w || !point) return FALSE;
  POINT o = WindowOrigin(*w);
  point->x -= o.x + w->client.left;
  point->y -= o.y + w->client.top;
  return TRUE;
}

// A null window stands for the screen and adds no offset. The result packs the shift as two 16-bit
// halves, dx low and dy high.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  CheckThread("MapWindowPoints");
  POINT a{0, 0}, b{0, 0};
  // Both windows are resolved before a point is touched, so a failure leaves the array as it was.
  if (from && !ClientToScreen(from, &a)) return 0;
  if (to && !ClientToScreen(to, &b)) return 0;
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return static_cast<int>(static_cast<std::uint16_t>(dx)) |
         (static_cast<int>(static_cast<std::uint16_t>(dy)) << 16);
}

namespace {
// Descends through the children, front to back, to the innermost window under the point. A point
// on the window's own frame stops the search there, and hidden or disabled children let it fall
// through to what lies behind them.
HWND DeepestAt(HWND hwnd, POINT screen) {
  Window& w = Get(hwnd);
  POINT o = WindowOrigin(w);
  RECT client_screen = Offset(w.client, o.x, o.y);
  if (!Contains(client_screen, screen)) return hwnd;
  for (HWND c : w.children) {
    Window& cw = Get(c);
    if (!(cw.style & WS_VISIBLE) || (cw.style & WS_DISABLED)) continue;
    RECT r;
    GetWindowRect(c, &r);
    if (Contains(r, screen)) return DeepestAt(c, screen);
  }
  return hwnd;
}
}  // namespace

HWND WindowFromPoint(POINT point) {
  CheckThread("WindowFromPoint");
  for (HWND top : TopLevels()) {
    Window& w = Get(top);
    if (!(w.style & WS_VISIBLE) || (w.style & WS_DISABLED)) continue;
    // A top-level rectangle is already in screen coordinates, so it can be compared with the point
    // directly.
    if (Contains(w.rect, point)) return DeepestAt(top, point);
  }
  return nullptr;
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  CheckThread("SetWindowPos");
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  WINDOWPOS pos;
  pos.hwnd = hwnd;
  pos.hwndInsertAfter = insert_after;
  // The record always carries a full rectangle, with the current values filled in for whatever the
  // flags leave alone, so the WM_WINDOWPOSCHANGING handler can read and edit it.
  pos.x = (flags & SWP_NOMOVE) ? w->rect.left : x;
  pos.y = (flags & SWP_NOMOVE) ? w->rect.top : y;
  pos.cx = (flags & SWP_NOSIZE) ? Width(w->rect) : std::max(cx, 0);
  pos.cy = (flags & SWP_NOSIZE) ? Height(w->rect) : std::max(cy, 0);
  pos.flags = flags;
  if (!(flags & SWP_NOSENDCHANGING)) {
    SendMessage(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    w = Find(hwnd);
    if (!w) return FALSE;
  }
  flags = pos.flags;
  RECT old = w->rect;
  // The sizes are limited again because the handler may have written negative ones.
  RECT now{pos.x, pos.y, pos.x + std::max(pos.cx, 0), pos.y + std::max(pos.cy, 0)};
  bool sized = Width(now) != Width(old) || Height(now) != Height(old);
  bool moved = now.left != old.left || now.top != old.top;
  // As on Windows, the record that goes out says what really changed, so
  // WM_SIZE and WM_MOVE follow only real changes.
  if (!sized) flags |= SWP_NOSIZE;
  if (!moved) flags |= SWP_NOMOVE;
  pos.flags = flags;
  // Only a new size or an explicit SWP_FRAMECHANGED calls for a new client area; otherwise storing
  // the rectangle is enough.
  if (sized || (flags & SWP_FRAMECHANGED)) {
    RecalcFrame(hwnd, now, &pos);
  } else {
    w->rect = now;
  }
  w = Find(hwnd);
  if (!w) return FALSE;
  if (moved || sized) {
    if (w->parent) MarkPresent(w->parent);
    MarkPresent(hwnd);
  }
  if (!(flags & SWP_NOZORDER)) {
    std::vector<HWND>& sib = w->parent ? Get(w->parent).children : TopLevels();
    if (insert_after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
    if (insert_after == HWND_NOTOPMOST) w->ex_style &= ~WS_EX_TOPMOST;
    // The window leaves the list first, so that the places below are counted without it. The front
    // of the list is the top of the z-order.
    sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
    auto at = sib.begin();
    if (insert_after == HWND_BOTTOM) {
      at = sib.end();
    } else if (insert_after != HWND_TOP && insert_after != HWND_TOPMOST &&
               insert_after != HWND_NOTOPMOST) {
      auto f = std::find(sib.begin(), sib.end(), insert_after);
      // Directly behind the given sibling, or at the front when that sibling is not in the list.
      at = f == sib.end() ? sib.begin() : f + 1;
    }
    if (!w->parent) {
      // Topmost windows stay above the others whatever was asked.
      auto first_plain = std::find_if(sib.begin(), sib.end(),
                                      [](HWND h) { return !(Get(h).ex_style & WS_EX_TOPMOST); });
      // The number of topmost windows at the front. With two topmost windows before two plain
      // ones, a plain window asking for place 0 gets max(0, 2) = 2, and a topmost one asking for
      // place 4 gets min(4, 2) = 2.
      auto limit = first_plain - sib.begin();
      auto idx = at - sib.begin();
      if (w->ex_style & WS_EX_TOPMOST)
        idx = std::min<long>(idx, limit);
      else
        idx = std::max<long>(idx, limit);
      at = sib.begin() + idx;
    }
    sib.insert(at, hwnd);
    if (w->parent) MarkPresent(w->parent);
  }
  // These hold only for a real change of visibility, so showing a visible window neither repaints
  // nor activates it.
  bool show = (flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE);
  bool hide = (flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE);
  if (show) {
    w->style |= WS_VISIBLE;
    w->frame_pending = true;
    w->update = RECT{0, 0, Width(w->client), Height(w->client)};
    w->erase_pending = true;
  }
  if (hide) w->style &= ~WS_VISIBLE;
  if (show || hide) {
    if (w->parent) MarkPresent(w->parent);
    MarkPresent(hwnd);
  }
  if (!(flags & SWP_NOREDRAW) && (sized || (flags & SWP_FRAMECHANGED))) w->frame_pending = true;
  SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (!Find(hwnd)) return TRUE;
  if (!Get(hwnd).parent) DisplayWindowChanged(hwnd);
  if (show && !Get(hwnd).parent && !(flags & SWP_NOACTIVATE)) SetActiveWindow(hwnd);
  if (hide) {
    // A hidden window must not keep the keyboard, whether it has the focus itself or one of its
    // descendants does.
    HWND focus = GetFocus();
    if (focus && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(nullptr);
    if (GetActiveWindow() == hwnd) SetActiveWindow(nullptr);
  }
  ScheduleDrain();
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Returns whether the window was visible before, not whether the call worked. Every command but
// SW_HIDE counts as showing, and a call that changes nothing sends no message.
BOOL ShowWindow(HWND hwnd, int command) {
  CheckThread("ShowWindow");
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  BOOL was = (w->style & WS_VISIBLE) ? TRUE : FALSE;
  bool show = command != SW_HIDE;
  if (show == (was != 0)) return was;
  SendMessage(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  if (!Find(hwnd)) return was;
  UINT flags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  if (command == SW_SHOWNOACTIVATE || command == SW_SHOWNA || Get(hwnd).parent)
    flags |= SWP_NOACTIVATE;
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags);
  return was;
}

// A window counts as visible only if all its ancestors are too. The last lookup tells an unknown
// handle, for which the loop never runs, from a fully visible chain.
BOOL IsWindowVisible(HWND hwnd) {
  CheckThread("IsWindowVisible");
  for (Window* w = Find(hwnd); w; w = Find(w->parent))
    if (!(w->style & WS_VISIBLE)) return FALSE;
  return Find(hwnd) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  CheckThread("EnableWindow");
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  BOOL was_disabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
  // Already in the wanted state: no message goes out.
  if ((enable != 0) == !was_disabled) return was_disabled;
  if (!enable) {
    // A disabled window keeps neither focus nor capture.
    if (GetCapture() == hwnd) ReleaseCapture();
    HWND focus = GetFocus();
    if (focus && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(nullptr);
  }
  // The capture and focus messages may have destroyed the window.
  w = Find(hwnd);
  if (!w) return was_disabled;
  if (enable)
    w->style &= ~WS_DISABLED;
  else
    w->style |= WS_DISABLED;
  SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  CheckThread("IsWindowEnabled");
  Window* w = Find(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// Changes the z-order only: without SWP_SHOWWINDOW nothing is shown or activated, and a plain
// window still stays below the topmost ones.
BOOL BringWindowToTop(HWND hwnd) {
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

}  // namespace win32
