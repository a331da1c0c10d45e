// Windows: creation and destruction order, properties, subclassing chains,
// style-change messages and the owner-thread check.
#include <algorithm>
#include <thread>

#include "user_fixture.h"
#include "window_internal.h"

namespace win32::testing_user {
namespace {

using WindowsTest = UserTest;

// Drives real windows through the layer and checks what their procedures receive, mostly by
// reading the fixture's shared message log. Tests clear that log once setup is done, so that later
// checks see only the messages of the step under test. Several install their own procedure and
// keep its state in file-level globals, because a WNDPROC is a plain function pointer and can't
// capture anything. The two death tests at the end check that misuse stops the process.
TEST_F(WindowsTest, CreationSendsTheStandardSequence) {
  HWND w = Top(WS_POPUP | WS_VISIBLE);
  ASSERT_TRUE(IsWindow(w));
  std::vector<UINT> got = MessagesOf(w);
  // Needs at least five recorded messages. Messages after the first five are left out, so showing
  // and activation may add theirs without breaking the comparison.
  std::vector<UINT> head(got.begin(), got.begin() + 5);
  EXPECT_EQ(head, (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));
  EXPECT_EQ(GetWindowText(w), "top");
  EXPECT_EQ(Count(w, WM_SHOWWINDOW), 1);
  EXPECT_TRUE(IsWindowVisible(w));
  // Creating the window with WS_VISIBLE is enough to activate and focus it; no ShowWindow call is
  // made here.
  EXPECT_EQ(GetActiveWindow(), w);
  EXPECT_EQ(GetFocus(), w);
}

TEST_F(WindowsTest, DestroyGoesDownForDestroyAndUpForNcDestroy) {
  HWND top = Top();
  HWND child = Child(top, {0, 0, 50, 50});
  HWND grandchild = Child(child, {0, 0, 10, 10});
  Log().clear();
  ASSERT_TRUE(DestroyWindow(top));
  std::vector<std::pair<HWND, UINT>> order;
  // Other messages sent during destruction are dropped, leaving only the relative order of these
  // two.
  for (const Seen& s : Log())
    if (s.message == WM_DESTROY || s.message == WM_NCDESTROY) order.emplace_back(s.hwnd, s.message);
  // A parent hears WM_DESTROY while its children still exist, and gets WM_NCDESTROY only after
  // they have finished theirs.
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{top, WM_DESTROY},
                                                       {child, WM_DESTROY},
                                                       {grandchild, WM_DESTROY},
                                                       {grandchild, WM_NCDESTROY},
                                                       {child, WM_NCDESTROY},
                                                       {top, WM_NCDESTROY}}));
  for (HWND h : {top, child, grandchild}) EXPECT_FALSE(IsWindow(h));
  // A stale handle is refused everywhere, never reaching a newer window.
  EXPECT_EQ(SendMessage(child, WM_USER, 0, 0), 0);
  EXPECT_FALSE(SetProp(child, "x", reinterpret_cast<HANDLE>(1)));
  EXPECT_FALSE(DestroyWindow(child));
  HWND again = Top();
  // Handle values aren't reused straight away, so a caller holding a dead handle can't hit the new
  // window by accident.
  EXPECT_NE(again, top);
  EXPECT_NE(again, child);
}

HANDLE g_prop_in_destroy = nullptr;
HANDLE g_prop_in_ncdestroy = nullptr;
// The procedure PropWatcher replaced. It must be set before a message reaches PropWatcher, which
// forwards every one to it.
WNDPROC g_prop_prev = nullptr;
// Reads the property before chaining, so it sees the state as each destroy message arrives.
LRESULT PropWatcher(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) g_prop_in_destroy = GetProp(hwnd, "lmScrllbr");
  if (message == WM_NCDESTROY) g_prop_in_ncdestroy = GetProp(hwnd, "lmScrllbr");
  return CallWindowProc(g_prop_prev, hwnd, message, wparam, lparam);
}

TEST_F(WindowsTest, PropertiesLiveUntilTheWindowGoes) {
  HWND w = Top();
  // Only the address matters: it gives the property a value that can't be confused with another.
  int marker = 0;
  ASSERT_TRUE(SetProp(w, "lmScrllbr", &marker));
  ASSERT_TRUE(SetProp(w, "other", reinterpret_cast<HANDLE>(7)));
  EXPECT_EQ(GetProp(w, "lmScrllbr"), &marker);
  EXPECT_EQ(GetProp(w, "missing"), nullptr);
  EXPECT_EQ(RemoveProp(w, "other"), reinterpret_cast<HANDLE>(7));
  // Removing a property twice is harmless; the second call finds nothing and returns null.
  EXPECT_EQ(RemoveProp(w, "other"), nullptr);
  EXPECT_EQ(PropCount(w), 1);
  g_prop_prev = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PropWatcher)));
  DestroyWindow(w);
  // Readable during both destroy messages, gone with the window.
  EXPECT_EQ(g_prop_in_destroy, &marker);
  EXPECT_EQ(g_prop_in_ncdestroy, &marker);
  // The handle is stale by now, so both property calls take their bad-handle path: null and a
  // count of 0.
  EXPECT_EQ(GetProp(w, "lmScrllbr"), nullptr);
  EXPECT_EQ(PropCount(w), 0);
}

