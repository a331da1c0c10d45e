// The window layer: windows with handles, window procedures, messages, the
// non-client cycle, painting, timers, mouse capture, focus and input. One
// thread (the first that uses the layer, normally the main loop's) owns every
// window; any other thread calling in is a programming error and aborts the
// program, except PostMessage, which hands the message over through the main
// loop as Windows does across threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "surface.h"
#include "user_keys.h"
#include "user_messages.h"
#include "user_metrics.h"
#include "user_styles.h"
#include "user_types.h"

namespace win32 {

// Window classes. A class name is registered once; registering it again
// fails (0).
ATOM RegisterClass(const WNDCLASS& cls);
BOOL UnregisterClass(const char* class_name);
BOOL GetClassInfo(const char* class_name, WNDCLASS* out);

// Creation and destruction. x, y are in the parent's client coordinates for
// child windows and screen coordinates otherwise. `menu` is the child id.
HWND CreateWindowEx(DWORD ex_style, const char* class_name, const char* title, DWORD style, int x,
                    int y, int width, int height, HWND parent, std::intptr_t menu = 0,
                    void* param = nullptr);
// WM_DESTROY goes to the window and then its children, WM_NCDESTROY to the
// children and then the window; the window's properties, timers, capture
// and focus go with it.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);

// Relations.
HWND GetParent(HWND hwnd);
HWND SetParent(HWND hwnd, HWND new_parent);
HWND GetWindow(HWND hwnd, UINT relation);
HWND GetAncestorTopLevel(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
// Children in z-order, topmost first.
std::vector<HWND> GetChildWindows(HWND parent);
// Top-level windows in z-order, topmost first.
std::vector<HWND> GetTopLevelWindows();

// Window longs: styles, procedure, id and user data. Changing GWL_STYLE or
// GWL_EXSTYLE sends WM_STYLECHANGING and WM_STYLECHANGED (WParam the index,
// LParam a STYLESTRUCT*); the frame is recalculated only by SetWindowPos
// with SWP_FRAMECHANGED.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
inline LONG GetWindowLong(HWND hwnd, int index) {
  return static_cast<LONG>(GetWindowLongPtr(hwnd, index));
}
inline LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtr(hwnd, index, value));
}
// Calls a window procedure taken from GetWindowLongPtr(GWLP_WNDPROC) or
// SetWindowLongPtr, so that a subclass can chain to the one it replaced.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// The standard handling of every message.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Text (UTF-8).
BOOL SetWindowText(HWND hwnd, const char* text);
std::string GetWindowText(HWND hwnd);

// Geometry. The window rectangle is in screen coordinates; the client
// rectangle is (0, 0, width, height) of the client area.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// Maps points from one window's client coordinates to another's (nullptr:
// the screen).
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
// The deepest visible, enabled window under a screen point.
HWND WindowFromPoint(POINT point);

// Visibility and enabling.
BOOL ShowWindow(HWND hwnd, int command);
// Visible itself and every ancestor.
BOOL IsWindowVisible(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL BringWindowToTop(HWND hwnd);

// Window properties: named values removed when the window is destroyed.
BOOL SetProp(HWND hwnd, const char* name, HANDLE value);
HANDLE GetProp(HWND hwnd, const char* name);
HANDLE RemoveProp(HWND hwnd, const char* name);
// Number of properties the window carries (0 for a bad handle).
int PropCount(HWND hwnd);

// Messages. SendMessage calls the window procedure now; PostMessage queues
// the message for the main loop (any thread).
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
// Takes the next message: posted messages first, then due timers, then
// windows that need painting (WM_PAINT). Returns FALSE when none is waiting.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT min_filter, UINT max_filter, UINT remove);
// No character translation: input delivers WM_CHAR itself. Returns FALSE.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
// Screen position of the pointer when the last message was taken, as two
// signed 16-bit halves (x low).
DWORD GetMessagePos();
DWORD GetMessageTime();
// Dispatches every waiting message, timer and paint, then shows what
// changed on the display; returns how many messages were dispatched. The
// main loop runs this whenever something is waiting; tests call it directly.
int PumpMessages();

// Painting. Update regions are kept as their bounding rectangle.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// FALSE when nothing is to be painted; rect may be nullptr.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// Client-area and whole-window device contexts.
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
// The window's own pixels (whole window, non-client part included).
const Surface* GetWindowSurface(HWND hwnd);
// The window with its visible descendants drawn over it, each clipped to its
// parent's client area: what the screen shows of it.
void RenderWindow(HWND hwnd, Surface& out);

// Scroll information of the standard bars (stored; the standard bars are
// drawn by the default non-client painting).
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);

// Timers: WM_TIMER (WParam the id, LParam the callback) is generated when
// the timer clock has passed the due time; missed periods are not caught up.
// Without a window the id is chosen and the callback runs on dispatch.
std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapse_ms, TIMERPROC callback);
BOOL KillTimer(HWND hwnd, std::uintptr_t id);
// The clock timers and double clicks run on (milliseconds, wrapping at 2^32).
// nullptr restores the tick counter.
void SetTimerClock(std::function<DWORD()> clock);
DWORD TimerClockNow();

// Mouse capture, focus and activation.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);

// Input, as the display (or a test) delivers it. Mouse events: one of
// WM_MOUSEMOVE, WM_[LRM]BUTTONDOWN/UP, WM_MOUSEWHEEL, WM_MOUSEHWHEEL at a
// screen point; the window under the pointer (or the capture) is found and
// the client or non-client message posted. Key events go to the focus.
void InjectMouse(UINT message, POINT screen, int wheel_delta = 0);
// `character`, when not 0, is posted as WM_CHAR (WM_SYSCHAR with Alt) after
// the key-down.
void InjectKey(UINT vk, bool down, std::uint32_t character = 0);
// The pointer left every window of ours (it went to another program's).
void InjectMouseLeave();

// Asks for one WM_MOUSELEAVE when the pointer leaves the window's client
// area (to another window, the frame, or off our windows).
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_CANCEL = 0x80000000;
struct TRACKMOUSEEVENT {
  DWORD dwFlags = TME_LEAVE;
  HWND hwndTrack = nullptr;
};
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

// Display connection: where DISPLAY is set, top-level windows that are shown
// appear as X11 windows. Called by the first top-level ShowWindow; returns
// whether a display is in use.
bool ConnectDisplay();
// Closes the display connection (every window stays in memory).
void DisconnectDisplay();

}  // namespace win32
