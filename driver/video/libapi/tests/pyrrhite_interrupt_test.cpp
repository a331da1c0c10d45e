// Interrupt dispatch and event hooks: each message the card raises reaches
// its events and hooks, in order, through driver, layer and library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel_card_registers.h"
#include "pyrrhite_fixture.h"
#include "wait_until.h"
#include "win32_handle_threads.h"
#include "win32_sync.h"
#include "win32_wait.h"

using namespace pyrrhite;
using namespace std::chrono_literals;

namespace {

// Records the events the library sets, by name, in order.
struct SignalLog {
  // Guards both containers below: Trace runs on the thread that sets an event, while the test
  // thread names events and reads the log.
  std::mutex mutex;
  std::map<HANDLE, std::string> names;
  std::vector<std::string> seen;
};
// Global because the trace function gets only the event handle and has no user pointer through
// which to reach a fixture.
SignalLog g_log;

void Trace(HANDLE event) {
  std::lock_guard<std::mutex> lock(g_log.mutex);
  // An event nobody named is logged as "?" rather than dropped, so an unexpected signal makes a
  // sequence comparison fail.
  auto it = g_log.names.find(event);
  g_log.seen.push_back(it == g_log.names.end() ? "?" : it->second);
}

// Counts calls of one hook and lets a test wait for them.
struct HookProbe {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  // Set it before registering the hook, as the test thread writes it without the lock. Zero ends
  // the hook's thread after that call.
  int result = 1;  // what the callback returns

