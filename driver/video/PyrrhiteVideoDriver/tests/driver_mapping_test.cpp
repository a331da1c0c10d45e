// Process mappings of the two DMA buffers: once per open file, read-only for
// capture, owned by the process that made them, removed at cleanup.
#include <sys/wait.h>

#include <cstdio>
#include <vector>

#include "driver_fixture.h"

namespace drivertest {
namespace {

constexpr kio::Status kNotMapped = static_cast<kio::Status>(0xC0000141u);
constexpr kio::Status kAccessDenied = static_cast<kio::Status>(0xC0000022u);
constexpr kio::Status kUnsuccessful = static_cast<kio::Status>(0xC0000001u);

using driver_mapping = DriverTest;

uint8_t* Map(kio::Handle h, uint32_t code) {
  uint64_t address = 0;
  uint32_t n = 0;
  EXPECT_EQ(kio::DeviceControl(h, code, nullptr, 0, &address, 8, &n), 0);
  EXPECT_EQ(n, 8u);
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

TEST_F(driver_mapping, OncePerOpenFileSameAddressOnRepeat) {
  kio::Handle a = OpenCard();
  kio::Handle b = OpenCard();
  uint8_t* a1 = Map(a, IOCTL_KESTREL_MAP_INPUT_BUFFER);
  uint8_t* a2 = Map(a, IOCTL_KESTREL_MAP_INPUT_BUFFER);
  uint8_t* b1 = Map(b, IOCTL_KESTREL_MAP_INPUT_BUFFER);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1, a2);
  EXPECT_NE(a1, b1);
  EXPECT_EQ(kmdf::UserMappingCount(kio::kInitialProcess), 2u);

  // Both views show what the card writes by DMA.
  uint64_t bus = 0;
  ASSERT_EQ(Address(a, IOCTL_KESTREL_GET_INPUT_BUFFER_ADDRESS, &bus), 0);
  card_->StepFrames(1);  // slot 0 now holds frame 0
  card_->Poke(kestrel::REG_INPUT_DMA_DESC(0),
              (videosim::kAreaVideo << 28) | (0u << 24) | (0u << 16));
  card_->Poke(kestrel::REG_INPUT_DMA_DESC(0) + 16, static_cast<uint32_t>(bus >> 32));
  card_->Poke(kestrel::REG_INPUT_DMA_DESC(0) + 20, static_cast<uint32_t>(bus));
  card_->Poke(kestrel::REG_INPUT_DMA_DESC(0) + 24, 64);
  card_->Poke(kestrel::REG_INPUT_DMA_START, 1);
  ASSERT_TRUE(card_->Faults().empty());
  for (uint32_t i = 0; i < 256; ++i) {
    ASSERT_EQ(a1[i], videosim::PatternByte(0, videosim::kAreaVideo, 0, i)) << i;
    ASSERT_EQ(b1[i], a1[i]);
  }

  // Unmapping one open file leaves the other's mapping intact.
  EXPECT_EQ(Ioctl(a, IOCTL_KESTREL_UNMAP_INPUT_BUFFER, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(Ioctl(a, IOCTL_KESTREL_UNMAP_INPUT_BUFFER, nullptr, 0, nullptr, 0), kNotMapped);
  EXPECT_EQ(Ioctl(a, IOCTL_KESTREL_UNMAP_OUTPUT_BUFFER, nullptr, 0, nullptr, 0), kNotMapped);
  EXPECT_EQ(b1[0], videosim::PatternByte(0, videosim::kAreaVideo, 0, 0));
  EXPECT_EQ(kmdf::UserMappingCount(kio::kInitialProcess), 1u);
  // After an unmap the next map is a fresh one.
  EXPECT_NE(Map(a, IOCTL_KESTREL_MAP_INPUT_BUFFER), nullptr);
  kio::CloseHandle(a);
  kio::CloseHandle(b);
}

TEST_F(driver_mapping, OutputMappingIsWritableAndReachesTheCard) {
  kio::Handle h = OpenCard();
  uint8_t* out = Map(h, IOCTL_KESTREL_MAP_OUTPUT_BUFFER);
  ASSERT_NE(out, nullptr);
  std::vector<uint8_t> frame(4096);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i ^ 0x5A);
  std::memcpy(out, frame.data(), frame.size());
  uint64_t bus = 0;
  ASSERT_EQ(Address(h, IOCTL_KESTREL_GET_OUTPUT_BUFFER_ADDRESS, &bus), 0);
  // Output descriptor 3: video of channel 0 into card slot 0, then show it.
  uint32_t d = kestrel::REG_OUTPUT_DMA_DESC(3);
  ASSERT_EQ(WriteRegister(h, d, static_cast<uint32_t>(bus >> 32)), 0);
  ASSERT_EQ(WriteRegister(h, d + 4, static_cast<uint32_t>(bus)), 0);
  ASSERT_EQ(WriteRegister(h, d + 8, videosim::kAreaVideo << 28), 0);
  ASSERT_EQ(WriteRegister(h, d + 12, 0), 0);
  ASSERT_EQ(WriteRegister(h, d + 16, 1024), 0);
  ASSERT_EQ(WriteRegister(h, kestrel::REG_OUTPUT_DMA_START, 1u << 3), 0);
  uint32_t status = 0;
  ASSERT_EQ(ReadRegister(h, kestrel::REG_OUTPUT_DMA_STATUS, &status), 0);
  EXPECT_EQ(status, 1u << 3);
  card_->StepFrames(1);
  auto shown = card_->Displayed();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].video_bytes, 4096u);
  EXPECT_EQ(shown[0].video_digest, videosim::Digest(frame.data(), frame.size()));
  kio::CloseHandle(h);
}

bool DiedOfTheFault(int status) {
  // A plain build dies of the signal; a sanitizer build reports it and exits.
  return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

TEST_F(driver_mapping, CaptureMappingIsReadOnly) {
  // "fast": the child is forked at this point (a 32-bit build under user-mode
  // emulation cannot re-execute itself).
  GTEST_FLAG_SET(death_test_style, "fast");
  kio::Handle h = OpenCard();
  volatile uint8_t* in = Map(h, IOCTL_KESTREL_MAP_INPUT_BUFFER);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in[100], 0);  // reading is fine
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "writing to the capture mapping\n");
        in[100] = 1;
      },
      DiedOfTheFault, "writing to the capture mapping");
  kio::CloseHandle(h);
}

