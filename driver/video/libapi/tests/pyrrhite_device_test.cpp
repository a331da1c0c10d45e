// The device layer through the library's exports, down the whole stack to
// the simulated cards.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kestrel_card_registers.h"
#include "kestrel_ioctl.h"
#include "pyrrhite_fixture.h"
#include "transport.h"
#include "win32_handle_threads.h"
#include "win32_sync.h"
#include "win32_wait.h"

using namespace pyrrhite;

namespace {

// Drives acquire, register and block access, release and the event wrappers against simulated
// cards. A test starts a number of cards, works through handles and then checks with
// ExpectNothingLeft that handles and other resources are gone. Failures are brought about by
// injection at a chosen call or by a transport put in front of the real one, and the printed text
// is captured to check what the host would see.
constexpr uint32_t kBlockSize = 2u * 1024 * 1024;

// Checks that an acquire prints nothing, whether it succeeds or returns null. Only one stdout
// capture can be active at a time, so this must not be called inside another one.
KESTREL_HANDLE AcquireQuietly(int index) {
  testing::internal::CaptureStdout();
  KESTREL_HANDLE h = KESTREL_DeviceAcquire(index);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "") << "acquire " << index;
  return h;
}

}  // namespace

// Two handles are held at once, so the test also shows that acquiring the second card does not
// disturb the first.
TEST_F(pyrrhite_Device, ScanAndAcquireFollowEnumerationOrder) {
  Start(2);
  EXPECT_EQ(KESTREL_DeviceScan(), 2);
  EXPECT_STREQ(KESTREL_GetLastErr(), "");
  KESTREL_HANDLE a = AcquireQuietly(0);
  KESTREL_HANDLE b = AcquireQuietly(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The two handles reach two cards: block memory written through one is
  // not seen through the other.
  std::vector<uint8_t> pa(256, 0xA5), pb(256, 0x5A), back(256);
  // Both writes use the same offset and come before either read; if the handles shared memory, the
  // first read would return 0x5A instead of 0xA5.
  ASSERT_TRUE(KESTREL_ReadWriteBlock(a, 0, 0x1000, 256, pa.data()));
  ASSERT_TRUE(KESTREL_ReadWriteBlock(b, 0, 0x1000, 256, pb.data()));
  ASSERT_TRUE(KESTREL_ReadWriteBlock(a, 1, 0x1000, 256, back.data()));
  EXPECT_EQ(back, pa);
  ASSERT_TRUE(KESTREL_ReadWriteBlock(b, 1, 0x1000, 256, back.data()));
  EXPECT_EQ(back, pb);
  // Beyond the cards, and negative: null without a word.
  EXPECT_EQ(AcquireQuietly(2), nullptr);
  EXPECT_EQ(AcquireQuietly(-1), nullptr);
  KESTREL_DeviceRelease(a);
  KESTREL_DeviceRelease(b);
  ExpectNothingLeft();
}

TEST_F(pyrrhite_Device, NoCardPresent) {
  Start(0);
  EXPECT_EQ(KESTREL_DeviceScan(), 0);
  EXPECT_EQ(AcquireQuietly(0), nullptr);
  ExpectNothingLeft();
}

TEST_F(pyrrhite_Device, RegisterRoundTripBoundsAndDirections) {
  Start(1);
  KESTREL_HANDLE h = KESTREL_DeviceAcquireNoDMA(0);
  ASSERT_NE(h, nullptr);
  // Register-only: the open file and nothing else.
  EXPECT_EQ(win32::OpenHandleCount(), handles_before_ + 1);
  EXPECT_FALSE(InterruptEventsEnabled(h));

  // Any direction but 1 writes.
  for (int direction : {0, 2, -1}) {
    // Each pass writes a different value, 6, 8 and 5, so a write that did nothing would leave the
    // previous value and be noticed.
    uint32_t v = 0x5u + static_cast<uint32_t>(direction + 1);
    ASSERT_TRUE(KESTREL_ReadWriteAddr(h, direction, kestrel::REG_OUTPUT_VANC_ENABLE, &v))
        << direction;
    uint32_t back = 0;
    ASSERT_TRUE(KESTREL_ReadWriteAddr(h, 1, kestrel::REG_OUTPUT_VANC_ENABLE, &back));
    EXPECT_EQ(back, v) << direction;
  }
  uint32_t v = 0xDEADBEEF;
  // 1048572 is 1 MB minus 4, the last offset at which a whole register fits; the next one,
  // 1048576, is already outside.
  EXPECT_TRUE(KESTREL_ReadWriteAddr(h, 1, 1048572, &v));
  EXPECT_FALSE(KESTREL_ReadWriteAddr(h, 1, 1048576, &v));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_PARAMETER);
  // Adding the 4 bytes of a register to this offset wraps to 2 in 32 bits, so a bounds check done
  // by plain addition would let it pass.
  EXPECT_FALSE(KESTREL_ReadWriteAddr(h, 0, 0xFFFFFFFE, &v));
  // A null value pointer sends nothing.
  EXPECT_FALSE(KESTREL_ReadWriteAddr(h, 1, 0, nullptr));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_PARAMETER);
  // A handle that is not an open device.
  EXPECT_FALSE(KESTREL_ReadWriteAddr(nullptr, 1, 0, &v));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_HANDLE);

  // The register accessor never hands on an unread value.
  uint32_t out = 0x12345678;
  // out starts with a recognisable value, so the zero expected next proves that the failed read
  // overwrote it.
  EXPECT_FALSE(RegisterRead(h, 1048576, &out));
  EXPECT_EQ(out, 0u);

  testing::internal::CaptureStdout();
  KESTREL_DeviceRelease(h);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ExpectNothingLeft();
}