  // Static, so it fits the plain callback pointer; the probe comes back through the user pointer
  // given at registration.
  static int Callback(void* user) {
    auto* p = static_cast<HookProbe*>(user);
    std::lock_guard<std::mutex> lock(p->mutex);
    ++p->calls;
    p->cv.notify_all();
    return p->result;
  }
  // Waits for a running total of at least n calls, not for n new ones, so a second expected call
  // is WaitCalls(2). Returns false when the time limit passes first.
  bool WaitCalls(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, testing_support::kDefaultWaitLimit, [&] { return calls >= n; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class pyrrhite_Interrupt : public pyrrhite_Device {
 protected:
  // The order matters: the acquire creates the events, their handles can then be named, and
  // tracing goes on last so that nothing set during the setup gets into the log.
  void SetUp() override {
    Start(1);
    device_ = KESTREL_DeviceAcquire(0);
    ASSERT_NE(device_, nullptr);
    // Belongs to the library and goes away with the handle, so it must not be used after the
    // release.
    state_ = DeviceGetState(device_);
    NameEvents();
    // The field hook marks the end of each reaction: the dispatch thread
    // serves messages one after another.
    ASSERT_EQ(KESTREL_FieldEvent(device_, HookProbe::Callback, &field_), 0u);
    // Trace is installed only on the next line, so no other thread looks at the map yet.
    g_log.names[state_->hooks[kHookField].load()->event] = "field";
    SetSignalTrace(Trace);
  }

  // Tracing stops first and the names go only after the release, so no later test inherits a label
  // for a handle value that comes up again. The leftover check has to come after the release but
  // before the base class stops the simulated system.
  void TearDown() override {
    SetSignalTrace(nullptr);
    // Null when the acquire failed or when the test has already released the card itself.
    if (device_) KESTREL_DeviceRelease(device_);
    {
      std::lock_guard<std::mutex> lock(g_log.mutex);
      g_log.names.clear();
      g_log.seen.clear();
    }
    ExpectNothingLeft();
    pyrrhite_Device::TearDown();
  }

  void NameEvents() {
    std::lock_guard<std::mutex> lock(g_log.mutex);
    for (unsigned c = 0; c < kChannels; ++c) {
      g_log.names[state_->input_frame_events[c]] = "in-frame" + std::to_string(c);
      g_log.names[state_->output_progress_events[c]] = "out-progress" + std::to_string(c);
      g_log.names[state_->input_dma_done_events[c]] = "in-dma" + std::to_string(c);
      g_log.names[state_->output_dma_done_events[c]] = "out-dma" + std::to_string(c);
    }
    g_log.names[state_->ancillary_event] = "anc";
  }

  // Call it only after the hook's registration succeeded: an empty slot holds a null record, which
  // is dereferenced here.
  void NameHook(HookSlot slot, const char* name) {
    std::lock_guard<std::mutex> lock(g_log.mutex);
    g_log.names[state_->hooks[slot].load()->event] = name;
  }

  // Raises `message` (status bits for the status change), then a field
  // message, and returns what the library set for the first.
  std::vector<std::string> React(unsigned message, uint32_t status_bits = 0) {
    {
      // Drops what earlier messages logged, so the result covers this message alone.
      std::lock_guard<std::mutex> lock(g_log.mutex);
      g_log.seen.clear();
    }
    // The field count runs on through the whole test, so the wait below is for one more than the
    // count so far.
    int before = field_.Calls();
    if (message == KESTREL_MSG_STATUS_CHANGE)
      videosim::SignalStatusChange(0, status_bits);
    else
      videosim::RaiseMessage(0, message);
    // The first message is finished before the field message is raised, which fixes the order of
    // the two in the log.
    EXPECT_TRUE(videosim::WaitInterruptsHandled(0));
    videosim::RaiseMessage(0, KESTREL_MSG_FIELD);
    EXPECT_TRUE(field_.WaitCalls(before + 1));
    std::lock_guard<std::mutex> lock(g_log.mutex);
    // Dispatch is serial, so once the field callback has run, all signals of the first message are
    // in the log.
    std::vector<std::string> seen = g_log.seen;
    EXPECT_FALSE(seen.empty());
    // Only a marker at the very end is removed. A message that sets nothing logs just "field" and
    // so returns an empty list; a signal that came after the marker would leave it in place and
    // fail the caller's comparison.
    if (!seen.empty() && seen.back() == "field") seen.pop_back();
    return seen;
  }

  KESTREL_HANDLE device_ = nullptr;
  DeviceState* state_ = nullptr;
  // A fixture member rather than a local, so it is still there when TearDown releases the device
  // and its hooks.
  HookProbe field_;
};

// Builds the order in which one group of channel events is finished before the next begins:
// Seq({"in-dma", "out-dma"}) gives in-dma0 to in-dma3, then out-dma0 to out-dma3.
std::vector<std::string> Seq(std::initializer_list<const char*> prefixes) {
  std::vector<std::string> out;
  for (const char* p : prefixes)
    for (int c = 0; c < 4; ++c) out.push_back(p + std::to_string(c));
  return out;
}

}  // namespace

TEST_F(pyrrhite_Interrupt, EveryMessageReachesItsEventsAndHooksInOrder) {
  HookProbe vertical, genlock, reference, vidmode;
  ASSERT_EQ(KESTREL_VerticalEvent(device_, HookProbe::Callback, &vertical), 0u);
  ASSERT_EQ(KESTREL_GenlockStateEvent(device_, HookProbe::Callback, &genlock), 0u);
  ASSERT_EQ(KESTREL_ReferenceSourceEvent(device_, HookProbe::Callback, &reference), 0u);
  ASSERT_EQ(KESTREL_VidmodeChangeEvent(device_, HookProbe::Callback, &vidmode), 0u);
  // Without these names the four hook events would appear as "?" in the sequences below.
  NameHook(kHookVertical, "vertical");
  NameHook(kHookGenlockState, "genlock");
  NameHook(kHookReferenceSource, "reference");
  NameHook(kHookVidmodeChange, "vidmode");

  EXPECT_EQ(React(KESTREL_MSG_INPUT_DMA_DONE), Seq({"in-dma"}));
  EXPECT_EQ(React(KESTREL_MSG_OUTPUT_DMA_DONE), Seq({"out-dma"}));
  // The vertical message sets both groups of DMA events before its hook: nine entries, the hook
  // last.
  auto vertical_seq = Seq({"in-dma", "out-dma"});
  vertical_seq.push_back("vertical");
  EXPECT_EQ(React(KESTREL_MSG_VERTICAL), vertical_seq);
  EXPECT_TRUE(vertical.WaitCalls(1));
  // Built by hand because the frame message goes channel by channel: in-frame0, out-progress0,
  // in-frame1 and so on, with the ancillary event last. Seq would put all the in-frame events
  // first.
  std::vector<std::string> frame;
  for (int c = 0; c < 4; ++c) {
    frame.push_back("in-frame" + std::to_string(c));
    frame.push_back("out-progress" + std::to_string(c));
  }
  frame.push_back("anc");
  EXPECT_EQ(React(KESTREL_MSG_FRAME), frame);
  EXPECT_EQ(React(KESTREL_MSG_RESERVED), std::vector<std::string>{});

  // With all three bits in one message, the hooks are signalled in a fixed order: genlock, video
  // mode, reference.
  const uint32_t all = kestrel::kStatusGenlockStateChange | kestrel::kStatusVideoModeChange |
                       kestrel::kStatusReferenceSourceChange;
  EXPECT_EQ(React(KESTREL_MSG_STATUS_CHANGE, all),
            (std::vector<std::string>{"genlock", "vidmode", "reference"}));
  // The log shows only that the event was set. The callback runs later on the hook's own thread,
  // so its count has to be waited for.
  EXPECT_TRUE(genlock.WaitCalls(1));
  EXPECT_TRUE(vidmode.WaitCalls(1));
  EXPECT_TRUE(reference.WaitCalls(1));
  EXPECT_EQ(React(KESTREL_MSG_STATUS_CHANGE, kestrel::kStatusReferenceSourceChange),
            std::vector<std::string>{"reference"});
  EXPECT_TRUE(reference.WaitCalls(2));
  // The second message carried only the reference bit, so these two stay at their single call.
  EXPECT_EQ(genlock.Calls(), 1);
  EXPECT_EQ(vidmode.Calls(), 1);

  // The per-channel events are auto-reset and stay set for the next waiter.
  EXPECT_EQ(win32::WaitForSingleObject(state_->input_frame_events[3], 0), win32::WAIT_OBJECT_0);
  // The wait before this one used up the signal, so a second poll with no waiting time finds the
  // event clear.
  EXPECT_EQ(win32::WaitForSingleObject(state_->input_frame_events[3], 0), win32::WAIT_TIMEOUT);
}

// An empty slot must add nothing: a signal for it would show up as an extra "?" entry. The
// vertical message still sets its eight DMA events.
TEST_F(pyrrhite_Interrupt, UnregisteredHooksArePassedOver) {
  EXPECT_EQ(React(KESTREL_MSG_STATUS_CHANGE, kestrel::kStatusGenlockStateChange),
            std::vector<std::string>{});
  EXPECT_EQ(React(KESTREL_MSG_VERTICAL), Seq({"in-dma", "out-dma"}));
}

TEST_F(pyrrhite_Interrupt, FailedStatusReadRaisesNoHook) {
  HookProbe genlock;
  ASSERT_EQ(KESTREL_GenlockStateEvent(device_, HookProbe::Callback, &genlock), 0u);
  NameHook(kHookGenlockState, "genlock");
  // The dispatch thread's status read is the next request; it fails.
  kio::InjectFailure("SystemBuffer", 0, static_cast<kio::Status>(0xC000009A));
  // The genlock bit is set on the card, but the dispatch thread learns of it only through the read
  // that fails, so just the field marker is logged.
  EXPECT_EQ(React(KESTREL_MSG_STATUS_CHANGE, kestrel::kStatusGenlockStateChange),
            std::vector<std::string>{});
  EXPECT_EQ(genlock.Calls(), 0);
}

TEST_F(pyrrhite_Interrupt, CallbackReturningZeroIsCalledOnceAndReRegistrationGives4060) {
  HookProbe vertical;
  vertical.result = 0;
  ASSERT_EQ(KESTREL_VerticalEvent(device_, HookProbe::Callback, &vertical), 0u);
  NameHook(kHookVertical, "vertical");
  React(KESTREL_MSG_VERTICAL);
  // The first call must have happened before more messages are raised; otherwise several signals
  // could merge into one call and hide a hook that wrongly keeps running.
  ASSERT_TRUE(vertical.WaitCalls(1));
  React(KESTREL_MSG_VERTICAL);
  React(KESTREL_MSG_VERTICAL);
  // The hook's thread has ended: no further call, and the slot stays taken.
  DWORD code = 1;
  // The record stays in its slot after the thread has ended, so its thread handle can still be
  // waited on and asked for the exit code.
  ASSERT_EQ(win32::WaitForSingleObject(state_->hooks[kHookVertical].load()->thread, 5000),
            win32::WAIT_OBJECT_0);
  // The code starts at 1, so the zero checked next must come from this call.
  ASSERT_TRUE(win32::GetExitCodeThread(state_->hooks[kHookVertical].load()->thread, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(vertical.Calls(), 1);
  HookProbe other;
  testing::internal::CaptureStdout();
  // A slot counts as taken even when its thread has ended, so the vertical hook is refused just
  // like the field hook that is still running.
  EXPECT_EQ(KESTREL_VerticalEvent(device_, HookProbe::Callback, &other), 4060u);
  EXPECT_EQ(KESTREL_FieldEvent(device_, HookProbe::Callback, &other), 4060u);
  // The refusal is silent, unlike the creation failures, which print a message.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Raises both a vertical and a field message, so either refused registration would show up in
  // the other probe's count.
  React(KESTREL_MSG_VERTICAL);
  EXPECT_EQ(other.Calls(), 0);  // the first field callback is kept
}

TEST_F(pyrrhite_Interrupt, HookCreationFailuresPrintTheirMessageAndLeaveTheSlotEmpty) {
  struct Case {
    const char* export_name;
    KESTREL_STATUS (*fn)(KESTREL_HANDLE, KESTREL_EventCallback, void*);
    std::function<void()> inject;
    KESTREL_STATUS code;
  };
  // The failures hit three different steps: the hook's record, an event and the thread. The
  // printed text is the same for all of them; only the code differs, so 1450 is printed as 0x5aa
  // and 8 as 0x8.
  const Case cases[] = {
      {"KESTREL_GenlockStateEvent", KESTREL_GenlockStateEvent,
       [] { FailNextAllocation(Allocation::HookRecord); }, 1450},
      {"KESTREL_ReferenceSourceEvent", KESTREL_ReferenceSourceEvent,
       [] {
         win32::InjectCreateFailure(win32::ObjectType::Event, 2, win32::ERROR_NO_SYSTEM_RESOURCES);
       },
       1450},
      {"KESTREL_VidmodeChangeEvent", KESTREL_VidmodeChangeEvent,
       [] {
         win32::InjectCreateFailure(win32::ObjectType::Thread, 1, win32::ERROR_NOT_ENOUGH_MEMORY);
       },
       8},
  };
  HookProbe probe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.export_name);
    // Counted before the failure is armed, so the later comparison shows that objects made before
    // the failing step were closed again.
    const std::size_t handles = win32::OpenHandleCount();
    c.inject();
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.fn(device_, HookProbe::Callback, &probe), c.code);
    char expected[128];
    std::snprintf(expected, sizeof expected, "%s: Failed creating an event.\nError: 0x%lx\n",
                  c.export_name, static_cast<unsigned long>(c.code));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(win32::OpenHandleCount(), handles);
    // The slot is free for a later registration.
    EXPECT_EQ(c.fn(device_, HookProbe::Callback, &probe), 0u);
  }
}

TEST_F(pyrrhite_Interrupt, StateChecksOfRegistrationAndDispatch) {
  HookProbe probe;
  EXPECT_EQ(KESTREL_FieldEvent(nullptr, HookProbe::Callback, &probe), 0xC000000Du);
  EXPECT_EQ(KESTREL_VerticalEvent(device_, nullptr, nullptr), 0xC000000Du);
  // The acquire has already enabled the interrupts, so enabling them again gives 4060; disabling
  // them twice does the same.
  EXPECT_EQ(InterruptEventsEnable(device_), 4060u);
  EXPECT_EQ(InterruptEventsEnable(nullptr), 0xC000000Du);
  EXPECT_EQ(InterruptEventsDisable(device_), 0u);
  EXPECT_FALSE(InterruptEventsEnabled(device_));
  EXPECT_EQ(InterruptEventsDisable(device_), 4060u);
  EXPECT_EQ(InterruptEventsEnable(device_), 0u);
  EXPECT_TRUE(InterruptEventsEnabled(device_));
  // Dispatch works again after the restart: the new events were registered.
  EXPECT_EQ(React(KESTREL_MSG_INPUT_DMA_DONE), Seq({"in-dma"}));
}

// A second full acquire of a card already held is refused with a clear text,
// and the first handle keeps its interrupts; a register-only handle beside
// it is still allowed.
TEST_F(pyrrhite_Interrupt, SecondAcquireOfAHeldCardIsRefusedAndTheFirstKeepsItsInterrupts) {
  // Taken while the first handle is held, so an equal count later means the refused acquire kept
  // nothing open.
  std::size_t handles = win32::OpenHandleCount();
  testing::internal::CaptureStdout();
  KESTREL_HANDLE second = KESTREL_DeviceAcquire(0);
  std::string printed = testing::internal::GetCapturedStdout();
  // Comes before the assertion, which would leave the test and keep an unexpected second handle
  // open.
  if (second) KESTREL_DeviceRelease(second);
  ASSERT_EQ(second, nullptr);
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_SHARING_VIOLATION);
  EXPECT_STREQ(KESTREL_GetLastErr(),
               "the card is already acquired; release its handle before acquiring it again");
  EXPECT_NE(printed.find("already acquired"), std::string::npos) << printed;
  EXPECT_EQ(win32::OpenHandleCount(), handles);
  EXPECT_EQ(AcquiredDeviceCount(), 1u);
  EXPECT_EQ(React(KESTREL_MSG_INPUT_DMA_DONE), Seq({"in-dma"}));

