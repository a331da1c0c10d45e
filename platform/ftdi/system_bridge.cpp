/*
 * Implements the bridge interface with no device behind it. Listing succeeds with a count of zero,
 * opening finds nothing, and calls that take a handle fail, so a tool ends up on its ordinary
 * no-device path. Only the clock and the sleep do real work. The object keeps no state, and each
 * caller of the factory owns a new one.
 */
#include <chrono>
#include <thread>

#include "ftdi_bridge.h"

namespace ftdi {
namespace {

// No driver stack: an empty device list, and every call on a handle fails.
class NoBridge final : public Bridge {
 public:
  Status create_device_info_list(std::uint32_t* count) override {
    *count = 0;
    // An empty list is a success; callers learn that nothing is attached from the count, not from
    // the status.
    return kOk;
  }
  Status get_device_info_detail(std::uint32_t, DeviceInfo*) override { return kDeviceNotFound; }
  Status open(int, Handle* handle) override {
    *handle = 0;
    return kDeviceNotFound;
  }
  Status set_timeouts(Handle, std::uint32_t, std::uint32_t) override { return kInvalidHandle; }
  Status close(Handle) override { return kInvalidHandle; }
  Status spi_master_init(Handle, SpiMode, int, int, int, std::uint8_t) override {
    return kInvalidHandle;
  }
  Status spi_set_driving_strength(Handle, int, int, int) override { return kInvalidHandle; }
  Status spi_master_set_lines(Handle, SpiMode) override { return kInvalidHandle; }
  // The count is cleared even on failure, so a caller that looks at it sees no bytes moved and not
  // a stale value; it must not be null.
  Status spi_single_write(Handle, const std::uint8_t*, std::uint16_t, std::uint16_t* t,
                          bool) override {
    *t = 0;
    return kInvalidHandle;
  }
  Status spi_single_read(Handle, std::uint8_t*, std::uint16_t, std::uint16_t* t, bool) override {
    *t = 0;
    return kInvalidHandle;
  }
  Status spi_single_read_write(Handle, std::uint8_t*, const std::uint8_t*, std::uint16_t,
                               std::uint16_t* t, bool) override {
    *t = 0;
    return kInvalidHandle;
  }
  Status spi_reset_transaction(Handle, std::uint8_t) override { return kInvalidHandle; }
  Status gpio_init(Handle, const GpioDir[4]) override { return kInvalidHandle; }
  Status gpio_write(Handle, int, bool) override { return kInvalidHandle; }
  Status set_suspend_out(Handle, bool) override { return kInvalidHandle; }
  Status set_wake_up_interrupt(Handle, bool) override { return kInvalidHandle; }
  Status uninitialize(Handle) override { return kInvalidHandle; }
  void sleep_ms(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  // The steady clock does not jump when the wall time is set; its starting point is arbitrary, so
  // only differences between readings mean something.
  std::uint64_t now_ms() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
};

}  // namespace

std::unique_ptr<Bridge> system_bridge() {
  return std::make_unique<NoBridge>();
}

}  // namespace ftdi