TEST_F(pyrrhite_Device, BlockRoundTripAndBounds) {
  Start(1);
  KESTREL_HANDLE h = KESTREL_DeviceAcquireNoDMA(0);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> data(4096);
  // Neighbouring bytes differ by 7 modulo 256 (3, 10, 17 and so on), so data shifted by a byte
  // would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  // The last 4096 bytes of the block end exactly at its limit, which must still be accepted.
  ASSERT_TRUE(KESTREL_ReadWriteBlock(h, 0, kBlockSize - 4096, 4096, data.data()));
  std::vector<uint8_t> back(4096, 0);
  ASSERT_TRUE(KESTREL_ReadWriteBlock(h, 1, kBlockSize - 4096, 4096, back.data()));
  EXPECT_EQ(back, data);

  std::vector<uint8_t> whole(kBlockSize);
  EXPECT_TRUE(KESTREL_ReadWriteBlock(h, 1, 0, kBlockSize, whole.data()));
  // The length alone is valid, but starting at 1 it ends one byte past the block, so offset and
  // length must be checked together.
  EXPECT_FALSE(KESTREL_ReadWriteBlock(h, 1, 1, kBlockSize, whole.data()));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_PARAMETER);
  // Offset plus length wraps to 0x10 in 32 bits, which would look like a small, valid end.
  EXPECT_FALSE(KESTREL_ReadWriteBlock(h, 0, 0xFFFFFFF0u, 0x20, whole.data()));
  // Length 0 copies nothing.
  uint8_t sentinel = 0xEE;
  EXPECT_TRUE(KESTREL_ReadWriteBlock(h, 1, 0, 0, &sentinel));
  EXPECT_EQ(sentinel, 0xEE);
  KESTREL_DeviceRelease(h);
  ExpectNothingLeft();
}

