// The standard handling of messages: the frame (borders, caption and the
// standard scroll bars) for the non-client size calculation, hit-testing and
// painting; background erasing; text; close; and the forwarding of mouse
// wheel, cursor and context-menu messages to the parent.
#include <algorithm>
#include <cstring>

#include "gdi.h"
#include "window_internal.h"

namespace win32 {
namespace user_internal {
namespace {

// Widths of the frame parts of a window with the given styles.
struct Frame {
  int border = 0;   // outer border on every side
  int edge = 0;     // client edge inside it
  int caption = 0;  // caption height below the top border
};

// Only the strongest border style counts: a sizing frame beats a dialog frame, which beats a thin
// border. The two edge styles add up instead. WS_CAPTION is made of the WS_BORDER and WS_DLGFRAME
// bits, so the caption test compares the whole mask; a plain "and" would give a caption to windows
// with just one of them.
Frame FrameFor(DWORD style, DWORD ex_style) {
  Frame f;
  if (style & WS_THICKFRAME)
    f.border = GetSystemMetrics(SM_CXSIZEFRAME);
  else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME))
    f.border = GetSystemMetrics(SM_CXFIXEDFRAME);
  else if (style & WS_BORDER)
    f.border = GetSystemMetrics(SM_CXBORDER);
  if (ex_style & WS_EX_CLIENTEDGE) f.edge += GetSystemMetrics(SM_CXEDGE);
  if (ex_style & WS_EX_STATICEDGE) f.edge += GetSystemMetrics(SM_CXBORDER);
  if ((style & WS_CAPTION) == WS_CAPTION)
    f.caption = GetSystemMetrics((ex_style & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
  return f;
}

// Window-relative rectangles of the standard bars (empty when not shown),
// from the client rectangle the size calculation left.
struct Bars {
  RECT horz;
  RECT vert;
};

Bars StandardBars(const Window& w) {
  Bars b;
  Frame f = FrameFor(w.style, w.ex_style);
  int inner_left = f.border + f.edge, inner_right = Width(w.rect) - f.border - f.edge;
  int inner_bottom = Height(w.rect) - f.border - f.edge;
  if (w.style & WS_HSCROLL)
    b.horz = RECT{w.client.left, w.client.bottom, w.client.right, inner_bottom};
  if (w.style & WS_VSCROLL) {
    if (w.ex_style & WS_EX_LEFTSCROLLBAR)
      b.vert = RECT{inner_left, w.client.top, w.client.left, w.client.bottom};
    else
      b.vert = RECT{w.client.right, w.client.top, inner_right, w.client.bottom};
  }
  if (IsEmpty(b.horz)) b.horz = RECT{};
  if (IsEmpty(b.vert)) b.vert = RECT{};
  return b;
}

// Shrinks r in place from the window rectangle to the client rectangle. StandardBars and HitTest
// derive their areas from the same frame widths, so a change here must be matched there.
LRESULT CalcSize(const Window& w, RECT& r) {
  Frame f = FrameFor(w.style, w.ex_style);
  int in = f.border + f.edge;
  r.left += in;
  r.right -= in;
  r.top += f.border + f.caption + f.edge;
  r.bottom -= in;
  // A window smaller than its frame gets an empty client area, not a negative one. This comes
  // before the bar tests, which rely on a sensible width and height.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  // A vertical bar may use up the whole width, leaving a client width of 0, while a horizontal bar
  // is placed only if at least one pixel of height remains.
  if ((w.style & WS_VSCROLL) && Width(r) >= GetSystemMetrics(SM_CXVSCROLL)) {
    if (w.ex_style & WS_EX_LEFTSCROLLBAR)
      r.left += GetSystemMetrics(SM_CXVSCROLL);
    else
      r.right -= GetSystemMetrics(SM_CXVSCROLL);
  }
  if ((w.style & WS_HSCROLL) && Height(r) > GetSystemMetrics(SM_CYHSCROLL))
    r.bottom -= GetSystemMetrics(SM_CYHSCROLL);
  return 0;
}

// Tests run from the most specific area outwards, and the first match wins. The client and bar
// rectangles are window-relative, so the screen point is converted before it is compared with
// them.
LRESULT HitTest(HWND hwnd, const Window& w, POINT screen) {
  RECT wr;
  GetWindowRect(hwnd, &wr);
  if (!Contains(wr, screen)) return HTNOWHERE;
  POINT p{screen.x - wr.left, screen.y - wr.top};
  if (Contains(w.client, p)) return HTCLIENT;
  Bars b = StandardBars(w);
  if (Contains(b.horz, p)) return HTHSCROLL;
  if (Contains(b.vert, p)) return HTVSCROLL;
  Frame f = FrameFor(w.style, w.ex_style);
  if (w.style & WS_THICKFRAME) {
    bool left = p.x < f.border, right = p.x >= Width(wr) - f.border;
    bool top = p.y < f.border, bottom = p.y >= Height(wr) - f.border;
    // Corners come before sides because a corner point satisfies both side tests. With a border of
    // 4 in a 200 wide window, x from 0 to 3 is left and 196 to 199 is right.
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
  }
  if (f.caption && p.y >= f.border && p.y < f.border + f.caption) return HTCAPTION;
  // What remains is the non-sizing border, the client edge and the square between two bars.
  return HTBORDER;
}

// A system colour travels as a small fake brush handle, index plus one, so that colour 0 does not
// become a null handle.
HBRUSH SysBrush(int index) {
  return reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(index + 1));
}

void Fill(HDC dc, RECT r, int color) {
  if (!IsEmpty(r)) FillRect(dc, r, SysBrush(color));
}

// Lines of a rectangle's outline, top-left in one colour, bottom-right in
// another, `width` pixels deep.
void Edge(HDC dc, RECT r, int top_left, int bottom_right) {
  // Each line is one pixel deep. The top and left lines stop a pixel short, leaving the top-right
  // and bottom-left corners to the second colour: in a 10 by 10 box the top line covers x 0 to 8
  // and the right line takes x 9.
  Fill(dc, RECT{r.left, r.top, r.right - 1, r.top + 1}, top_left);
  Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, top_left);
  Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottom_right);
  Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, bottom_right);
}