  KESTREL_HANDLE registers = KESTREL_DeviceAcquireNoDMA(0);
  ASSERT_NE(registers, nullptr);
  uint32_t v = 0;
  EXPECT_TRUE(KESTREL_ReadWriteAddr(registers, 1, 0x024, &v));
  KESTREL_DeviceRelease(registers);
  // Releasing the register-only handle must not stop the interrupts of the full one.
  EXPECT_EQ(React(KESTREL_MSG_OUTPUT_DMA_DONE), Seq({"out-dma"}));
}

TEST_F(pyrrhite_Interrupt, ReleaseDuringASlowCallbackTerminatesItsThreadAfterTheTimeout) {
  // The callback reports entered, waits for open and reports returned; the mutex guards all three
  // flags.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    bool returned = false;
  };
  // Static, because the callback still uses it after the release has returned, and because a
  // lambda without captures can reach it and still convert to the callback type.
  static Gate gate;
  ASSERT_EQ(KESTREL_VerticalEvent(
                device_,
                [](void*) {
                  std::unique_lock<std::mutex> lock(gate.mutex);
                  gate.entered = true;
                  gate.cv.notify_all();
                  // The wait gives the mutex up, so the test can lock it while the callback is
                  // held here.
                  gate.cv.wait(lock, [] { return gate.open; });
                  gate.returned = true;
                  gate.cv.notify_all();
                  return 1;
                },
                nullptr),
            0u);
  videosim::RaiseMessage(0, KESTREL_MSG_VERTICAL);
  {
    // The callback must be inside before the release starts; an idle hook thread could stop at
    // once and the timeout would not be tested.
    std::unique_lock<std::mutex> lock(gate.mutex);
    ASSERT_TRUE(
        gate.cv.wait_for(lock, testing_support::kDefaultWaitLimit, [] { return gate.entered; }));
  }
  // Short only for this test: the base fixture's TearDown sets 10000 again.
  SetThreadStopTimeout(50);
  auto start = std::chrono::steady_clock::now();
  KESTREL_DeviceRelease(device_);
  // Keeps TearDown from releasing the same handle twice.
  device_ = nullptr;
  auto took = std::chrono::steady_clock::now() - start;
  // It gave the callback its time; that it returned at all, with the
  // callback still held, shows it did not wait for it.
  EXPECT_GE(took, 50ms);
  // The callback finishes later and its thread ends without touching what
  // the release freed.
  std::unique_lock<std::mutex> lock(gate.mutex);
  gate.open = true;
  gate.cv.notify_all();
  EXPECT_TRUE(
      gate.cv.wait_for(lock, testing_support::kDefaultWaitLimit, [] { return gate.returned; }));
}

