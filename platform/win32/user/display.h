// The connection between top-level windows and a real display. The window
// layer tells the display what changed; the display turns its input into
// InjectMouse / InjectKey calls on the main loop.
#pragma once

#include <cstdint>
#include <memory>

#include "user.h"

namespace win32 {

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  // The window was shown, hidden, moved, resized or retitled.
  virtual void WindowChanged(HWND toplevel) = 0;
  virtual void WindowDestroyed(HWND toplevel) = 0;
  // The window's pixels changed: show them.
  virtual void Present(HWND toplevel) = 0;
  // Waits until the display server has handled every request sent so far.
  virtual void Sync() = 0;
  // The display's own id of the window (0 when it has none).
  virtual std::uint32_t NativeWindow(HWND toplevel) = 0;
};

// The X11 display named by DISPLAY, or nullptr when it cannot be opened.
std::unique_ptr<DisplayBackend> OpenX11Display();

// The display in use, or nullptr (memory only).
DisplayBackend* CurrentDisplay();

}  // namespace win32