// Two subclasses stacked on the class procedure, each chaining to the one it
// replaced; a message tags its path in the log.
std::vector<std::string> g_path;
// Each subclass keeps its own saved procedure. Sharing one variable would make the inner subclass
// call itself.
WNDPROC g_inner_prev = nullptr;
WNDPROC g_outer_prev = nullptr;
bool g_outer_swallows = false;
// Adds 10 on the way back, after the class procedure has answered, so the result shows that this
// link ran.
LRESULT InnerSubclass(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER) g_path.push_back("inner");
  LRESULT r = CallWindowProc(g_inner_prev, hwnd, message, wparam, lparam);
  return message == WM_USER ? r + 10 : r;
}
// Adds 100 to what the inner chain returns, or answers 99 without calling it when g_outer_swallows
// is set.
LRESULT OuterSubclass(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER) {
    g_path.push_back("outer");
    if (g_outer_swallows) return 99;
  }
  LRESULT r = CallWindowProc(g_outer_prev, hwnd, message, wparam, lparam);
  return message == WM_USER ? r + 100 : r;
}

TEST_F(WindowsTest, SubclassesChainThroughCallWindowProc) {
  HWND w = Top();
  // These globals outlive a single test run, so they are put in a known state first.
  g_path.clear();
  g_outer_swallows = false;
  g_inner_prev = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(InnerSubclass)));
  EXPECT_EQ(g_inner_prev, RecordingProc);
  g_outer_prev = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OuterSubclass)));
  // The second replacement returns the first subclass, not the class procedure; that is what makes
  // the chain.
  EXPECT_EQ(g_outer_prev, InnerSubclass);
  EXPECT_EQ(GetWindowLongPtr(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(OuterSubclass));

  Log().clear();
  EXPECT_EQ(SendMessage(w, WM_USER, 1, 2), 110);  // 0 from the class, +10, +100
  EXPECT_EQ(g_path, (std::vector<std::string>{"outer", "inner"}));
  EXPECT_EQ(Count(w, WM_USER), 1);

  g_path.clear();
  g_outer_swallows = true;
  Log().clear();
  // The early return skips both the inner chain and the outer +100, so the result is 99 and not
  // 199.
  EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 99);
  EXPECT_EQ(g_path, (std::vector<std::string>{"outer"}));
  EXPECT_EQ(Count(w, WM_USER), 0);

  // Unhooking the outer subclass puts the inner one back in front.
  SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_outer_prev));
  g_path.clear();
  // 0 from the class plus 10. The swallow flag is still set but has no effect, as the outer
  // procedure is no longer called.
  EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 10);
  EXPECT_EQ(g_path, (std::vector<std::string>{"inner"}));
}

DWORD g_forced_bits = 0;
// Edits the STYLESTRUCT in place while the change is only proposed. It calls RecordingProc
// directly instead of a saved pointer, which works because that is the class procedure of the
// windows Top() makes.
LRESULT StyleFilter(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_STYLECHANGING && static_cast<int>(wparam) == GWL_EXSTYLE)
    reinterpret_cast<STYLESTRUCT*>(lparam)->styleNew |= g_forced_bits;
  return RecordingProc(hwnd, message, wparam, lparam);
}

TEST_F(WindowsTest, StyleChangesAreAnnouncedAndCanBeAdjusted) {
  HWND w = Top(WS_POPUP | WS_HSCROLL);
  SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(StyleFilter));
  g_forced_bits = WS_EX_TOOLWINDOW;
  Log().clear();
  LONG old = SetWindowLong(w, GWL_EXSTYLE, WS_EX_LEFTSCROLLBAR);
  EXPECT_EQ(old, 0);
  // WS_EX_LEFTSCROLLBAR was asked for and WS_EX_TOOLWINDOW was added by the filter, so the stored
  // style is what WM_STYLECHANGING left behind.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(w, GWL_EXSTYLE)),
            WS_EX_LEFTSCROLLBAR | WS_EX_TOOLWINDOW);
  // An ASSERT, because the next check indexes the second log entry.
  ASSERT_EQ(MessagesOf(w), (std::vector<UINT>{WM_STYLECHANGING, WM_STYLECHANGED}));
  EXPECT_EQ(static_cast<int>(Log()[1].wparam), GWL_EXSTYLE);
  // Setting the style never shows or hides the window.
  SetWindowLong(w, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
  EXPECT_FALSE(IsWindowVisible(w));
  // The new style replaces the old one whole: WS_HSCROLL was set at creation and is lost because
  // the new value omits it.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(w, GWL_STYLE)) & WS_HSCROLL, 0u);
}

