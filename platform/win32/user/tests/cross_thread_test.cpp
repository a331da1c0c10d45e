// PostMessage from another thread travels through the main loop and arrives
// on the thread that owns the windows, in the order posted.
#include <thread>

#include "tl_message_loop.h"
#include "user_fixture.h"
#include "wait_until.h"

namespace win32::testing_user {
namespace {

std::vector<WPARAM> g_arrived;
bool g_on_owner = true;
std::thread::id g_owner;
LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER) {
    g_arrived.push_back(wparam);
    g_on_owner = g_on_owner && std::this_thread::get_id() == g_owner;
    if (g_arrived.size() == 100) MainMessageLoop().Quit(0);
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

using CrossThreadTest = UserTest;

TEST_F(CrossThreadTest, PostsFromAnotherThreadArriveInOrderOnTheOwner) {
  HWND w = Top();
  SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProc));
  g_owner = std::this_thread::get_id();
  std::thread poster([w] {
    for (WPARAM i = 0; i < 100; ++i) EXPECT_TRUE(PostMessage(w, WM_USER, i, 0));
  });
  // A guard against a hang, far beyond a slow run; killed after, so it
  // cannot end a later loop.
  const std::uint32_t guard = MainMessageLoop().SetTimer(testing_support::kDefaultWaitMs,
                                                         [] { MainMessageLoop().Quit(1); });
  EXPECT_EQ(MainMessageLoop().Run(), 0);
  MainMessageLoop().KillTimer(guard);
  poster.join();
  ASSERT_EQ(g_arrived.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i) EXPECT_EQ(g_arrived[i], i);
  EXPECT_TRUE(g_on_owner);
}

}  // namespace
}  // namespace win32::testing_user
