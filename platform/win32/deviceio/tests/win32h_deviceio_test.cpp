// Device I/O of the Windows layer against the real driver on simulated cards:
// interface enumeration, open, device control with NTSTATUS turned into the
// Win32 error, close, and the layer's handles seen by the driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel_ioctl.h"
#include "sim_system.h"
#include "wait_until.h"
#include "win32_deviceio.h"
#include "win32_handle_threads.h"
#include "win32_setupapi.h"
#include "win32_sync.h"
#include "win32_wait.h"

using namespace win32;

namespace {

const GUID kClass = {KESTREL_INTERFACE_GUID_DATA1, KESTREL_INTERFACE_GUID_DATA2,
                     KESTREL_INTERFACE_GUID_DATA3, KESTREL_INTERFACE_GUID_DATA4};

// Each test gets a freshly started system of two cards. Tests rely on that number: one compares
// two paths, another registers on the second card and raises a message on the first.
class win32h_DeviceIo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before anything else so that every handle a test makes is already visible to the
    // driver; repeating it for each test is harmless because the call is idempotent.
    AttachToSystemHandles();
    ASSERT_GE(videosim::SystemStart(2, videosim::ClockMode::Stepped), 0);
  }
  void TearDown() override {
    // An injected failure stays armed until a matching call consumes it, so one left over would
    // surface in a later test.
    kio::ClearInjectedFailures();
    ClearSetupFailures();
    videosim::SystemStop();
  }

  // The interface paths of the set, read with the two-call detail protocol.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    HDEVINFO set =
        SetupDiGetClassDevsA(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    // With two cards, indexes 0 and 1 succeed and index 2 ends the loop; the error set by that
    // last call is checked after the loop.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
      SP_DEVICE_INTERFACE_DATA iface{};
      iface.cbSize = sizeof iface;
      EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, &info, &kClass, 0, &iface));
      // A failed call returns before writing its output, so iface still describes member 0 when
      // the detail calls below use it.
      EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &info, &kClass, 1, &iface));  // one per card
      EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
      DWORD needed = 0;
      // The size query: no buffer and size 0 must fail, yet still fill in needed.
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &needed, nullptr));
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      // The struct declares only one character of path, so the block is sized from needed, which
      // covers the header, the path and its terminator.
      auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::calloc(1, needed));
      detail->cbSize = 1;  // a wrong header size is refused
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, needed, nullptr, nullptr));
      EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      // One byte too few is refused even though the header size is now right.
      EXPECT_FALSE(
          SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, needed - 1, nullptr, nullptr));
      EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, needed, nullptr, nullptr));
      paths.push_back(detail->DevicePath);
      std::free(detail);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
  }

  // The caller closes the handle. Failure is INVALID_HANDLE_VALUE, not null, so tests compare
  // against that.
  HANDLE Open(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

}  // namespace

TEST_F(win32h_DeviceIo, EnumeratesEveryCardOnceAndDestroysTheSet) {
  auto paths = Paths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0], paths[1]);
  // Shows that Paths() gave back the set it created.
  EXPECT_EQ(OpenDeviceInfoSetCount(), 0u);
  // The value is only looked up among the live sets and never dereferenced, so an arbitrary number
  // can be passed.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(reinterpret_cast<HDEVINFO>(0x1234)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Another class has no devices; a set without the interface flag is refused.
  GUID other = kClass;
  // Flipping one bit is enough to make a different class.
  other.Data1 ^= 1;
  HDEVINFO set =
      SetupDiGetClassDevsA(&other, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  // The call above still returns a real set, only an empty one, so index 0 is already past its end
  // and the set must be destroyed.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &info));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_EQ(SetupDiGetClassDevsA(&kClass, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
}