TEST_F(WindowsTest, ParentsChildrenAndZOrder) {
  HWND top = Top();
  HWND a = Child(top, {0, 0, 10, 10});
  HWND b = Child(top, {5, 5, 15, 15});
  EXPECT_EQ(GetParent(a), top);
  EXPECT_TRUE(IsChild(top, a));
  EXPECT_EQ(GetChildWindows(top), (std::vector<HWND>{b, a}));  // newest on top
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);
  // With SWP_NOMOVE and SWP_NOSIZE the four zeros are ignored and only the z-order changes.
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetChildWindows(top), (std::vector<HWND>{a, b}));
  HWND other = Top();
  // SetParent returns the previous parent, and the child moves from one child list to the other.
  EXPECT_EQ(SetParent(b, other), top);
  EXPECT_EQ(GetChildWindows(top), (std::vector<HWND>{a}));
  EXPECT_EQ(GetParent(b), other);
  EXPECT_EQ(SetParent(other, b), nullptr);  // no cycles
  // An owned window goes with its owner.
  HWND owned = CreateWindowEx(0, kRecordingClass, "owned", WS_POPUP, 0, 0, 10, 10, a);
  // The owner was given as the child a, but ownership is recorded on its top-level window.
  EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(owned));
}

TEST_F(WindowsTest, TopmostWindowsStayAboveTheOthers) {
  HWND plain = Top();
  HWND topmost = Top(WS_POPUP, WS_EX_TOPMOST);
  HWND later = Top();
  std::vector<HWND> z = GetTopLevelWindows();
  // Stays in front even though another window was created after it.
  EXPECT_EQ(z.front(), topmost);
  EXPECT_EQ(z[1], later);
  SetWindowPos(plain, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  z = GetTopLevelWindows();
  EXPECT_EQ(z[0], topmost);
  // HWND_TOP raises a window only within its own group: plain passes later but stays below
  // topmost.
  EXPECT_EQ(z[1], plain);
  SetWindowPos(plain, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetTopLevelWindows().front(), plain);
  // HWND_TOPMOST does more than reorder; it also sets the extended style bit.
  EXPECT_TRUE(GetWindowLong(plain, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

// DestroyWindow runs the whole teardown before it returns, so RecordingProc gets WM_NCDESTROY
// first and then this WM_SIZE for a window that is already gone.
LRESULT DestroyOnSize(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SIZE) DestroyWindow(hwnd);
  return RecordingProc(hwnd, message, wparam, lparam);
}
LRESULT DestroyOnMove(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_MOVE) DestroyWindow(hwnd);
  return RecordingProc(hwnd, message, wparam, lparam);
}

// Creation sends WM_SIZE and WM_MOVE itself, so it has to notice when the window dies inside
// either and return null instead of a dead handle.
TEST_F(WindowsTest, AWindowDestroyedByItsFirstSizeOrMoveIsNotCreated) {
  for (WNDPROC proc : {DestroyOnSize, DestroyOnMove}) {
    const char* name = proc == DestroyOnSize ? "GoesOnSize" : "GoesOnMove";
    WNDCLASS cls;
    cls.lpfnWndProc = proc;
    cls.lpszClassName = name;
    ASSERT_NE(RegisterClass(cls), 0);
    Log().clear();
    HWND w = CreateWindowEx(0, name, "brief", WS_POPUP | WS_VISIBLE, 0, 0, 50, 40, nullptr);
    EXPECT_EQ(w, nullptr) << name;
    EXPECT_EQ(GetTopLevelWindows().size(), 0u) << name;
    // Counted over the whole log because there is no handle to filter by. Exactly one shows that
    // creation didn't tear the window down a second time.
    EXPECT_EQ(std::count_if(Log().begin(), Log().end(),
                            [](const Seen& m) { return m.message == WM_NCDESTROY; }),
              1)
        << name;
    // A class name can be registered only once, so leaving it behind would make a repeated run
    // fail.
    UnregisterClass(name);
  }
}

// The internal lookup aborts on a bad handle, unlike the public calls, which report failure
// through their result.
TEST(WindowsDeathTest, AHandleThatIsNoWindowStopsWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(user_internal::Get(reinterpret_cast<HWND>(0x4321)), "is not a window");
}

TEST(WindowsDeathTest, CallsFromAnotherThreadAbort) {
  // In this style the child process runs the test again from its start, so the GetFocus below also
  // claims ownership there before the second thread calls in.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GetFocus();  // this thread owns the windows
  EXPECT_DEATH(
      {
        std::thread t([] { GetFocus(); });
        t.join();
      },
      "off the thread that owns the windows");
}

}  // namespace
}  // namespace win32::testing_user
