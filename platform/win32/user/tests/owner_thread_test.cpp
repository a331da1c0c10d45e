// The windows belong to the thread that runs the main loop, even when a
// worker posts before that thread has touched the window layer. Nothing
// else runs in this program before the test, so no thread owns the windows
// when it starts.
#include <gtest/gtest.h>

#include <thread>

#include "tl_message_loop.h"
#include "user.h"
#include "wait_until.h"

namespace win32 {
namespace {

int g_user_messages = 0;
LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER) ++g_user_messages;
  return DefWindowProc(hwnd, message, wparam, lparam);
}

TEST(OwnerThreadTest, AWorkerThatPostsFirstDoesNotTakeTheWindows) {
  std::thread early([] { EXPECT_TRUE(PostMessage(nullptr, WM_USER, 1, 0)); });
  early.join();

  WNDCLASS cls;
  cls.lpfnWndProc = CountingProc;
  cls.lpszClassName = "OwnerThreadCounting";
  ASSERT_NE(RegisterClass(cls), 0);
  HWND w = CreateWindowEx(0, "OwnerThreadCounting", "owned", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30,
                          nullptr);
  ASSERT_NE(w, nullptr);
  SendMessage(w, WM_USER, 0, 0);
  std::thread late([w] {
    EXPECT_TRUE(PostMessage(w, WM_USER, 2, 0));
    PostQuitMessage(7);
  });
  late.join();
  // A guard against a hang, far beyond a slow run; killed after, so it
  // cannot end a later loop.
  const std::uint32_t guard = MainMessageLoop().SetTimer(testing_support::kDefaultWaitMs,
                                                         [] { MainMessageLoop().Quit(1); });
  EXPECT_EQ(MainMessageLoop().Run(), 7);
  MainMessageLoop().KillTimer(guard);
  EXPECT_EQ(g_user_messages, 2);
  EXPECT_TRUE(IsWindow(w));
  DestroyWindow(w);
}

}  // namespace
}  // namespace win32