// The test looks at the device state while the handle is open, then at the card through a second
// handle once the first is released.
TEST_F(pyrrhite_Device, FullAcquireMapsBuffersAndReleaseUndoesAll) {
  Start(1);
  KESTREL_HANDLE h = AcquireQuietly(0);
  ASSERT_NE(h, nullptr);
  DeviceState* s = DeviceGetState(h);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->input_buffer_address, 0u);
  EXPECT_NE(s->output_buffer_address, 0u);
  EXPECT_NE(s->input_bus_address, 0u);
  EXPECT_NE(s->output_bus_address, 0u);
  EXPECT_TRUE(InterruptEventsEnabled(h));
  for (uint8_t depth : s->playout_depths) EXPECT_EQ(depth, 16);
  // The playout mapping is writable and is the driver's buffer.
  auto* out = reinterpret_cast<volatile uint8_t*>(s->output_buffer_address);
  out[0] = 0x42;
  EXPECT_EQ(out[0], 0x42);
  // DMA interrupts are unmasked while dispatch runs and masked after release.
  auto* card = videosim::GetCard(0);
  ASSERT_NE(card, nullptr);
  // The masks are read through a separate register-only handle, because h can no longer be used
  // once it is released.
  KESTREL_HANDLE probe = KESTREL_DeviceAcquireNoDMA(0);
  // Starting from 1 means a read that stored nothing cannot pass for the expected 0.
  uint32_t mask = 1;
  ASSERT_TRUE(KESTREL_ReadWriteAddr(probe, 1, kestrel::REG_INPUT_DMA_INT_MASK, &mask));
  EXPECT_EQ(mask, 0u);
  KESTREL_DeviceRelease(h);
  EXPECT_EQ(DeviceGetState(h), nullptr);
  ASSERT_TRUE(KESTREL_ReadWriteAddr(probe, 1, kestrel::REG_INPUT_DMA_INT_MASK, &mask));
  EXPECT_EQ(mask, 0xFFFFFFFFu);
  KESTREL_DeviceRelease(probe);
  ExpectNothingLeft();
  // After release the state checks refuse the handle.
  EXPECT_EQ(KESTREL_FieldEvent(
                h, [](void*) { return 1; }, nullptr),
            0xC000000Du);
}

