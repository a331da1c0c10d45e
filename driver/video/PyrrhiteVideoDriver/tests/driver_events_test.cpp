// Event registration and interrupt messages: registration rules, coalescing
// of messages before their deferred routine runs, restart.
#include "driver_fixture.h"

namespace drivertest {
namespace {

// The codes a registration can fail with here: the first for a message index above 6, the others
// for a handle that is unknown, names another kind of object, or lacks the right to set the event.
constexpr kio::Status kInvalidParameter = static_cast<kio::Status>(0xC000000Du);
constexpr kio::Status kInvalidHandle = static_cast<kio::Status>(0xC0000008u);
constexpr kio::Status kTypeMismatch = static_cast<kio::Status>(0xC0000024u);
constexpr kio::Status kAccessDenied = static_cast<kio::Status>(0xC0000022u);

// Raise makes an interrupt synchronous: it returns after the deferred routine has run, so the set
// counts can be compared exactly. Its assertion leaves only Raise, not the test that called it.
class driver_events : public DriverTest {
 protected:
  // Raises a message and waits until the driver has handled it.
  void Raise(unsigned message) {
    videosim::RaiseMessage(0, message);
    ASSERT_TRUE(videosim::WaitInterruptsHandled(0));
  }
};

TEST_F(driver_events, EachMessageSetsItsOwnEvent) {
  kio::Handle h = OpenCard();
  CountingEvent* ev[7];
  for (uint32_t i = 0; i < 7; ++i) ASSERT_EQ(RegisterEvent(h, i, NewEvent(&ev[i])), 0) << i;
  CountingEvent* extra;
  // Index 7 is one past the last message and is refused before any slot is touched.
  EXPECT_EQ(RegisterEvent(h, 7, NewEvent(&extra)), kInvalidParameter);
  for (unsigned m = 0; m < 7; ++m) {
    Raise(m);
    // After message m, events 0 to m have been set once and the later ones not at all, so a
    // message reaching the wrong slot shows up at once.
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(ev[i]->Sets(), i <= m ? 1 : 0) << m << " " << i;
  }
  // A message the driver has no interrupt for is not recognised.
  uint64_t dropped = kmdf::DroppedInterrupts();
  Raise(7);
  EXPECT_EQ(kmdf::DroppedInterrupts(), dropped + 1);
  kio::CloseHandle(h);
}

// The slots live in the device context, so a second open file replaces the registration of the
// first, and closing that file does not remove its own.
TEST_F(driver_events, RegistrationsBelongToTheDeviceNotTheFile) {
  kio::Handle h = OpenCard();
  CountingEvent* first;
  CountingEvent* second;
  ASSERT_EQ(RegisterEvent(h, 2, NewEvent(&first)), 0);
  kio::Handle other = OpenCard();
  ASSERT_EQ(RegisterEvent(other, 2, NewEvent(&second)), 0);
  kio::CloseHandle(other);  // survives the close of the file that sent it
  Raise(2);
  EXPECT_EQ(first->Sets(), 0);  // dropped by the re-registration
  EXPECT_EQ(second->Sets(), 1);
  kio::CloseHandle(h);
}

TEST_F(driver_events, BadHandlesLeaveTheSlotEmpty) {
  kio::Handle h = OpenCard();
  CountingEvent* old;
  ASSERT_EQ(RegisterEvent(h, 4, NewEvent(&old)), 0);

  // The handle holds its own reference, so the creator's can be released straight away.
  auto* not_event = new kio::KernelObject(kio::ObjectKind::Semaphore);
  kio::Handle sem = kio::InsertHandle(not_event, kio::kAccessAll);
  not_event->Release();
  CountingEvent* weak;
  // This handle does name an event, but it only allows waiting, not setting.
  kio::Handle no_modify = NewEvent(&weak, kio::kAccessSynchronize);
  struct Case {
    kio::Handle handle;
    kio::Status status;
  } cases[] = {{0, kInvalidHandle},
               {0x7FFF0, kInvalidHandle},
               {sem, kTypeMismatch},
               {no_modify, kAccessDenied}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    CountingEvent* good;
    // Each case starts from a fresh, valid registration. The bad handle must then return its error
    // and also remove that registration, which the unset event proves.
    ASSERT_EQ(RegisterEvent(h, 4, NewEvent(&good)), 0);
    EXPECT_EQ(RegisterEvent(h, 4, c.handle), c.status);
    Raise(4);
    EXPECT_EQ(good->Sets(), 0) << "the earlier registration was dropped";
  }
  // Replaced by the first case's valid event before any message was raised.
  EXPECT_EQ(old->Sets(), 0);
  EXPECT_EQ(weak->Sets(), 0);
  kio::CloseHandle(h);
}

TEST_F(driver_events, HandlesAreLookedUpInTheCallersProcess) {
  kio::Handle h = OpenCard();
  CountingEvent* mine;
  kio::Handle event = NewEvent(&mine);
  kio::ProcessId other = kio::CreateProcess();
  {
    // Within this scope requests are sent as the other process, whose handle table has no such
    // entry.
    kio::ProcessScope scope(other);
    kio::Handle theirs = OpenCard();
    // The same handle value means nothing in another process.
    EXPECT_EQ(RegisterEvent(theirs, 1, event), kInvalidHandle);
    kio::CloseHandle(theirs);
  }
  kio::DestroyProcess(other);
  // The same value succeeds in the process that owns the handle, and the slot emptied by the
  // failed attempt is filled.
  ASSERT_EQ(RegisterEvent(h, 1, event), 0);
  Raise(1);
  EXPECT_EQ(mine->Sets(), 1);
  kio::CloseHandle(h);
}

TEST_F(driver_events, TheDriverKeepsItsOwnReference) {
  kio::Handle h = OpenCard();
  CountingEvent* ev;
  kio::Handle e = NewEvent(&ev);
  ASSERT_EQ(RegisterEvent(h, 6, e), 0);
  EXPECT_EQ(kio::CloseHandle(e), 0);  // the library closed its handle
  Raise(6);                           // the driver's reference keeps the event alive
  // The counter can still be read because the registration keeps the object alive after its last
  // handle is closed.
  EXPECT_EQ(ev->Sets(), 1);
  kio::CloseHandle(h);
}

TEST_F(driver_events, MessagesBeforeTheDeferredRoutineCoalesce) {
  kio::Handle h = OpenCard();
  CountingEvent* vertical;
  CountingEvent* frame;
  ASSERT_EQ(RegisterEvent(h, 2, NewEvent(&vertical)), 0);
  ASSERT_EQ(RegisterEvent(h, 4, NewEvent(&frame)), 0);
  // With deferred calls held back, the three messages 2 queue one DPC, so their event is set once.
  // Message 4 has its own interrupt object and is not merged with them.
  kmdf::HoldDeferredCalls(true);
  videosim::RaiseMessage(0, 2);
  videosim::RaiseMessage(0, 2);
  videosim::RaiseMessage(0, 2);
  videosim::RaiseMessage(0, 4);
  kmdf::HoldDeferredCalls(false);
  ASSERT_TRUE(videosim::WaitInterruptsHandled(0));
  EXPECT_EQ(vertical->Sets(), 1);
  EXPECT_EQ(frame->Sets(), 1);
  // Once the DPC has run, the next message queues it again and the count goes to 2.
  Raise(2);
  EXPECT_EQ(vertical->Sets(), 2);
  kio::CloseHandle(h);
}

TEST_F(driver_events, FrameTicksRaiseTheirMessages) {
  kio::Handle h = OpenCard();
  CountingEvent* vertical;
  CountingEvent* field;
  CountingEvent* input_done;
  ASSERT_EQ(RegisterEvent(h, 2, NewEvent(&vertical)), 0);
  ASSERT_EQ(RegisterEvent(h, 6, NewEvent(&field)), 0);
  ASSERT_EQ(RegisterEvent(h, 0, NewEvent(&input_done)), 0);
  // One frame step raises both message 2 and message 6.
  videosim::StepFrames(0, 1);
  ASSERT_TRUE(videosim::WaitInterruptsHandled(0));
  EXPECT_EQ(vertical->Sets(), 1);
  EXPECT_EQ(field->Sets(), 1);
  // DMA completion raises its message only while unmasked.
  uint64_t bus = 0;
  ASSERT_EQ(Address(h, IOCTL_KESTREL_GET_INPUT_BUFFER_ADDRESS, &bus), 0);
  // Starts one input transfer and waits for its interrupts. The bus address is split over two
  // registers: 0x123456700 is written as 0x1 and 0x23456700.
  auto start = [&] {
    ASSERT_EQ(WriteRegister(h, kestrel::REG_INPUT_DMA_DESC(0), videosim::kAreaVanc << 28), 0);
    ASSERT_EQ(
        WriteRegister(h, kestrel::REG_INPUT_DMA_DESC(0) + 16, static_cast<uint32_t>(bus >> 32)), 0);
    ASSERT_EQ(WriteRegister(h, kestrel::REG_INPUT_DMA_DESC(0) + 20, static_cast<uint32_t>(bus)), 0);
    ASSERT_EQ(WriteRegister(h, kestrel::REG_INPUT_DMA_DESC(0) + 24, 16), 0);
    ASSERT_EQ(WriteRegister(h, kestrel::REG_INPUT_DMA_START, 1), 0);
    ASSERT_TRUE(videosim::WaitInterruptsHandled(0));
  };
  // The first transfer runs with the message still masked and must leave the event unset. Writing
  // 0 to the mask register then lets the second, identical transfer set it once.
  start();
  EXPECT_EQ(input_done->Sets(), 0);
  ASSERT_EQ(WriteRegister(h, kestrel::REG_INPUT_DMA_INT_MASK, 0), 0);
  start();
  EXPECT_EQ(input_done->Sets(), 1);
  kio::CloseHandle(h);
}

TEST_F(driver_events, RestartDropsEveryRegistration) {
  kio::Handle h = OpenCard();
  CountingEvent* ev[7];
  for (uint32_t i = 0; i < 7; ++i) ASSERT_EQ(RegisterEvent(h, i, NewEvent(&ev[i])), 0);
  // A restart passes through release-hardware, which empties the slots, so the seven messages
  // raised next find no event to set.
  ASSERT_EQ(videosim::RestartDevice(0), 0);
  for (unsigned m = 0; m < 7; ++m) Raise(m);
  for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(ev[i]->Sets(), 0) << i;
  // Registering again works as before.
  ASSERT_EQ(RegisterEvent(h, 3, NewEvent(&ev[3])), 0);
  // The status change arrives as message 3, the one slot registered again.
  videosim::SignalStatusChange(0, 0x111);
  ASSERT_TRUE(videosim::WaitInterruptsHandled(0));
  EXPECT_EQ(ev[3]->Sets(), 1);
  uint32_t status = 0;
  ASSERT_EQ(ReadRegister(h, kestrel::REG_INTERRUPT_STATUS, &status), 0);
  EXPECT_EQ(status, 0x111u);
  // The first read cleared the register, so the second returns 0: a status value can be fetched
  // only once.
  ASSERT_EQ(ReadRegister(h, kestrel::REG_INTERRUPT_STATUS, &status), 0);
  EXPECT_EQ(status, 0u) << "reading clears";
  kio::CloseHandle(h);
}

TEST_F(driver_events, RealTimeClockRaisesFramesOnItsOwn) {
  kio::Handle h = OpenCard();
  CountingEvent* frame;
  ASSERT_EQ(RegisterEvent(h, 4, NewEvent(&frame)), 0);
  videosim::SetClockMode(0, videosim::ClockMode::RealTime);
  // Waits for at least two frames and does not compare an exact count, since the clock now runs by
  // itself.
  EXPECT_TRUE(frame->WaitSets(2));
  // Stops the free-running clock before the file is closed.
  videosim::SetClockMode(0, videosim::ClockMode::Stepped);
  kio::CloseHandle(h);
}

}  // namespace
}  // namespace drivertest
