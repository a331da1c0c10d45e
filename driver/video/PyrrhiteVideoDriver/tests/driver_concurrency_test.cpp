// Requests from several threads at once, with interrupts arriving meanwhile.
#include <thread>
#include <vector>

#include "driver_fixture.h"

namespace drivertest {
namespace {

using driver_concurrency = DriverTest;

// Four workers use registers, the block region and event slots while frames tick and two more
// threads map the input buffer. Workers count failures in an atomic, which is checked once they
// have finished.
TEST_F(driver_concurrency, ParallelRequestsAndInterrupts) {
  kio::Handle h = OpenCard();
  std::vector<CountingEvent*> events(7);
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) videosim::StepFrames(0, 1);
  });
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      std::vector<uint8_t> block(4096);
      for (int i = 0; i < 100; ++i) {
        // Each worker has its own register, 0x1C00 to 0x1C0C, so the value read back must be its
        // own.
        uint32_t offset = 0x1C00 + 4 * static_cast<uint32_t>(t);
        if (WriteRegister(h, offset, static_cast<uint32_t>(i)) != 0) ++failures;
        uint32_t value = 0;
        if (ReadRegister(h, offset, &value) != 0 || value != static_cast<uint32_t>(i)) ++failures;
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(t));
        // Slices do not overlap: worker 3 uses bytes 12288 to 16383.
        if (Block(h, false, static_cast<uint32_t>(t) * 4096, 4096, block.data()) != 0) ++failures;
        if (Block(h, true, static_cast<uint32_t>(t) * 4096, 4096, block.data()) != 0 ||
            block[4095] != static_cast<uint8_t>(t)) {
          ++failures;
        }
        CountingEvent* ev;
        // All workers go through the same seven slots, so registrations replace each other while
        // the DPC sets events.
        if (RegisterEvent(h, static_cast<uint32_t>(i % 7), NewEvent(&ev)) != 0) ++failures;
      }
    });
  }
  // Two threads map the same open file at once: one mapping, one address.
  uint64_t a = 0, b = 0;
  // The status is ignored; a failed map shows as a zero address below.
  std::thread m1([&] { Ioctl(h, IOCTL_KESTREL_MAP_INPUT_BUFFER, nullptr, 0, &a, 8); });
  std::thread m2([&] { Ioctl(h, IOCTL_KESTREL_MAP_INPUT_BUFFER, nullptr, 0, &b, 8); });
  m1.join();
  m2.join();
  for (auto& w : workers) w.join();
  stop = true;
  ticker.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(kmdf::UserMappingCount(kio::kInitialProcess), 1u);
  ASSERT_TRUE(videosim::WaitInterruptsHandled(0));
  kio::CloseHandle(h);
  // Closing the file removes the mapping that was never unmapped explicitly.
  EXPECT_EQ(kmdf::UserMappingCount(kio::kInitialProcess), 0u);
}

}  // namespace
}  // namespace drivertest