TEST_F(driver_mapping, CloseCleansUpBothMappings) {
  kio::ProcessId p = kio::CreateProcess();
  {
    kio::ProcessScope scope(p);
    kio::Handle h = OpenCard();
    ASSERT_NE(Map(h, IOCTL_KESTREL_MAP_INPUT_BUFFER), nullptr);
    ASSERT_NE(Map(h, IOCTL_KESTREL_MAP_OUTPUT_BUFFER), nullptr);
    EXPECT_EQ(kmdf::UserMappingCount(p), 2u);
    EXPECT_EQ(kio::CloseHandle(h), 0);
    EXPECT_EQ(kmdf::UserMappingCount(p), 0u);
    // And a process that ends with an open file loses its mappings too.
    kio::Handle again = OpenCard();
    ASSERT_NE(Map(again, IOCTL_KESTREL_MAP_OUTPUT_BUFFER), nullptr);
  }
  kio::DestroyProcess(p);
  EXPECT_EQ(kmdf::UserMappingCount(p), 0u);
}

TEST_F(driver_mapping, MappingsBelongToTheirProcess) {
  kio::ProcessId a = kio::CreateProcess();
  kio::ProcessId b = kio::CreateProcess();
  kio::Handle in_a = 0, in_b = 0;
  uint8_t* mapped = nullptr;
  {
    kio::ProcessScope scope(a);
    in_a = OpenCard();
    mapped = Map(in_a, IOCTL_KESTREL_MAP_OUTPUT_BUFFER);
    ASSERT_NE(mapped, nullptr);
    in_b = kmdf::DuplicateHandleTo(in_a, b);
    ASSERT_NE(in_b, 0u);
  }
  {
    // The same open file, used from another process: its mapping is not
    // that process's to return or remove.
    kio::ProcessScope scope(b);
    uint64_t address = 0;
    EXPECT_EQ(Ioctl(in_b, IOCTL_KESTREL_MAP_OUTPUT_BUFFER, nullptr, 0, &address, 8), kAccessDenied);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(Ioctl(in_b, IOCTL_KESTREL_UNMAP_OUTPUT_BUFFER, nullptr, 0, nullptr, 0),
              kAccessDenied);
    // Nor can it hand the kernel an address inside a's mapping as its buffer.
    EXPECT_EQ(Block(in_b, true, 0, 16, mapped), static_cast<kio::Status>(0xC0000005u));
  }
  EXPECT_EQ(kmdf::UserMappingCount(a), 1u);
  {
    kio::ProcessScope scope(a);
    EXPECT_EQ(kio::CloseHandle(in_a), 0);
  }
  EXPECT_EQ(kmdf::UserMappingCount(a), 1u);  // b still holds the file open
  {
    // The last close happens in b: cleanup unmaps in a.
    kio::ProcessScope scope(b);
    EXPECT_EQ(kio::CloseHandle(in_b), 0);
  }
  EXPECT_EQ(kmdf::UserMappingCount(a), 0u);
  kio::DestroyProcess(a);
  kio::DestroyProcess(b);
}