// Uses the base fixture to start two cards, so it also has to release them and check for leftovers
// itself.
TEST_F(pyrrhite_Device, TwoCardsKeepSeparateStates) {
  Start(2);
  KESTREL_HANDLE a = KESTREL_DeviceAcquire(0);
  KESTREL_HANDLE b = KESTREL_DeviceAcquire(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(DeviceGetState(a), DeviceGetState(b));
  HookProbe fa, fb;
  ASSERT_EQ(KESTREL_FieldEvent(a, HookProbe::Callback, &fa), 0u);
  ASSERT_EQ(KESTREL_FieldEvent(b, HookProbe::Callback, &fb), 0u);
  videosim::RaiseMessage(1, KESTREL_MSG_FIELD);
  ASSERT_TRUE(fb.WaitCalls(1));
  // The message went to card 1 and its callback has run, while the probe of card 0 saw nothing.
  EXPECT_EQ(fa.Calls(), 0);
  // Releasing the first card leaves the second one fully working.
  KESTREL_DeviceRelease(a);
  EXPECT_EQ(DeviceGetState(a), nullptr);
  ASSERT_NE(DeviceGetState(b), nullptr);
  EXPECT_TRUE(InterruptEventsEnabled(b));
  videosim::RaiseMessage(1, KESTREL_MSG_FIELD);
  EXPECT_TRUE(fb.WaitCalls(2));
  uint32_t v = 0;
  EXPECT_TRUE(KESTREL_ReadWriteAddr(b, 1, kestrel::REG_VIDEO_STATUS, &v));
  KESTREL_DeviceRelease(b);
  // Must run before TearDown stops the system, with both handles released.
  ExpectNothingLeft();
}
