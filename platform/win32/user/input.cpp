// Mouse capture, keyboard focus, activation, the pointer and key state, and
// the routing of mouse and key input to windows.
#include <algorithm>
#include <cstdlib>

#include "window_internal.h"

namespace win32 {
namespace user_internal {
namespace {
// Keeps track of which window has the mouse, the keyboard and the activation, and turns raw input
// into window messages. InjectMouse and InjectKey only queue raw records; PeekMessage later hands
// them to RouteInput, which updates the key table, picks the target and fills in the final
// message. Key state therefore follows the order of the queue, while the pointer position changes
// at injection. Handlers run in the middle of focus changes, activation and routing and may
// destroy windows or change this state, hence the repeated checks after each send.
HWND g_capture = nullptr;
HWND g_focus = nullptr;
HWND g_active = nullptr;
HWND g_tracked = nullptr;  // wants WM_MOUSELEAVE
POINT g_cursor;
std::uint8_t g_keys[256] = {};  // bit 7 down, bit 0 toggled

// The last button press, for double clicks.
struct LastPress {
  HWND hwnd = nullptr;
  UINT message = 0;
  DWORD time = 0;
  POINT pt;
  bool valid = false;
} g_last_press;

bool Down(UINT vk) {
  return (g_keys[vk & 0xFF] & 0x80) != 0;
}

WPARAM MouseKeyFlags() {
  WPARAM f = 0;
  if (Down(VK_LBUTTON)) f |= MK_LBUTTON;
  if (Down(VK_RBUTTON)) f |= MK_RBUTTON;
  if (Down(VK_MBUTTON)) f |= MK_MBUTTON;
  if (Down(VK_SHIFT)) f |= MK_SHIFT;
  if (Down(VK_CONTROL)) f |= MK_CONTROL;
  return f;
}

// Gives 0 for a message that is not a button press or release, which RouteMouseInner uses as its
// test.
UINT ButtonKey(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      return VK_LBUTTON;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return VK_RBUTTON;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      return VK_MBUTTON;
    default:
      return 0;
  }
}

bool IsButtonDown(UINT message) {
  return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
}

// A disabled ancestor blocks the window as well, and an unknown handle is refused.
bool CanTakeInput(HWND hwnd) {
  for (Window* w = Find(hwnd); w; w = Find(w->parent))
    if (w->style & WS_DISABLED) return false;
  return Find(hwnd) != nullptr;
}
}  // namespace

// Capture is cleared before its message goes out, so the handler already sees it gone. Focus and
// activation are dropped without any message.
void ForgetWindowInput(HWND hwnd) {
  if (g_capture == hwnd) {
    g_capture = nullptr;
    SendMessage(hwnd, WM_CAPTURECHANGED, 0, 0);
  }
  if (g_focus == hwnd) g_focus = nullptr;
  if (g_active == hwnd) g_active = nullptr;
  if (g_tracked == hwnd) g_tracked = nullptr;
  if (g_last_press.hwnd == hwnd) g_last_press.valid = false;
}

}  // namespace user_internal

using namespace user_internal;

