// The main message loop: FIFO tasks from many threads, timers, quit and the
// quit signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tl_message_loop.h"
#include "wait_until.h"

using namespace win32;

TEST(Win32MessageLoop, TasksFromManyThreadsRunInPostOrderPerThread) {
  MessageLoop loop;
  std::vector<std::pair<int, int>> seen;  // touched on the loop thread only
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < 500; ++i) loop.PostTask([&seen, p, i] { seen.emplace_back(p, i); });
    });
  for (auto& t : producers) t.join();
  loop.PostTask([&] { loop.Quit(3); });
  EXPECT_EQ(loop.Run(), 3);
  ASSERT_EQ(seen.size(), 2000u);
  int last[4] = {-1, -1, -1, -1};
  for (auto [p, i] : seen) {
    EXPECT_EQ(i, last[p] + 1);
    last[p] = i;
  }
}

// Posts that race the loop's own wake-up handling: every post, made while
// the loop is busy, idle or just waking, must run without another post to
// push it along. A lost wake shows as a task that never runs.
TEST(Win32MessageLoop, EveryPostWakesTheLoopEvenWhenItRacesTheWakeUp) {
  MessageLoop loop;
  std::thread runner([&] { loop.Run(); });
  std::vector<std::thread> posters;
  std::atomic<int> stuck{0};
  for (int p = 0; p < 3; ++p)
    posters.emplace_back([&] {
      for (int i = 0; i < 3000 && stuck == 0; ++i) {
        std::atomic<bool> ran{false};
        loop.PostTask([&ran] { ran = true; });
        auto deadline = std::chrono::steady_clock::now() + testing_support::kDefaultWaitLimit;
        while (!ran && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (!ran) ++stuck;
      }
    });
  for (auto& t : posters) t.join();
  loop.Quit(0);
  runner.join();
  EXPECT_EQ(stuck.load(), 0);
}

TEST(Win32MessageLoop, TasksQueuedAtQuitAreDroppedUnrun) {
  MessageLoop loop;
  int ran = 0;
  loop.PostTask([&] {
    ++ran;
    loop.Quit();
  });
  loop.PostTask([&] { ran += 100; });
  EXPECT_EQ(loop.Run(), 0);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(loop.PostTask([] {}));
}

// The quitting timer counts its own ticks from the kill on, so however the
// two timers' ticks interleave on a slow machine, the killed one has had
// time to tick again had the kill not held.
TEST(Win32MessageLoop, TimersRepeatUntilKilled) {
  MessageLoop loop;
  int a = 0, b = 0, b_at_kill = -1;
  uint32_t ta = 0;
  ta = loop.SetTimer(5, [&] {
    if (++a == 3) {
      loop.KillTimer(ta);
      b_at_kill = b;
    }
  });
  loop.SetTimer(40, [&] {
    ++b;
    if (b_at_kill >= 0 && b >= b_at_kill + 2) loop.Quit();
  });
  loop.Run();
  EXPECT_EQ(a, 3);
  EXPECT_GE(b, 2);
}

TEST(Win32MessageLoop, QuitFromAnotherThreadEndsABlockedLoop) {
  MessageLoop loop;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.Quit(7);
  });
  EXPECT_EQ(loop.Run(), 7);
  t.join();
}

TEST(Win32MessageLoop, QuitSignalsBecomeQuitRequests) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    MessageLoop loop;
    loop.InstallQuitSignals();
    bool after = false;
    loop.PostTask([&] { raise(sig); });
    loop.PostTask([&] { after = true; });  // dropped: the signal quits first
    EXPECT_EQ(loop.Run(), 0) << sig;
    EXPECT_FALSE(after) << sig;
  }
}