// Every failure of a full acquire gives the one message, null, and leaves
// nothing behind; the next acquire then works.
TEST_F(pyrrhite_Device, InjectedAcquireFailuresPrintOneLineAndLeakNothing) {
  // A case arms one failure through inject and gives the text that must follow the common prefix;
  // what only labels the case in the test output.
  struct Case {
    const char* what;
    std::function<void()> inject;
    const char* text;
  };
  const Case cases[] = {
      {"device record", [] { FailNextAllocation(Allocation::DeviceRecord); },
       "allocating the device record failed (error 8)"},
      {"open",
       [] {
         // Injected kernel statuses reach the host as Win32 errors: 0xC000009A becomes 1450 here,
         // and below 0xC0000001 becomes 31 and 0xC0000008 becomes 6.
         kio::InjectFailure("WdfObjectAllocateContext", 0, static_cast<kio::Status>(0xC000009A));
       },
       "opening the device interface failed (error 1450)"},
      {"interface",
       [] {
         win32::InjectSetupFailure(win32::SetupCall::EnumDeviceInterfaces,
                                   win32::ERROR_NO_MORE_ITEMS);
       },
       "finding the device interface failed (error 259)"},
      {"detail",
       [] {
         win32::InjectSetupFailure(win32::SetupCall::GetDeviceInterfaceDetail,
                                   win32::ERROR_INVALID_USER_BUFFER);
       },
       "sizing the interface detail failed (error 1784)"},
      {"output mapping",
       [] {
         kio::InjectFailure("MmMapLockedPagesSpecifyCache", 1,
                            static_cast<kio::Status>(0xC0000001));
       },
       "mapping the output buffer failed (error 31)"},
      {"semaphore",
       [] {
         win32::InjectCreateFailure(win32::ObjectType::Semaphore, 2,
                                    win32::ERROR_NO_SYSTEM_RESOURCES);
       },
       "creating a DMA semaphore failed (error 1450)"},
      {"mutex",
       [] {
         win32::InjectCreateFailure(win32::ObjectType::Mutex, 6, win32::ERROR_NOT_ENOUGH_MEMORY);
       },
       "creating a mutex failed (error 8)"},
      {"event",
       [] {
         win32::InjectCreateFailure(win32::ObjectType::Event, 9, win32::ERROR_NO_SYSTEM_RESOURCES);
       },
       "creating an event failed (error 1450)"},
      {"interrupt event",
       [] {
         // The ninth event is one the acquire itself creates, the twenty-first one that
         // InterruptEventsEnable creates, so the same error is reported under two different
         // messages.
         win32::InjectCreateFailure(win32::ObjectType::Event, 21, win32::ERROR_NO_SYSTEM_RESOURCES);
       },
       "starting interrupt dispatch failed (error 1450)"},
      {"registration",
       [] {
         // Registration fails when its event already exists, so InterruptEventsEnable has to close
         // that event along with the earlier ones.
         kio::InjectFailure("ObReferenceObjectByHandle", 3, static_cast<kio::Status>(0xC0000008));
       },
       "starting interrupt dispatch failed (error 6)"},
      {"dispatch thread",
       [] {
         // The thread is the last thing InterruptEventsEnable creates, so this case undoes the
         // interrupt events and the stop event together.
         win32::InjectCreateFailure(win32::ObjectType::Thread, 1, win32::ERROR_NOT_ENOUGH_MEMORY);
       },
       "starting interrupt dispatch failed (error 8)"},
  };
  Start(1);
  // All cases share one started card, so damage left by one case would also show in the acquires
  // that follow.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.inject();
    testing::internal::CaptureStdout();
    KESTREL_HANDLE h = KESTREL_DeviceAcquire(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(h, nullptr);
    // The comparison covers the whole output, so a second message or a trailing newline would fail
    // it.
    EXPECT_EQ(out, std::string("DeviceOpen: Failed opening a handle to the device: ") + c.text);
    ExpectNothingLeft();
    // Whatever is still armed is cleared before the second acquire, which must run without
    // failures.
    kio::ClearInjectedFailures();
    win32::ClearSetupFailures();
    for (auto t : {win32::ObjectType::Event, win32::ObjectType::Mutex, win32::ObjectType::Semaphore,
                   win32::ObjectType::Thread})
      win32::InjectCreateFailure(t, 0, 0);
    KESTREL_HANDLE ok = AcquireQuietly(0);
    ASSERT_NE(ok, nullptr);
    KESTREL_DeviceRelease(ok);
    ExpectNothingLeft();
  }
}

TEST_F(pyrrhite_Device, ReleaseOfWhatWasNotAcquiredPrintsAndClosesNothing) {
  Start(1);
  // A valid handle of the wrong kind: the release must recognise that it is no acquired device and
  // leave it alone.
  HANDLE unrelated = win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr);
  for (KESTREL_HANDLE h :
       {static_cast<KESTREL_HANDLE>(nullptr), static_cast<KESTREL_HANDLE>(unrelated)}) {
    testing::internal::CaptureStdout();
    KESTREL_DeviceRelease(h);
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the reason after it open.
    EXPECT_EQ(out.rfind("DeviceClose: Failed closing KESTREL device: ", 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), std::string::npos);
  }
  EXPECT_TRUE(win32::SetEvent(unrelated));  // still open
  win32::CloseHandle(unrelated);
}

