// Hidden windows that hand their messages to a method: timers and menus use
// them to receive WM_TIMER and input without being controls.
#pragma once

#include "vcl_messages.h"

namespace vcl {

// A hidden top-level window whose messages go to `method` (unhandled ones
// should be passed to DefWindowProc by the method).
win32::HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(win32::HWND hwnd);

}  // namespace vcl
