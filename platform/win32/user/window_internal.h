// The window table shared by the files of the window layer.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rect_tools.h"
#include "surface.h"
#include "user.h"

namespace win32::user_internal {

struct WindowClass {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HBRUSH background = nullptr;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  LONG_PTR id = 0;
  LONG_PTR user_data = 0;
  HWND parent = nullptr;       // child windows
  HWND owner = nullptr;        // owned top-level windows
  std::vector<HWND> children;  // z-order, topmost first
  RECT rect;                   // parent's client coordinates (screen for top-level)
  RECT client;                 // window coordinates: offset from the window's top-left
  std::string text;
  std::map<std::string, HANDLE> props;
  Surface surface;
  RECT update;  // client coordinates; empty: nothing to paint
  bool erase_pending = false;
  bool frame_pending = false;  // WM_NCPAINT due
  bool destroying = false;
  bool created = false;  // WM_CREATE done
  SCROLLINFO scroll[2];
};

// Aborts when called from another thread than the layer's owner.
void CheckThread(const char* call);
bool OnOwnerThread();

Window* Find(HWND hwnd);
Window& Get(HWND hwnd);          // hwnd must be valid
std::vector<HWND>& TopLevels();  // z-order, topmost first

// Screen position of the window's top-left corner.
POINT WindowOrigin(const Window& w);
// Marks the window's top-level window to be shown again on the display.
void MarkPresent(HWND hwnd);
// Wakes the main loop to pump messages.
void ScheduleDrain();
// Called when a window goes: the input and timer state let go of it.
void ForgetWindowInput(HWND hwnd);
void ForgetWindowTimers(HWND hwnd);
// Computes the client rectangle for a window rectangle (WM_NCCALCSIZE) and
// stores both.
void RecalcFrame(HWND hwnd, const RECT& new_rect, WINDOWPOS* pos);
// Runs one pass of due timers: posts WM_TIMER for each; true if any.
bool PostDueTimers();
// Display notifications (no-ops without a display).
void DisplayWindowChanged(HWND toplevel);
void DisplayWindowDestroyed(HWND toplevel);
void DisplayPresent(HWND toplevel);
// Input waits in the queue as raw events and is routed when it is taken, so
// that capture and focus set by earlier input apply to later input.
constexpr UINT kRawMouseInput = 0x7FF0;
constexpr UINT kRawKeyInput = 0x7FF1;
bool IsRawInput(const MSG& m);
// Turns a raw event into the message for its window; false when no window
// takes it.
bool RouteInput(const MSG& raw, MSG& out);
// Puts a message at the head of the queue: it is taken next.
void PostNext(const MSG& m);
// Posts a message with the given pointer position and time.
void PostWithPoint(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, POINT pt);

}  // namespace win32::user_internal
