// Threads, events, the re-entrant lock and per-thread message queues.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "tl_message_queue.h"
#include "tl_sync.h"
#include "tl_thread.h"
#include "wait_until.h"

using namespace win32;

TEST(Win32Event, AutoResetReleasesOneWaiterAndFallsBack) {
  // Created already set, so the first wait succeeds at once and consumes the signal.
  Event e(Event::Reset::kAuto, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));  // fell back to unset
  EXPECT_FALSE(e.Wait(20));
}

TEST(Win32Event, ManualResetReleasesAllUntilReset) {
  Event e(Event::Reset::kManual);
  std::atomic<int> released{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      // Threads may reach this wait before or after Set; a manual-reset event stays set, so both
      // kinds get through.
      if (e.Wait(testing_support::kDefaultWaitMs)) ++released;
    });
  e.Set();
  for (auto& t : ts) t.join();
  EXPECT_EQ(released, 3);
  EXPECT_TRUE(e.Wait(0));
  e.ResetEvent();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Win32Event, TimedWaitReturnsFalseAfterRoughlyTheTimeout) {
  Event e;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.Wait(30));
  // One millisecond of slack allows for timer rounding. There is no upper bound, since a busy
  // machine may wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(29));
}

TEST(Win32CriticalSection, IsReentrantAndExcludesOthers) {
  CriticalSection cs;
  cs.Enter();
  cs.Enter();
  // Starts as true so that the check below passes only if the other thread really tried and was
  // refused. A second thread is needed because the owner may re-enter its own lock.
  std::atomic<bool> other_got_it{true};
  std::thread t([&] {
    other_got_it = cs.TryEnter();
    if (other_got_it) cs.Leave();
  });
  t.join();
  EXPECT_FALSE(other_got_it);
  // Two Enter calls need two Leave calls before another thread can take the lock.
  cs.Leave();
  cs.Leave();
  std::thread t2([&] {
    other_got_it = cs.TryEnter();
    if (other_got_it) cs.Leave();
  });
  t2.join();
  EXPECT_TRUE(other_got_it);
}

namespace {
class QueueThread : public Thread {
 public:
  // Joins here because Execute uses this class's members, which are destroyed before the base
  // destructor runs.
  ~QueueThread() override { Join(); }
  std::vector<uintptr_t> got;
  Event ready{Event::Reset::kManual};
  std::string seen_name;

 protected:
  void Execute() override {
    // The queue and the name must be in place before `ready` is set: tests wait for that event and
    // then post to the queue or read other members.
    EnsureMessageQueue(4);
    seen_name = CurrentThreadName();
    ready.Set();
    ThreadMessage m;
    // Messages still queued when Terminated becomes true are collected by the Peek loop
    // afterwards, so an accepted post isn't lost.
    while (!Terminated()) {
      if (GetThreadMessage(m)) got.push_back(m.wparam);
    }
    while (FindMessageQueue(Id())->Peek(m)) got.push_back(m.wparam);
  }
};
}  // namespace

TEST(Win32Thread, NamesAreCutTo15AndTerminateWakesTheQueueWait) {
  QueueThread t;
  t.set_name("AVeryLongThreadNameIndeed");
  t.Start();
  ASSERT_TRUE(t.ready.Wait(testing_support::kDefaultWaitMs));
  EXPECT_NE(t.Id(), 0u);
  EXPECT_NE(t.Id(), CurrentThreadId());
  // Nothing was posted, so the thread may be blocked waiting for a message; Terminate has to wake
  // it for WaitFor to succeed.
  t.Terminate();
  EXPECT_TRUE(t.WaitFor(testing_support::kDefaultWaitMs));
  EXPECT_EQ(t.seen_name,
            "AVeryLongThrea"
            "d");
  EXPECT_TRUE(t.Finished());
}

TEST(Win32MessageQueue, PostFailsWhenFullOrGoneAndKeepsOrder) {
  MessageQueue q(3);
  for (uintptr_t i = 1; i <= 3; ++i) EXPECT_TRUE(q.Post({kWmUser, i, 0}));
  EXPECT_FALSE(q.Post({kWmUser, 4, 0}));
  ThreadMessage m;
  for (uintptr_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(q.Get(m, 0));
    EXPECT_EQ(m.wparam, i);
  }
  EXPECT_FALSE(q.Get(m, 10));
  for (uintptr_t i = 5; i <= 7; ++i) q.Post({kWmUser, i, 0});
  std::vector<ThreadMessage> batch;
  ASSERT_EQ(q.GetAll(batch, 0), 3u);
  for (uintptr_t i = 0; i < 3; ++i) EXPECT_EQ(batch[i].wparam, 5 + i);
  EXPECT_EQ(q.GetAll(batch, 10), 0u);
  q.Post({kWmUser, 9, 0});
  // Close hands back what was never read, here the single message 9, and later posts fail.
  auto rest = q.Close();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].wparam, 9u);
  EXPECT_FALSE(q.Post({kWmUser, 10, 0}));
}

TEST(Win32MessageQueue, ThreadQueueExistsOnlyWhileItsThreadOwnsIt) {
  QueueThread t;
  t.Start();
  ASSERT_TRUE(t.ready.Wait(testing_support::kDefaultWaitMs));
  ThreadId id = t.Id();
  int posted = 0;
  // Capacity 4: posts fail once the queue is full and the thread is slow.
  for (uintptr_t i = 0; i < 4; ++i) posted += PostThreadMessage(id, kWmUser, i, 0);
  EXPECT_GE(posted, 1);
  t.Terminate();
  // `got` is filled by the other thread without a lock, so it is read only after the join.
  t.Join();
  EXPECT_EQ(static_cast<int>(t.got.size()), posted);
  for (size_t i = 0; i < t.got.size(); ++i) EXPECT_EQ(t.got[i], i);
  EXPECT_FALSE(PostThreadMessage(id, kWmUser, 0, 0));  // thread gone
  EXPECT_FALSE(PostThreadMessage(0xFFFFFFF0u, kWmUser, 0, 0));
}