HWND SetCapture(HWND hwnd) {
  CheckThread("SetCapture");
  HWND old = g_capture;
  // An unknown window, null included, leaves the capture where it is.
  if (!Find(hwnd)) return old;
  g_capture = hwnd;
  if (old && old != hwnd && Find(old))
    SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

// The owner is cleared before it is told, so GetCapture inside the handler gives null. Succeeds
// even when nothing was captured.
BOOL ReleaseCapture() {
  CheckThread("ReleaseCapture");
  HWND old = g_capture;
  g_capture = nullptr;
  if (old && Find(old)) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  CheckThread("GetCapture");
  return g_capture;
}

// Returns the previous focus window, or null when the new one is refused. A window in another
// top-level window activates that one first.
HWND SetFocus(HWND hwnd) {
  CheckThread("SetFocus");
  HWND old = g_focus;
  if (hwnd == old) return old;
  if (hwnd && (!CanTakeInput(hwnd))) return nullptr;
  if (hwnd) {
    HWND top = GetAncestorTopLevel(hwnd);
    if (top != g_active) SetActiveWindow(top);
    // Activation sends messages, and a handler may have set the focus itself: to this window,
    // which ends the work, or elsewhere, which makes a new previous owner.
    if (g_focus == hwnd) return old;
    old = g_focus;
  }
  // Stored before the messages, so that handlers asking for the focus see the new owner.
  g_focus = hwnd;
  if (old && Find(old)) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // The focus may have moved again inside WM_KILLFOCUS.
  if (hwnd && g_focus == hwnd && Find(hwnd))
    SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  CheckThread("GetFocus");
  return g_focus;
}

// Activation belongs to top-level windows, so a child stands for the one it is in; null
// deactivates. The new value is stored before any message, which lets a nested call for the same
// window return at once.
HWND SetActiveWindow(HWND hwnd) {
  CheckThread("SetActiveWindow");
  HWND top = hwnd ? GetAncestorTopLevel(hwnd) : nullptr;
  if (hwnd && !top) return nullptr;
  HWND old = g_active;
  if (top == old) return old;
  g_active = top;
  if (old && Find(old)) {
    SendMessage(old, WM_NCACTIVATE, FALSE, 0);
    if (Find(old)) SendMessage(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(top));
  }
  // Goes on only if the handlers of the old window left this one active and alive.
  if (top && g_active == top && Find(top)) {
    SendMessage(top, WM_NCACTIVATE, TRUE, 0);
    if (Find(top)) SendMessage(top, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  }
  // With no active window there is no keyboard focus either.
  if (!top && g_focus) SetFocus(nullptr);
  return old;
}

HWND GetActiveWindow() {
  CheckThread("GetActiveWindow");
  return g_active;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (!Find(hwnd)) return FALSE;
  BringWindowToTop(GetAncestorTopLevel(hwnd));
  SetActiveWindow(hwnd);
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  *point = g_cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  CheckThread("SetCursorPos");
  g_cursor = POINT{x, y};
  return TRUE;
}

// A held key sets the sign bit, so the result is negative, and bit 0 is the toggle: a table byte
// of 0x81 gives 0x8001. The table changes when input is routed, not when it is injected.
std::int16_t GetKeyState(int vk) {
  std::uint8_t k = g_keys[vk & 0xFF];
  return static_cast<std::int16_t>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

std::int16_t GetAsyncKeyState(int vk) {
  return static_cast<std::int16_t>(GetKeyState(vk) & 0x8000);
}

void InjectMouse(UINT message, POINT screen, int wheel_delta) {
  CheckThread("InjectMouse");
  g_cursor = screen;  // the pointer itself moves at once
  // The raw record has no window yet. The real message travels in wParam and the wheel distance in
  // lParam until RouteMouseInner unpacks them.
  PostWithPoint(nullptr, kRawMouseInput, message, wheel_delta, screen);
}

void InjectMouseLeave() {
  CheckThread("InjectMouseLeave");
  PostWithPoint(nullptr, kRawMouseInput, WM_MOUSELEAVE, 0, g_cursor);
}

// One window is tracked at a time, so a new request replaces the old one. A cancel for a window
// that is not tracked changes nothing and still succeeds.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  CheckThread("TrackMouseEvent");
  if (!track) return FALSE;
  if (track->dwFlags & TME_CANCEL) {
    if (g_tracked == track->hwndTrack) g_tracked = nullptr;
    return TRUE;
  }
  if (!(track->dwFlags & TME_LEAVE) || !Find(track->hwndTrack)) return FALSE;
  g_tracked = track->hwndTrack;
  return TRUE;
}

void InjectKey(UINT vk, bool down, std::uint32_t character) {
  CheckThread("InjectKey");
  // Bit 0 says down and the character sits above it: pressing a key for 'A' (0x41) packs to 0x83.
  // RouteKey takes it apart again.
  LPARAM packed =
      static_cast<LPARAM>((static_cast<std::uint64_t>(character) << 1) | (down ? 1 : 0));
  PostWithPoint(nullptr, kRawKeyInput, vk & 0xFF, packed, g_cursor);
}

namespace user_internal {

bool IsRawInput(const MSG& m) {
  return !m.hwnd && (m.message == kRawMouseInput || m.message == kRawKeyInput);
}

namespace {
// The tracked window hears once that the pointer left its client area,
// before the message the move itself brings.
MSG g_leave;
bool g_leave_pending = false;
void CheckLeave(HWND now_over, LRESULT hit, POINT screen) {
  // Moving from the client area to the window's own frame counts as leaving too.
  if (!g_tracked || (now_over == g_tracked && hit == HTCLIENT)) return;
  g_leave = MSG{g_tracked, WM_MOUSELEAVE, 0, 0, TimerClockNow(), screen};
  g_leave_pending = true;
  // Tracking ends with one leave; the window has to ask again through TrackMouseEvent.
  g_tracked = nullptr;
}

bool RouteMouseInner(const MSG& raw, MSG& out);

bool RouteMouse(const MSG& raw, MSG& out) {
  g_leave_pending = false;
  bool routed = RouteMouseInner(raw, out);
  if (!g_leave_pending) return routed;
  g_leave_pending = false;
  // The routed message goes back to the front of the queue and the leave is delivered first. It
  // has its target by now, so it is not routed a second time.
  if (routed) PostNext(out);
  out = g_leave;
  return true;
}

// Returns false when nothing is to be delivered; key state and tracking may have changed all the
// same.
bool RouteMouseInner(const MSG& raw, MSG& out) {
  UINT message = static_cast<UINT>(raw.wParam);
  const POINT screen = raw.pt;
  const int wheel_delta = static_cast<int>(raw.lParam);
  out = raw;
  if (message == WM_MOUSELEAVE) {
    CheckLeave(nullptr, HTNOWHERE, screen);
    return false;
  }
  // Button state is updated before a target is sought, so it stays right when no window takes the
  // message, and MouseKeyFlags includes the button just pressed.
  if (UINT vk = ButtonKey(message)) {
    if (IsButtonDown(message))
      g_keys[vk] |= 0x80;
    else
      g_keys[vk] &= static_cast<std::uint8_t>(~0x80);
  }
  if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) {
    // The wheel goes to the focus; without one, to the window under the
    // pointer. Unhandled, it climbs to the parents (DefWindowProc).
    HWND target = g_focus ? g_focus : WindowFromPoint(screen);
    if (!target) return false;
    out.hwnd = target;
    out.message = message;
    // The distance keeps its sign as a 16-bit value in the high word: -120 becomes 0xFF88. Wheel
    // positions stay in screen coordinates.
    out.wParam = MAKEWPARAM(static_cast<std::uint16_t>(MouseKeyFlags()),
                            static_cast<std::uint16_t>(wheel_delta));
    out.lParam = PointToLParam(screen.x, screen.y);
    return true;
  }
  // A capturing window gets the mouse without a hit test, as if over its client area, even when
  // the pointer is outside it.
  HWND target = g_capture;
  LRESULT hit = HTCLIENT;
  if (!target) {
    target = WindowFromPoint(screen);
    if (!target) {
      CheckLeave(nullptr, HTNOWHERE, screen);
      return false;
    }
    hit = SendMessage(target, WM_NCHITTEST, 0, PointToLParam(screen.x, screen.y));
    if (!Find(target)) return false;
    CheckLeave(target, hit, screen);
    if (hit == HTNOWHERE || hit == HTERROR) return false;
  }
  if (IsButtonDown(message)) {
    // A press in an inactive top-level window activates it, unless the target answers
    // MA_NOACTIVATE. The press itself is still delivered.
    HWND top = GetAncestorTopLevel(target);
    if (top && top != g_active && !g_capture) {
      LRESULT ma = SendMessage(
          target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
          MAKELPARAM(static_cast<std::uint16_t>(hit), static_cast<std::uint16_t>(message)));
      if (ma != MA_NOACTIVATE && Find(top)) SetActiveWindow(top);
      if (!Find(target)) return false;
    }
    // A second press of the same button, on the same window, soon and near
    // enough, is a double click (client area: only for CS_DBLCLKS classes).
    DWORD now = raw.time;
    // The unsigned difference stays right when the clock wraps. Half the metric of 4 allows 2
    // pixels to each side.
    bool dbl = g_last_press.valid && g_last_press.hwnd == target &&
               g_last_press.message == message && now - g_last_press.time <= GetDoubleClickTime() &&
               std::abs(screen.x - g_last_press.pt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
               std::abs(screen.y - g_last_press.pt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    if (dbl && hit == HTCLIENT && !(Get(target).cls->style & CS_DBLCLKS)) dbl = false;
    if (dbl) {
      // Forgetting the press makes a third quick click start a new pair.
      g_last_press.valid = false;
      // The three buttons' message numbers are laid out alike, so the left button's distance from
      // press to double click fits them all.
      message += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
    } else {
      g_last_press = LastPress{target, message, now, screen, true};
    }
  }
  out.hwnd = target;
  if (hit == HTCLIENT) {
    POINT c = screen;
    ScreenToClient(target, &c);
    out.message = message;
    out.wParam = MouseKeyFlags();
    out.lParam = PointToLParam(c.x, c.y);
  } else {
    // Outside the client area the message becomes its non-client counterpart, which carries the
    // hit code and screen coordinates.
    out.message = message - kNcMouseOffset;
    out.wParam = static_cast<WPARAM>(hit);
    out.lParam = PointToLParam(screen.x, screen.y);
  }
  return true;
}

bool RouteKey(const MSG& raw, MSG& out) {
  UINT vk = static_cast<UINT>(raw.wParam) & 0xFF;
  bool down = (raw.lParam & 1) != 0;
  auto character = static_cast<std::uint32_t>(static_cast<std::uint64_t>(raw.lParam) >> 1);
  bool was_down = Down(vk);
  if (down) {
    // Auto-repeat must not flip the toggle. From 0x00, a press gives 0x81, the release 0x01 and
    // the next press 0x80.
    if (!was_down) g_keys[vk] ^= 1;  // toggle on each press
    g_keys[vk] |= 0x80;
  } else {
    g_keys[vk] &= static_cast<std::uint8_t>(~0x80);
  }
  // Without a focus the active window gets the keys. The key table is already updated, so a key
  // that nobody receives still counts.
  HWND target = g_focus ? g_focus : g_active;
  if (!target) return false;
  bool alt = Down(VK_MENU);
  // Alt makes a key a system key, but not together with Control. F10 and Alt itself always are, so
  // releasing Alt is a system key-up although Alt is no longer down.
  bool sys = (alt && !Down(VK_CONTROL)) || vk == VK_F10 || vk == VK_MENU;
  // Repeat count 1, the context (Alt) in bit 29, the previous state in
  // bit 30, the transition in bit 31.
  DWORD lp = 1;
  if (alt) lp |= 1u << 29;
  if (was_down) lp |= 1u << 30;
  if (!down) lp |= 1u << 31;
  out = raw;
  out.hwnd = target;
  out.message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  out.wParam = vk;
  // Going through a signed 32-bit value carries bit 31 into the upper half of a wider LPARAM.
  // Releasing a held key without Alt gives 0xC0000001.
  out.lParam = static_cast<LPARAM>(static_cast<std::int32_t>(lp));
  // The character follows the key-down, as a translated message would.
  if (down && character) {
    MSG ch = out;
    ch.message = sys ? WM_SYSCHAR : WM_CHAR;
    ch.wParam = character;
    PostNext(ch);
  }
  return true;
}
}  // namespace

bool RouteInput(const MSG& raw, MSG& out) {
  return raw.message == kRawMouseInput ? RouteMouse(raw, out) : RouteKey(raw, out);
}

}  // namespace user_internal

}  // namespace win32
