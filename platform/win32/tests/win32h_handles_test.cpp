// Handle-based services: handles and last error, events, recursive mutexes,
// counting semaphores, waits on several objects and threads with termination.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "wait_until.h"
#include "win32_handle_threads.h"
#include "win32_handles.h"
#include "win32_sync.h"
#include "win32_wait.h"

using namespace win32;

namespace {

// With the defaults this gives an auto-reset event that starts unsignalled. A failed creation is
// reported but does not end the test, so a null handle can still reach the caller.
HANDLE NewEvent(bool manual = false, bool initial = false) {
  HANDLE h = CreateEventA(nullptr, manual, initial, nullptr);
  EXPECT_NE(h, nullptr);
  return h;
}

// Runs `fn` on a thread made here and returns its exit code.
template <class Fn>
DWORD RunOnThread(Fn fn) {
  // The callable travels to the new thread by address in a box on this stack frame, since the
  // start routine takes only a void pointer. The wait comes before the return so that the thread
  // is done with the box by then.
  struct Box {
    Fn fn;
  } box{fn};
  HANDLE t = CreateThread(
      nullptr, 0, [](void* p) -> DWORD { return static_cast<Box*>(p)->fn(); }, &box, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, testing_support::kDefaultWaitMs), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  CloseHandle(t);
  return code;
}

}  // namespace

TEST(win32h_Handles, CloseTwiceAndUnknownHandlesFailWithInvalidHandle) {
  // Counts are compared with this starting value, so handles opened before the test do not matter.
  const std::size_t before = OpenHandleCount();
  HANDLE e = NewEvent();
  EXPECT_EQ(OpenHandleCount(), before + 1);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_EQ(OpenHandleCount(), before);

  // Clearing the last error first proves that the code read below comes from this CloseHandle.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A stale handle is never reused for a newer object.
  HANDLE e2 = NewEvent();
  EXPECT_NE(e2, e);
  // The stale value is used while e2 is open, so a failure here also shows that it does not reach
  // the newer event.
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e2);
}

