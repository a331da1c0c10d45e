// Our own interface to an FT4222H USB bridge, in the shape of the D2XX device
// calls and the LibFT4222 SPI-master and GPIO calls that the service tools make.
//
// Every call returns a status: 0 is success. Handles are opaque; 0 is "not
// opened", and calls on it fail with kInvalidHandle. Time goes through the
// bridge too (sleep_ms/now_ms), so a simulated bridge can run a virtual clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ftdi {

using Status = std::uint32_t;
using Handle = std::uintptr_t;

// The statuses the tools tell apart; any other value is passed through as is.
inline constexpr Status kOk = 0;
inline constexpr Status kInvalidHandle = 1;
inline constexpr Status kDeviceNotFound = 2;
inline constexpr Status kDeviceNotOpened = 3;
inline constexpr Status kIoError = 4;
inline constexpr Status kInvalidParameter = 6;
inline constexpr Status kWriteFailed = 10;     // transient on SPI transfers
inline constexpr Status kNotSupported = 1000;  // not an FT4222 interface
inline constexpr Status kReadFailed = 1011;    // transient on SPI transfers

// One entry of the device list.
struct DeviceInfo {
  std::uint32_t flags = 0;
  std::uint32_t type = 0;
  std::uint32_t id = 0;
  std::uint32_t loc_id = 0;
  char serial[16] = {};
  char description[64] = {};
  Handle handle = 0;
};

// SPI line modes and GPIO directions, as the tools pass them.
enum class SpiMode : std::uint8_t { kNone = 0, kSingle = 1, kDual = 2, kQuad = 4 };
enum class GpioDir : std::uint8_t { kOutput = 0, kInput = 1 };

class Bridge {
 public:
  virtual ~Bridge() = default;

  // Device list (D2XX).
  virtual Status create_device_info_list(std::uint32_t* count) = 0;
  virtual Status get_device_info_detail(std::uint32_t index, DeviceInfo* info) = 0;
  virtual Status open(int index, Handle* handle) = 0;
  virtual Status set_timeouts(Handle h, std::uint32_t read_ms, std::uint32_t write_ms) = 0;
  virtual Status close(Handle h) = 0;

  // SPI master (LibFT4222). `end` ends the transaction (chip select released).
  virtual Status spi_master_init(Handle h, SpiMode io, int clock_div_code, int cpol, int cpha,
                                 std::uint8_t sso_map) = 0;
  virtual Status spi_set_driving_strength(Handle h, int clk, int io, int sso) = 0;
  virtual Status spi_master_set_lines(Handle h, SpiMode lines) = 0;
  virtual Status spi_single_write(Handle h, const std::uint8_t* data, std::uint16_t size,
                                  std::uint16_t* transferred, bool end) = 0;
  virtual Status spi_single_read(Handle h, std::uint8_t* data, std::uint16_t size,
                                 std::uint16_t* transferred, bool end) = 0;
  virtual Status spi_single_read_write(Handle h, std::uint8_t* read, const std::uint8_t* write,
                                       std::uint16_t size, std::uint16_t* transferred,
                                       bool end) = 0;
  virtual Status spi_reset_transaction(Handle h, std::uint8_t spi_index) = 0;

  // GPIO and power (LibFT4222).
  virtual Status gpio_init(Handle h, const GpioDir dirs[4]) = 0;
  virtual Status gpio_write(Handle h, int port, bool value) = 0;
  virtual Status set_suspend_out(Handle h, bool enable) = 0;
  virtual Status set_wake_up_interrupt(Handle h, bool enable) = 0;
  virtual Status uninitialize(Handle h) = 0;

  // Time as the tool sees it: a sleep and a monotonic millisecond clock.
  virtual void sleep_ms(std::uint32_t ms) = 0;
  virtual std::uint64_t now_ms() = 0;
};

// The bridge of this machine. There is no FTDI driver stack on Linux, so the
// device list is always empty; the simulator stands in for real hardware.
std::unique_ptr<Bridge> system_bridge();

}  // namespace ftdi