TEST_F(driver_mapping, RequestsOutsideTheCallersContextAreRefused) {
  kio::Handle h = OpenCard();
  CountingEvent* ev;
  kio::Handle e = NewEvent(&ev);
  kmdf::SetDispatchInSystemContext(true);
  uint64_t address = 0;
  EXPECT_EQ(Ioctl(h, IOCTL_KESTREL_MAP_INPUT_BUFFER, nullptr, 0, &address, 8), kAccessDenied);
  EXPECT_EQ(RegisterEvent(h, 0, e), kAccessDenied);
  uint8_t buf[4];
  EXPECT_EQ(Block(h, true, 0, 4, buf), kAccessDenied);
  uint32_t value = 0;
  EXPECT_EQ(ReadRegister(h, kestrel::REG_VIDEO_STATUS, &value), 0);  // no process memory involved
  kmdf::SetDispatchInSystemContext(false);
  EXPECT_EQ(kmdf::UserMappingCount(kio::kInitialProcess), 0u);
  kio::CloseHandle(h);
}

TEST_F(driver_mapping, AFailedMappingLeavesNothingMapped) {
  kio::Handle h = OpenCard();
  kio::InjectFailure("MmMapLockedPagesSpecifyCache", 0, static_cast<kio::Status>(0xC000009Au));
  uint64_t address = 0;
  uint32_t n = 7;
  EXPECT_EQ(kio::DeviceControl(h, IOCTL_KESTREL_MAP_INPUT_BUFFER, nullptr, 0, &address, 8, &n),
            kUnsuccessful);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Ioctl(h, IOCTL_KESTREL_UNMAP_INPUT_BUFFER, nullptr, 0, nullptr, 0), kNotMapped);
  EXPECT_NE(Map(h, IOCTL_KESTREL_MAP_INPUT_BUFFER), nullptr);
  kio::CloseHandle(h);
}

TEST_F(driver_mapping, MappingsSurviveARestart) {
  kio::Handle h = OpenCard();
  uint8_t* out = Map(h, IOCTL_KESTREL_MAP_OUTPUT_BUFFER);
  ASSERT_NE(out, nullptr);
  out[10] = 0x42;
  ASSERT_EQ(videosim::RestartDevice(0), 0);
  EXPECT_EQ(out[10], 0x42);
  EXPECT_EQ(Map(h, IOCTL_KESTREL_MAP_OUTPUT_BUFFER), out);
  EXPECT_EQ(Ioctl(h, IOCTL_KESTREL_UNMAP_OUTPUT_BUFFER, nullptr, 0, nullptr, 0), 0);
  kio::CloseHandle(h);
}

TEST_F(driver_mapping, FailedOpenLeavesNoFile) {
  kio::InjectFailure("WdfObjectAllocateContext", 0, static_cast<kio::Status>(0xC000009Au));
  auto list = kio::EnumerateInterfaces(InterfaceClass());
  ASSERT_EQ(list.size(), 1u);
  kio::Handle h = 123;
  EXPECT_EQ(kio::Open(list[0].path, kio::kGenericRead | kio::kGenericWrite, 0, &h),
            static_cast<kio::Status>(0xC000009Au));
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(kio::Open("\\\\?\\no#such#device", kio::kGenericRead, 0, &h),
            static_cast<kio::Status>(0xC0000034u));
  h = OpenCard();
  EXPECT_NE(h, 0u);
  kio::CloseHandle(h);
}

}  // namespace
}  // namespace drivertest