TEST_F(win32h_DeviceIo, RequestStatusesBecomeWin32Errors) {
  auto paths = Paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(Open("\\\\?\\no-such-device"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Taken as a baseline, so the checks measure only the handle opened here.
  const std::size_t before = OpenHandleCount(ObjectType::File);
  HANDLE h = Open(paths[0]);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenHandleCount(ObjectType::File), before + 1);

  struct Case {
    const char* what;
    DWORD code;
    std::uint32_t offset;
    DWORD in_length;
    BOOL ok;
    DWORD error;
    DWORD returned;
  };
  // A read takes a 4-byte offset and returns 4 bytes. Offset 1048572 ends exactly at 1048576 and
  // succeeds, while 1048576 itself is refused; 3 input bytes cannot hold the offset.
  const Case cases[] = {
      {"last register", IOCTL_KESTREL_REGISTER_READ, 1048572, 4, TRUE, 0, 4},
      {"past the region", IOCTL_KESTREL_REGISTER_READ, 1048576, 4, FALSE, ERROR_INVALID_PARAMETER,
       0},
      {"short input", IOCTL_KESTREL_REGISTER_READ, 0, 3, FALSE, ERROR_INSUFFICIENT_BUFFER, 0},
      {"unknown code", KESTREL_CTL_CODE(11), 0, 4, FALSE, ERROR_INVALID_FUNCTION, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t value = 0;
    // No case expects 99, so a result of 0 proves that the count is written on failure too.
    DWORD returned = 99;
    std::uint32_t offset = c.offset;
    SetLastError(0);
    EXPECT_EQ(DeviceIoControl(h, c.code, &offset, c.in_length, &value, 4, &returned, nullptr), c.ok)
        << c.what;
    // A successful DeviceIoControl leaves the last error alone, so it is compared only for
    // failures.
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(returned, c.returned) << c.what;
  }
  std::uint32_t value = 0, offset = 0;
  // Any non-null overlapped pointer is refused before the request reaches the driver; the address
  // of value merely serves as one.
  EXPECT_FALSE(
      DeviceIoControl(h, IOCTL_KESTREL_REGISTER_READ, &offset, 4, &value, 4, nullptr, &value));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // Unmap without a map: the driver's 0xC0000141.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KESTREL_UNMAP_INPUT_BUFFER, nullptr, 0, nullptr, 0, nullptr,
                               nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);

  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(OpenHandleCount(ObjectType::File), before);
  // h still holds the old number, which must now be refused by both the request and a second
  // close.
  EXPECT_FALSE(
      DeviceIoControl(h, IOCTL_KESTREL_REGISTER_READ, &offset, 4, &value, 4, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(win32h_DeviceIo, TheDriverSetsAnEventOfThisLayerAndRefusesOtherObjects) {
  auto paths = Paths();
  HANDLE h = Open(paths[1]);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Auto-reset and initially unsignaled: the successful wait below consumes the signal, so the
  // later zero-timeout wait can succeed only if the event is set again.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  // The handle travels to the driver as a 64-bit integer. A mutex is a valid handle of the wrong
  // type, so the registration must fail.
  KESTREL_EVENT_REGISTRATION reg{
      6, 0, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(mutex))};
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KESTREL_REGISTER_EVENT, &reg, sizeof reg, nullptr, 0,
                               nullptr, nullptr));
  EXPECT_NE(GetLastError(), 0u);
  reg.Event = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event));
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_KESTREL_REGISTER_EVENT, &reg, sizeof reg, nullptr, 0,
                              nullptr, nullptr));
  // The event is the one just accepted, so the refusal comes from the index.
  reg.MessageIndex = 7;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KESTREL_REGISTER_EVENT, &reg, sizeof reg, nullptr, 0,
                               nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Card 1 is the one opened through paths[1], so this relies on paths being listed in card order.
  videosim::RaiseMessage(1, 6);
  EXPECT_EQ(WaitForSingleObject(event, testing_support::kDefaultWaitMs), WAIT_OBJECT_0);
  videosim::RaiseMessage(0, 6);  // the other card has no event registered
  // Without waiting for card 0 to finish its interrupt, the timeout below could just mean that it
  // had not run yet.
  ASSERT_TRUE(videosim::WaitInterruptsHandled(0, testing_support::kDefaultWaitMs));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(mutex);
  CloseHandle(event);
  CloseHandle(h);
}

TEST_F(win32h_DeviceIo, ThreadsRunInTheProcessOfTheirCreator) {
  auto paths = Paths();
  kio::ProcessId child = kio::CreateProcess();
  {
    // The device is opened and the thread created while the child is the current process. The read
    // works only if the new thread runs there too.
    kio::ProcessScope scope(child);
    // Static because the thread function is a lambda without captures, as conversion to a plain
    // function pointer requires.
    static HANDLE device;
    device = Open(paths[0]);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
          std::uint32_t offset = 0, value = 0;
          // The exit code carries the result: 0 for success, otherwise the Win32 error.
          return DeviceIoControl(device, IOCTL_KESTREL_REGISTER_READ, &offset, 4, &value, 4,
                                 nullptr, nullptr)
                     ? 0
                     : GetLastError();
        },
        nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, testing_support::kDefaultWaitMs), WAIT_OBJECT_0);
    // Preset to a failing value, so a GetExitCodeThread that writes nothing cannot pass the check.
    DWORD code = 1;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
    CloseHandle(device);
  }
  kio::DestroyProcess(child);
}

// A plain function of its argument, so no fixture or simulated system is needed.
TEST(win32h_NtStatus, MapsTheDriverStatusesToWin32Errors) {
  struct Case {
    std::uint32_t status;
    DWORD error;
  };
  // Errors are written as numbers, which also checks the layer's named constants. The last status
  // has no counterpart and must give the fallback, 317.
  const Case cases[] = {
      {0x00000000, 0},   {0xC000000D, 87},   {0xC0000023, 122},  {0xC0000010, 1},
      {0xC0000141, 487}, {0xC0000001, 31},   {0xC0000008, 6},    {0xC0000024, 6},
      {0xC0000022, 5},   {0xC000009A, 1450}, {0xC0000182, 1610}, {0xC0000034, 2},
      {0xC0000043, 32},  {0xDEADBEEF, 317},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NtStatusToWin32Error(static_cast<NTSTATUS>(c.status)), c.error)
        << std::hex << c.status;
}
