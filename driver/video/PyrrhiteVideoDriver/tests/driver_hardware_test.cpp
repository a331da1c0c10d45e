// Device add and start against the simulated card with odd resource lists
// and failing kernel services.
#include "card.h"
#include "driver.h"
#include "driver_fixture.h"
#include "km_bus.h"

namespace drivertest {
namespace {

constexpr kio::Status kConfigError = static_cast<kio::Status>(0xC0000182u);
constexpr kio::Status kNoResources = static_cast<kio::Status>(0xC000009Au);

// The driver loaded, one card added by hand, not yet started.
class driver_hardware : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kmdf::LoadDriver(DriverEntry), 0); }
  // Injected failures go first so that they cannot disturb the unload. Some tests leave their
  // device started, so the mapping count also checks that unloading alone releases both regions.
  void TearDown() override {
    kio::ClearInjectedFailures();
    kmdf::UnloadDriver();
    EXPECT_EQ(kmdf::IoSpaceMappingCount(), 0u);
  }
  // The last field is true for a range the driver may use; MissingRegionsFailTheStartAndMapNothing
  // passes a block range with false and expects the start to fail.
  kmdf::ResourceDescriptor Memory(uint64_t start, uint32_t length) {
    return {CmResourceTypeMemory, start, length, true};
  }
  // Adds the card with the resources given and starts it.
  kio::Status AddAndStart(std::vector<kmdf::ResourceDescriptor> resources,
                          DEVICE_CONTEXT** context) {
    // The context pointer is stored between add and start: it is set even when the start fails,
    // but left alone when the add fails. Callers start it at null for that reason.
    card_.SetResources(std::move(resources));
    kio::Status st = kmdf::AddDevice(&card_, &node_);
    if (st != 0) return st;
    *context = DeviceGetContext(kmdf::DeviceHandle(node_));
    return kmdf::StartDevice(node_);
  }

  videosim::Card card_{0};
  kmdf::DeviceNode* node_ = nullptr;
};

// The driver has to recognise its regions by type and length, not by position. Here an interrupt,
// the 2 MB block range and a 16 KB decoy all come before the 1 MB register range.
TEST_F(driver_hardware, RegionsAreFoundInAnyOrder) {
  uint64_t regs = card_.RegisterBase();
  uint64_t block = card_.BlockBase();
  DEVICE_CONTEXT* c = nullptr;
  ASSERT_EQ(AddAndStart({{CmResourceTypeInterrupt, 0x60, 0, true},
                         Memory(block, 0x200000),
                         Memory(0xE0000000, 0x4000),
                         Memory(regs, 0x100000)},
                        &c),
            0);
  EXPECT_EQ(c->RegisterRegionLength, 0x100000u);
  EXPECT_EQ(c->BlockRegionLength, 0x200000u);
  // The register region really is the card's registers: the power-up video status.
  EXPECT_EQ(READ_REGISTER_ULONG(static_cast<volatile ULONG*>(c->RegisterRegionAddress) +
                                kestrel::REG_VIDEO_STATUS / 4),
            0x10u);
  // A byte written through the mapping must show up at the same offset in the card, which proves
  // that the block pointer leads to block memory.
  WRITE_REGISTER_UCHAR(static_cast<volatile UCHAR*>(c->BlockRegionAddress) + 5, 0x99);
  EXPECT_EQ(card_.PeekBlock(5), 0x99);
  // The context outlives the stop, so its cleared pointer can still be read afterwards.
  kmdf::StopDevice(node_);
  EXPECT_EQ(c->RegisterRegionAddress, nullptr);
  EXPECT_EQ(kmdf::IoSpaceMappingCount(), 0u);
}

TEST_F(driver_hardware, TheFirstOfTwoRegisterSizedRangesWins) {
  DEVICE_CONTEXT* c = nullptr;
  // The card decodes its own ranges; the second 1 MB range is the card's
  // block range cut to 1 MB, so a wrong choice would read block bytes.
  ASSERT_EQ(AddAndStart({Memory(card_.RegisterBase(), 0x100000),
                         Memory(card_.BlockBase(), 0x100000), Memory(card_.BlockBase(), 0x200000)},
                        &c),
            0);
  // The power-up status can be read only through the first range; the second has the same length
  // but leads to block memory.
  EXPECT_EQ(READ_REGISTER_ULONG(static_cast<volatile ULONG*>(c->RegisterRegionAddress) +
                                kestrel::REG_VIDEO_STATUS / 4),
            0x10u);
}

TEST_F(driver_hardware, MissingRegionsFailTheStartAndMapNothing) {
  uint64_t regs = card_.RegisterBase();
  uint64_t block = card_.BlockBase();
  // In order: no resources, no block range, no register range, a block range 4 KB short of 2 MB,
  // and a full-sized block range whose last field is false.
  std::vector<std::vector<kmdf::ResourceDescriptor>> lists = {
      {},
      {Memory(regs, 0x100000)},
      {Memory(block, 0x200000)},
      {Memory(regs, 0x100000), Memory(block, 0x1FF000)},
      {Memory(regs, 0x100000), {CmResourceTypeMemory, block, 0x200000, false}},
  };
  for (size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(i);
    DEVICE_CONTEXT* c = nullptr;
    EXPECT_EQ(AddAndStart(lists[i], &c), kConfigError);
    // Where one region was usable and the other was not, the usable one must not stay mapped
    // either.
    EXPECT_EQ(kmdf::IoSpaceMappingCount(), 0u);
    EXPECT_TRUE(kio::EnumerateInterfaces(InterfaceClass()).empty())
        << "a device that failed to start is not present";
    // Each pass adds the same card again, so the failed node has to go first.
    kmdf::RemoveDevice(node_);
  }
}