TEST(win32h_Handles, WrongTypeIsRefusedAndLastErrorIsPerThread) {
  // A live handle of another type gives the same error as a closed one.
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_FALSE(SetEvent(m));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Starting at 1 makes the later check for 0 meaningful: the thread must have read its own fresh
  // last error. It then sets ERROR_ACCESS_DENIED, which must leave this thread's
  // ERROR_INVALID_HANDLE from SetEvent in place.
  DWORD other = 1;
  std::thread([&] {
    other = GetLastError();
    SetLastError(ERROR_ACCESS_DENIED);
  }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD err = 0;
  // This call hands its error back through the pointer, so the test reads err and not the last
  // error.
  EXPECT_EQ(ReferenceEvent(m, EVENT_MODIFY_STATE, &err), nullptr);
  EXPECT_EQ(err, ERROR_INVALID_HANDLE);
  // Named objects are not offered.
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(m);
}

TEST(win32h_Handles, InjectedCreationFailureHitsTheNthCreationOnly) {
  // The 2 counts creations from here: the first event succeeds, the second fails with the given
  // code, and the third succeeds because the injection is used up.
  InjectCreateFailure(ObjectType::Event, 2, ERROR_NO_SYSTEM_RESOURCES);
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
  HANDLE c = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(c, nullptr);
  CloseHandle(a);
  CloseHandle(c);
}

TEST(win32h_Events, AutoResetReleasesOneWaitManualResetStays) {
  HANDLE a = NewEvent(false, true);
  // A time-out of 0 polls without blocking. The event was created signalled, so this wait takes
  // the signal and the next one finds nothing.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  HANDLE m = NewEvent(true, false);
  EXPECT_TRUE(SetEvent(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(m));
  EXPECT_EQ(WaitForSingleObject(m, 10), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(m);
}

TEST(win32h_Events, ReferenceOutlivesTheHandleAndWakesAWaiter) {
  HANDLE e = NewEvent();
  DWORD err = 0;
  auto ref = ReferenceEvent(e, EVENT_MODIFY_STATE, &err);
  ASSERT_NE(ref, nullptr);
  // The reference is captured by value, so the thread holds its own share. The sleep makes it
  // likely that the wait below is already blocked, but the test also holds if Set comes first.
  std::thread setter([ref] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ref->Set();
  });
  EXPECT_EQ(WaitForSingleObject(e, testing_support::kDefaultWaitMs), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(e);
  ref->Set();  // still a live object for the holder of the reference
  // The event is auto-reset, but nothing waits on it after this Set, so the signal is still there
  // to be seen.
  EXPECT_TRUE(ref->IsSet());
}

TEST(win32h_Mutexes, RecursiveOwnershipAndNotOwner) {
  // TRUE makes this thread the owner at level one and the wait below adds level two, so two
  // releases are needed before another thread can get in, and a third one fails.
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // second level
  // Another thread cannot take it nor release it.
  EXPECT_EQ(RunOnThread([m] { return WaitForSingleObject(m, 20); }), WAIT_TIMEOUT);
  // The last error is per thread, so it is read on the thread that failed and carried back as its
  // exit code.
  EXPECT_EQ(RunOnThread([m] { return ReleaseMutex(m) ? 0u : GetLastError(); }), ERROR_NOT_OWNER);
  EXPECT_TRUE(ReleaseMutex(m));
  // One of two levels is still held here, so the other thread must time out again.
  EXPECT_EQ(RunOnThread([m] { return WaitForSingleObject(m, 20); }), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  // The mutex is free now. The thread releases it before ending, so no ownership is left with a
  // finished thread.
  EXPECT_EQ(RunOnThread([m] {
              DWORD r = WaitForSingleObject(m, testing_support::kDefaultWaitMs);
              ReleaseMutex(m);
              return r;
            }),
            WAIT_OBJECT_0);
  CloseHandle(m);
}

TEST(win32h_Semaphores, CountsAndRefusesZeroAndPastMaximum) {
  // An initial count of 3 above a maximum of 2 is refused.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE s = CreateSemaphoreA(nullptr, 2, 3, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

  struct Case {
    LONG release;
    BOOL ok;
    DWORD error;
    LONG previous;
  };
  // The rows run in order on one semaphore, starting from the count of 0 left by the waits above.
  // Releasing 2 takes it from 0 to 2, releasing 1 takes it from 2 to 3, and the last row finds it
  // full. Reordering them changes the expected results.
  const Case cases[] = {
      {0, FALSE, ERROR_INVALID_PARAMETER, -1},
      {-1, FALSE, ERROR_INVALID_PARAMETER, -1},
      {4, FALSE, ERROR_TOO_MANY_POSTS, -1},
      {2, TRUE, 0, 0},
      {2, FALSE, ERROR_TOO_MANY_POSTS, -1},  // 2 + 2 > 3: nothing changes
      {1, TRUE, 0, 2},
      {1, FALSE, ERROR_TOO_MANY_POSTS, -1},
  };
  for (const Case& c : cases) {
    // The -1 stays in place when a release is refused, which shows that a failed call does not
    // write the previous count.
    LONG previous = -1;
    SetLastError(0);
    EXPECT_EQ(ReleaseSemaphore(s, c.release, &previous), c.ok) << c.release;
    EXPECT_EQ(GetLastError(), c.error) << c.release;
    EXPECT_EQ(previous, c.previous) << c.release;
  }
  // Exactly three waits succeed, so the refused releases added nothing to the count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  CloseHandle(s);
}

TEST(win32h_Waits, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
  HANDLE h[3] = {NewEvent(), NewEvent(), NewEvent()};
  // Index 2 is set before index 1, so the result shows that array position decides and not the
  // order of signalling.
  SetEvent(h[2]);
  SetEvent(h[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 10), WAIT_TIMEOUT);
  // Wait-all takes every object together, and none while one is missing.
  SetEvent(h[0]);
  SetEvent(h[2]);
  // Index 1 was used up by the first wait above, so wait-all cannot finish. The next wait still
  // finds h[0] signalled, which proves that the failed wait-all took nothing.
  EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_OBJECT_0);
  // The check just above consumed h[0], so it must be set again; h[2] is still set from before.
  SetEvent(h[0]);
  SetEvent(h[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 0), WAIT_OBJECT_0);
  // After the successful wait-all, no event is left signalled.
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(0, h, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (HANDLE e : h) CloseHandle(e);
}

TEST(win32h_Waits, BlockedWaiterWakesOnTheObjectSetByAnotherThread) {
  // The semaphore starts at 0 and the event is never set, so only the release on the other thread
  // can end the wait, with index 1.
  HANDLE h[2] = {NewEvent(), CreateSemaphoreA(nullptr, 0, 1, nullptr)};
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ReleaseSemaphore(h[1], 1, nullptr);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, testing_support::kDefaultWaitMs),
            WAIT_OBJECT_0 + 1);
  t.join();
  for (HANDLE e : h) CloseHandle(e);
}

TEST(win32h_Threads, ExitCodeIdAndSignalledHandle) {
  // Static storage lets the captureless start routine reach this variable without a context
  // pointer.
  static std::atomic<DWORD> seen_id{0};
  DWORD id = 0;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        seen_id = GetCurrentThreadId();
        // The parameter carries the number 42 itself and not an address, and comes back as the
        // exit code.
        return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p));
      },
      reinterpret_cast<void*>(std::uintptr_t{42}), 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, testing_support::kDefaultWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(seen_id.load(), id);
  EXPECT_NE(id, GetCurrentThreadId());
  CloseHandle(t);

  // A count of 1 makes the very next thread creation fail.
  InjectCreateFailure(ObjectType::Thread, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CreateThread(
                nullptr, 0, [](void*) -> DWORD { return 0; }, nullptr, 0, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(win32h_Threads, TerminationSignalsAtOnceAndEndsTheThreadsNextWait) {
  struct Ctx {
    HANDLE gate;  // the thread blocks here until terminated
    std::atomic<DWORD> wait_result{0};
    std::atomic<bool> returned{false};
  };
  // Static, so the captureless routine can use it and it stays valid while the terminated thread
  // is still running.
  static Ctx ctx;
  ctx.gate = NewEvent();
  HANDLE t = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        ctx.wait_result = WaitForSingleObject(ctx.gate, INFINITE);
        ctx.returned = true;
        return 7;
      },
      nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // Nothing sets the gate, so the thread cannot finish by itself and its handle stays unsignalled.
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateThread(t, 3));
  // With a time-out of 0 this passes only if TerminateThread itself signalled the handle, without
  // waiting for the routine to return.
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 3u);
  // The blocked wait of the terminated thread fails instead of waiting on.
  EXPECT_TRUE(testing_support::WaitUntil([] { return ctx.returned.load(); }));
  EXPECT_EQ(ctx.wait_result.load(), WAIT_FAILED);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 3u);  // the routine's own return value is ignored
  CloseHandle(t);
  // The gate is closed only now because the thread waits on it until WaitUntil has seen it return.
  CloseHandle(ctx.gate);
}
