// System metrics at 96 dots per inch.
#include "window_internal.h"

namespace win32 {

namespace {
// Answers metric queries from fixed values, except for the screen size, which SetScreenSize can
// replace.
int g_screen_width = kDefaultScreenWidth;
int g_screen_height = kDefaultScreenHeight;
// Windows' double-click time and the pixel box a second press must land in.
constexpr UINT kDoubleClickMs = 500;
}  // namespace

void SetScreenSize(int width, int height) {
  // Each dimension falls back to its default on its own: a width of 0 with a height of 600 keeps
  // the 600.
  g_screen_width = width > 0 ? width : kDefaultScreenWidth;
  g_screen_height = height > 0 ? height : kDefaultScreenHeight;
}

UINT GetDoubleClickTime() {
  return kDoubleClickMs;
}

// An index not listed here gives 0, so a caller cannot tell it from a metric that is really zero.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return g_screen_width;
    case SM_CYSCREEN:
      return g_screen_height;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
      return 17;
    case SM_CYCAPTION:
      return 23;
    case SM_CYSMCAPTION:
      return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CYMENU:
      return 20;
    case SM_CXMIN:
      return 136;
    case SM_CYMIN:
      return 39;
    case SM_CXSIZE:
    case SM_CYSIZE:
      return 36;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      // The full size of the box around the first press. RouteMouseInner halves it, so a second
      // press may be up to 2 pixels away in each direction.
      return 4;
    case SM_CXDRAG:
    case SM_CYDRAG:
      return 4;
    default:
      return 0;
  }
}

}  // namespace win32