void PaintBar(HDC dc, RECT r, bool vertical) {
  if (IsEmpty(r)) return;
  Fill(dc, r, COLOR_SCROLLBAR);
  // Each arrow box gets at most half the bar, so the two cannot overlap: a bar 20 high with a 16
  // pixel metric gets two boxes of 10.
  int arrow = vertical ? std::min<LONG>(GetSystemMetrics(SM_CYVSCROLL), Height(r) / 2)
                       : std::min<LONG>(GetSystemMetrics(SM_CXHSCROLL), Width(r) / 2);
  RECT a = vertical ? RECT{r.left, r.top, r.right, r.top + arrow}
                    : RECT{r.left, r.top, r.left + arrow, r.bottom};
  RECT z = vertical ? RECT{r.left, r.bottom - arrow, r.right, r.bottom}
                    : RECT{r.right - arrow, r.top, r.right, r.bottom};
  for (RECT box : {a, z}) {
    Fill(dc, box, COLOR_BTNFACE);
    Edge(dc, box, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
  }
}

// Paints from the outside inwards in window coordinates; r is the area still inside the parts
// already drawn.
void NcPaint(HWND hwnd, const Window& w) {
  HDC dc = GetWindowDC(hwnd);
  if (!dc) return;
  Frame f = FrameFor(w.style, w.ex_style);
  RECT all{0, 0, Width(w.rect), Height(w.rect)};
  RECT r = all;
  if (f.border) {
    bool thin =
        f.border == GetSystemMetrics(SM_CXBORDER) && !(w.style & (WS_THICKFRAME | WS_DLGFRAME));
    if (thin) {
      Edge(dc, r, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
    } else {
      for (int i = 0; i < f.border; ++i) {
        Edge(dc, r, i == 1 ? COLOR_BTNHIGHLIGHT : COLOR_BTNFACE,
             i == 0   ? COLOR_3DDKSHADOW
             : i == 1 ? COLOR_BTNSHADOW
                      : COLOR_BTNFACE);
        r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
      }
    }
    // Computed afresh from the full rectangle because the thin branch does not shrink r.
    r = RECT{all.left + f.border, all.top + f.border, all.right - f.border, all.bottom - f.border};
  }
  if (f.caption) {
    RECT cap{r.left, r.top, r.right, r.top + f.caption};
    bool active = GetActiveWindow() == hwnd;
    Fill(dc, cap, active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    RECT text{cap.left + 4, cap.top, cap.right - 4, cap.bottom};
    DrawText(dc, w.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
    // The old font goes back in before the DC is released.
    SelectObject(dc, old);
    r.top += f.caption;
  }
  if (f.edge) {
    // Shadow at the top left and highlight at the bottom right make the client area look sunken.
    Edge(dc, r, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
    if (f.edge > 1)
      Edge(dc, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, COLOR_3DDKSHADOW,
           COLOR_3DLIGHT);
  }
  Bars b = StandardBars(w);
  PaintBar(dc, b.horz, false);
  PaintBar(dc, b.vert, true);
  // The square where the two bars meet belongs to neither, so it is filled separately.
  if (!IsEmpty(b.horz) && !IsEmpty(b.vert))
    Fill(dc, RECT{b.vert.left, b.horz.top, b.vert.right, b.horz.bottom}, COLOR_BTNFACE);
  ReleaseDC(hwnd, dc);
}

}  // namespace
}  // namespace user_internal

using namespace user_internal;

// Messages sent from here can run handlers that destroy the window, so w must not be used after a
// SendMessage without a new Find.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  CheckThread("DefWindowProc");
  Window* w = Find(hwnd);
  if (!w) return 0;
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCT*>(lparam);
      if (cs && cs->lpszName) w->text = cs->lpszName;
      return TRUE;
    }
    case WM_NCCALCSIZE:
      // Both forms are adjusted in place: a nonzero wparam means a parameter block whose first
      // rectangle is the one to shrink, otherwise lparam points to the rectangle itself.
      if (wparam)
        CalcSize(*w, reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0]);
      else if (lparam)
        CalcSize(*w, *reinterpret_cast<RECT*>(lparam));
      return 0;
    case WM_NCHITTEST:
      return HitTest(hwnd, *w, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    case WM_NCPAINT:
      NcPaint(hwnd, *w);
      return 0;
    case WM_NCACTIVATE:
      // The frame is marked for a later repaint instead of being painted inside this message.
      w->frame_pending = true;
      ScheduleDrain();
      return TRUE;
    case WM_ERASEBKGND: {
      // Returning 0 tells the sender that the background was not erased.
      if (!w->cls->background) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wparam), r, w->cls->background);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETTEXT:
      w->text = lparam ? reinterpret_cast<const char*>(lparam) : "";
      // The text shows in the frame only when there is a caption, so other windows need no frame
      // repaint.
      if ((w->style & WS_CAPTION) == WS_CAPTION) {
        w->frame_pending = true;
        ScheduleDrain();
      }
      return TRUE;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_GETTEXT: {
      if (!wparam || !lparam) return 0;
      // wparam is the buffer size including the terminator: 10 characters into a size of 5 copies
      // 4 and ends with a zero. The zero check above keeps wparam - 1 from wrapping.
      std::size_t n = std::min<std::size_t>(w->text.size(), wparam - 1);
      std::memcpy(reinterpret_cast<char*>(lparam), w->text.data(), n);
      reinterpret_cast<char*>(lparam)[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
      RECT c;
      GetClientRect(hwnd, &c);
      // A frame change can alter the client area even when the window neither moved nor resized,
      // so it triggers both WM_SIZE and WM_MOVE.
      if (!(pos->flags & SWP_NOSIZE) || (pos->flags & SWP_FRAMECHANGED))
        SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, PointToLParam(c.right, c.bottom));
      // The WM_SIZE handler may have destroyed or moved the window, so it is looked up again and
      // its current position is used.
      if (Window* again = Find(hwnd);
          again && (!(pos->flags & SWP_NOMOVE) || (pos->flags & SWP_FRAMECHANGED)))
        SendMessage(hwnd, WM_MOVE, 0,
                    PointToLParam(again->rect.left + again->client.left,
                                  again->rect.top + again->client.top));
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        // Focus already inside this top-level window is left alone, so activation does not take it
        // from a child control.
        if (!focus || GetAncestorTopLevel(focus) != hwnd) SetFocus(hwnd);
      }
      return 0;
    case WM_MOUSEACTIVATE:
      if (w->parent) return SendMessage(w->parent, message, wparam, lparam);
      return MA_ACTIVATE;
    case WM_SETCURSOR:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
    case WM_CONTEXTMENU:
      // An unhandled message climbs one parent at a time, as each parent that passes it on to this
      // function repeats the step; at the top the answer is 0.
      if (w->parent) return SendMessage(w->parent, message, wparam, lparam);
      return 0;
    case WM_CANCELMODE:
      // Only this window's own capture is released; one held by another window stays.
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    case WM_GETDLGCODE:
      return 0;
    default:
      return 0;
  }
}

}  // namespace win32
