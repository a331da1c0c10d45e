// Which display the windows go to: an X11 display where DISPLAY is set,
// otherwise none (everything stays in memory).
#include "display.h"

#include <cstdlib>

#include "window_internal.h"

namespace win32 {
namespace {
std::unique_ptr<DisplayBackend> g_display;
bool g_tried = false;
}  // namespace

DisplayBackend* CurrentDisplay() {
  return g_display.get();
}

bool ConnectDisplay() {
  user_internal::CheckThread("ConnectDisplay");
  if (g_display) return true;
  if (g_tried) return false;
  g_tried = true;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  g_display = OpenX11Display();
  if (!g_display) return false;
  // Windows already shown appear now.
  for (HWND top : GetTopLevelWindows())
    if (IsWindowVisible(top)) {
      g_display->WindowChanged(top);
      g_display->Present(top);
    }
  return true;
}

void DisconnectDisplay() {
  user_internal::CheckThread("DisconnectDisplay");
  g_display.reset();
  g_tried = false;
}

namespace user_internal {
void DisplayWindowChanged(HWND toplevel) {
  if (!g_display && IsWindowVisible(toplevel)) ConnectDisplay();
  if (g_display) g_display->WindowChanged(toplevel);
}
void DisplayWindowDestroyed(HWND toplevel) {
  if (g_display) g_display->WindowDestroyed(toplevel);
}
void DisplayPresent(HWND toplevel) {
  if (g_display && IsWindowVisible(toplevel)) g_display->Present(toplevel);
}
}  // namespace user_internal

}  // namespace win32