// Passes requests on to the real transport, failing the chosen code once.
class FailingTransport : public Transport {
 public:
  // Only a reference to next is kept, so the real transport must outlive this object.
  FailingTransport(Transport& next, DWORD failing_code) : next_(next), code_(failing_code) {}
  win32::HDEVINFO GetClassDevs(const win32::GUID* c, DWORD f) override {
    return next_.GetClassDevs(c, f);
  }
  BOOL EnumDeviceInfo(win32::HDEVINFO s, DWORD i, win32::SP_DEVINFO_DATA* d) override {
    return next_.EnumDeviceInfo(s, i, d);
  }
  BOOL EnumDeviceInterfaces(win32::HDEVINFO s, win32::SP_DEVINFO_DATA* d, const win32::GUID* c,
                            DWORD m, win32::SP_DEVICE_INTERFACE_DATA* i) override {
    return next_.EnumDeviceInterfaces(s, d, c, m, i);
  }
  BOOL GetDeviceInterfaceDetail(win32::HDEVINFO s, win32::SP_DEVICE_INTERFACE_DATA* i,
                                win32::SP_DEVICE_INTERFACE_DETAIL_DATA_A* d, DWORD n,
                                DWORD* r) override {
    return next_.GetDeviceInterfaceDetail(s, i, d, n, r);
  }
  BOOL DestroyDeviceInfoList(win32::HDEVINFO s) override { return next_.DestroyDeviceInfoList(s); }
  HANDLE OpenDevice(const char* path) override { return next_.OpenDevice(path); }
  BOOL Control(HANDLE h, DWORD code, void* in, DWORD il, void* out, DWORD ol) override {
    if (code == code_) {
      // Clearing the code limits the failure to one request; a later one with the same code goes
      // through.
      code_ = 0;
      // The caller learns the reason from the last error, so it must be set here;
      // ERROR_GEN_FAILURE is the 31 in the expected message.
      win32::SetLastError(win32::ERROR_GEN_FAILURE);
      return win32::FALSE;
    }
    return next_.Control(h, code, in, il, out, ol);
  }
  BOOL CloseDevice(HANDLE h) override { return next_.CloseDevice(h); }

 private:
  Transport& next_;
  DWORD code_;
};

TEST_F(pyrrhite_Device, AFailedReleaseStepIsPrintedAndTheRestStillRuns) {
  Start(1);
  KESTREL_HANDLE h = AcquireQuietly(0);
  ASSERT_NE(h, nullptr);
  // The failing transport is put in after the acquire, so the setup runs undisturbed and only the
  // release meets the failure.
  FailingTransport failing(CurrentTransport(), IOCTL_KESTREL_UNMAP_INPUT_BUFFER);
  SetTransport(&failing);
  testing::internal::CaptureStdout();
  KESTREL_DeviceRelease(h);
  std::string out = testing::internal::GetCapturedStdout();
  // The local object must be taken out of use before it goes out of scope.
  SetTransport(nullptr);
  EXPECT_EQ(
      out,
      "DeviceClose: Failed closing KESTREL device: unmapping the input buffer failed (error 31)");
  // Every other step ran: objects closed, record freed, and closing the
  // device removed the mapping the failed request left.
  ExpectNothingLeft();
}

TEST_F(pyrrhite_Device, WrappersRefuseNullOutputPointers) {
  EXPECT_EQ(EventCreate(nullptr), 87u);
  EXPECT_EQ(MutexCreate(nullptr), 87u);
  EXPECT_EQ(ThreadStart(
                nullptr, [](void*) -> DWORD { return 0; }, nullptr),
            87u);
  HANDLE e = nullptr;
  // A count of 1 hits the very next create and is then used up, which is why the second
  // EventCreate below succeeds without any reset.
  win32::InjectCreateFailure(win32::ObjectType::Event, 1, win32::ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_EQ(EventCreate(&e), win32::ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_EQ(e, nullptr);
  ASSERT_EQ(EventCreate(&e), 0u);
  EXPECT_EQ(EventSignal(e), 0u);
  // A timeout of 0 only polls. The first wait consumes the signal, so the second finds the event
  // unsignalled.
  EXPECT_EQ(win32::WaitForSingleObject(e, 0), win32::WAIT_OBJECT_0);
  EXPECT_EQ(win32::WaitForSingleObject(e, 0), win32::WAIT_TIMEOUT);  // auto-reset
  win32::CloseHandle(e);
  // The variable still holds the old value after the close, so this shows that EventSignal passes
  // on the error of SetEvent.
  EXPECT_EQ(EventSignal(e), win32::ERROR_INVALID_HANDLE);
}