TEST_F(driver_hardware, AFailedRegionMappingFailsTheStart) {
  // The skip value is the number of calls let through before the failure: 0 fails the first
  // mapping, 1 fails the second while the first is already in place and has to be undone.
  for (unsigned skip : {0u, 1u}) {
    SCOPED_TRACE(skip);
    kio::InjectFailure("MmMapIoSpaceEx", skip, kNoResources);
    DEVICE_CONTEXT* c = nullptr;
    EXPECT_EQ(
        AddAndStart({Memory(card_.RegisterBase(), 0x100000), Memory(card_.BlockBase(), 0x200000)},
                    &c),
        kNoResources);
    EXPECT_EQ(kmdf::IoSpaceMappingCount(), 0u);  // what was mapped is released again
    kmdf::RemoveDevice(node_);
  }
}

TEST_F(driver_hardware, FailuresDuringDeviceAddFailTheAdd) {
  // Injected and expected status are separate because IoAllocateMdl reports failure as a null
  // pointer, without a status, so the driver answers with its own 0xC0000001. Elsewhere the
  // injected status must come through unchanged; one interrupt case uses a different code so that
  // a fixed answer would be noticed. Skips 0, 3 and 6 hit the first, fourth and seventh interrupt.
  struct Case {
    const char* point;
    unsigned skip;
    kio::Status injected;
    kio::Status expected;
  } cases[] = {
      {"WdfDeviceCreate", 0, kNoResources, kNoResources},
      {"WdfSpinLockCreate", 0, kNoResources, kNoResources},
      {"WdfDeviceCreateDeviceInterface", 0, kNoResources, kNoResources},
      {"WdfIoQueueCreate", 0, kNoResources, kNoResources},
      // Any one interrupt, not only the last, fails the device.
      {"WdfInterruptCreate", 0, kNoResources, kNoResources},
      {"WdfInterruptCreate", 3, static_cast<kio::Status>(0xC0000017u),
       static_cast<kio::Status>(0xC0000017u)},
      {"WdfInterruptCreate", 6, kNoResources, kNoResources},
      {"WdfDmaEnablerCreate", 0, kNoResources, kNoResources},
      {"WdfCommonBufferCreate", 0, kNoResources, kNoResources},
      {"WdfCommonBufferCreate", 1, kNoResources, kNoResources},
      {"IoAllocateMdl", 0, kNoResources, static_cast<kio::Status>(0xC0000001u)},
      {"IoAllocateMdl", 1, kNoResources, static_cast<kio::Status>(0xC0000001u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point << " after " << c.skip);
    kio::InjectFailure(c.point, c.skip, c.injected);
    EXPECT_EQ(kmdf::AddDevice(&card_, &node_), c.expected);
    // A failed add hands back no node, so there is nothing to remove and the next pass can add the
    // same card straight away.
    EXPECT_EQ(node_, nullptr);
    kio::ClearInjectedFailures();
  }
  // And with nothing failing the same card comes up.
  DEVICE_CONTEXT* c = nullptr;
  EXPECT_EQ(AddAndStart(card_.Resources(), &c), 0);
}

TEST_F(driver_hardware, BuffersAreZeroedContiguousAndDescribed) {
  DEVICE_CONTEXT* c = nullptr;
  ASSERT_EQ(AddAndStart(
                {Memory(card_.RegisterBase(), 0x100000), Memory(card_.BlockBase(), 0x200000)}, &c),
            0);
  for (auto* buffer : {static_cast<uint8_t*>(c->InputBufferAddress),
                       static_cast<uint8_t*>(c->OutputBufferAddress)}) {
    ASSERT_NE(buffer, nullptr);
    // The first and last byte stand in for the whole buffer.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[KESTREL_DMA_BUFFER_SIZE - 1], 0);
  }
  EXPECT_EQ(c->InputBufferMdl->ByteCount, KESTREL_DMA_BUFFER_SIZE);
  EXPECT_EQ(c->OutputBufferMdl->ByteCount, KESTREL_DMA_BUFFER_SIZE);
  // The requirement is a mask, alignment minus one: 0xFF means 256 bytes, which is what the
  // remainder check below relies on.
  EXPECT_EQ(WdfDeviceGetAlignmentRequirement(kmdf::DeviceHandle(node_)), 0xFFu);
  EXPECT_EQ(c->InputBufferBusAddress.QuadPart % 256, 0);
  // The output buffer is created first.
  EXPECT_LT(c->OutputBufferBusAddress.QuadPart, c->InputBufferBusAddress.QuadPart);
}

}  // namespace
}  // namespace drivertest

namespace drivertest {
namespace {

// A plain TEST, because the driver_hardware fixture would already have loaded the driver. When
// creation fails there is no driver object whose cleanup could stop tracing, so the entry routine
// has to do it on its own error path.
TEST(driver_entry, AFailedDriverCreationStopsTracingAndReturnsItsStatus) {
  kio::InjectFailure("WdfDriverCreate", 0, kNoResources);
  EXPECT_EQ(kmdf::LoadDriver(DriverEntry), kNoResources);
  EXPECT_FALSE(KmTraceRunning());
  // Cleared before the second load, which has to succeed to show that the failed one left nothing
  // behind.
  kio::ClearInjectedFailures();
  ASSERT_EQ(kmdf::LoadDriver(DriverEntry), 0);
  EXPECT_TRUE(KmTraceRunning());
  kmdf::UnloadDriver();
  EXPECT_FALSE(KmTraceRunning()) << "the driver object's cleanup stops tracing";
}

}  // namespace
}  // namespace drivertest
