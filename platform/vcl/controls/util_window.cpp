/*
 * Gives code that is not a control a window of its own: the method is kept on the heap behind the
 * window's user data, where the window procedure finds it for each message.
 */
#include "util_window.h"

#include <memory>

namespace vcl {

using namespace win32;

namespace {
constexpr const char* kUtilClass = "TPUtilWindow";

LRESULT UtilProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* method = reinterpret_cast<TWndMethod*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  // Messages sent during creation arrive before the method is stored.
  if (!method || !*method) return DefWindowProc(hwnd, msg, wparam, lparam);
  TMessage m{msg, wparam, lparam, 0};
  (*method)(m);
  return m.Result;
}
}  // namespace

HWND AllocateHWnd(TWndMethod method) {
  if (!GetClassInfo(kUtilClass, nullptr)) {
    WNDCLASS cls;
    cls.lpfnWndProc = UtilProc;
    cls.lpszClassName = kUtilClass;
    RegisterClass(cls);
  }
  HWND h = CreateWindowEx(WS_EX_TOOLWINDOW, kUtilClass, "", WS_POPUP, 0, 0, 0, 0, nullptr);
  if (h)
    SetWindowLongPtr(h, GWLP_USERDATA,
                     reinterpret_cast<LONG_PTR>(new TWndMethod(std::move(method))));
  return h;
}

void DeallocateHWnd(HWND hwnd) {
  if (!IsWindow(hwnd)) return;
  std::unique_ptr<TWndMethod> method(
      reinterpret_cast<TWndMethod*>(GetWindowLongPtr(hwnd, GWLP_USERDATA)));
  // Cleared first, so messages sent by the destruction no longer reach the method.
  SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
  DestroyWindow(hwnd);
}

}  // namespace vcl
