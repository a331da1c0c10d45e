// A simulated FT4222H bridge on the AXM-40 unit: SPI master A wired to the
// 16 MiB flash, SPI master C to the PCA9502-style port expander that gates the
// flash, GPIO interface D, all on a virtual clock, with injectable faults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftdi_bridge.h"
#include "sim_flash.h"
#include "spi_flash.h"

namespace sim::ft4222 {

struct SimConfig {
  std::string flash_path;
  std::string report_path;  // counters written here when the bridge goes away
  // Device list in order; "FT4222 A".."FT4222 D" (or "FT4222") are the
  // bridge's interfaces, anything else is some other FTDI device.
  std::vector<std::string> devices = {"FT4222 A", "FT4222 B", "FT4222 C", "FT4222 D"};
  std::string serial = "AX40SIM1";
  std::uint8_t id[3] = {spi_flash::kManufacturerId, spi_flash::kMemoryType, spi_flash::kCapacityId};
  FlashTiming timing;
  bool stuck_busy = false;
  std::int64_t erase_fail_addr = -1;  // the sector erase at this address fails
  std::uint32_t transient_every = 0;  // every Nth retry-able transfer fails
};

// Reads AXM40_SIM_FLASH and the other AXM40_SIM_ variables; false with a
// message on a malformed value.
bool config_from_env(SimConfig* cfg, std::string* error);

struct ExpanderState {
  std::uint8_t iodir = 0x00;    // power-on: all inputs
  std::uint8_t iostate = 0xFF;  // inputs read high (pull-ups)
};

struct SimReport {
  std::uint64_t virtual_ns = 0;
  FlashViolations violations;
  FlashStats flash;
  std::uint64_t gate_closed = 0;  // flash transfers while the unit is not in programming mode
  ExpanderState expander;
  bool gpio2 = false;
  int open_handles = 0;
  int initialized = 0;  // interfaces still initialised (no uninitialize)
  std::uint64_t transients = 0;
};

class SimBridge final : public ftdi::Bridge {
 public:
  explicit SimBridge(SimConfig cfg);
  ~SimBridge() override;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  SimReport report() const;
  const Flash& flash() const { return flash_; }

  ftdi::Status create_device_info_list(std::uint32_t* count) override;
  ftdi::Status get_device_info_detail(std::uint32_t index, ftdi::DeviceInfo* info) override;
  ftdi::Status open(int index, ftdi::Handle* handle) override;
  ftdi::Status set_timeouts(ftdi::Handle h, std::uint32_t read_ms, std::uint32_t write_ms) override;
  ftdi::Status close(ftdi::Handle h) override;
  ftdi::Status spi_master_init(ftdi::Handle h, ftdi::SpiMode io, int clock_div_code, int cpol,
                               int cpha, std::uint8_t sso_map) override;
  ftdi::Status spi_set_driving_strength(ftdi::Handle h, int clk, int io, int sso) override;
  ftdi::Status spi_master_set_lines(ftdi::Handle h, ftdi::SpiMode lines) override;
  ftdi::Status spi_single_write(ftdi::Handle h, const std::uint8_t* data, std::uint16_t size,
                                std::uint16_t* transferred, bool end) override;
  ftdi::Status spi_single_read(ftdi::Handle h, std::uint8_t* data, std::uint16_t size,
                               std::uint16_t* transferred, bool end) override;
  ftdi::Status spi_single_read_write(ftdi::Handle h, std::uint8_t* read, const std::uint8_t* write,
                                     std::uint16_t size, std::uint16_t* transferred,
                                     bool end) override;
  ftdi::Status spi_reset_transaction(ftdi::Handle h, std::uint8_t spi_index) override;
  ftdi::Status gpio_init(ftdi::Handle h, const ftdi::GpioDir dirs[4]) override;
  ftdi::Status gpio_write(ftdi::Handle h, int port, bool value) override;
  ftdi::Status set_suspend_out(ftdi::Handle h, bool enable) override;
  ftdi::Status set_wake_up_interrupt(ftdi::Handle h, bool enable) override;
  ftdi::Status uninitialize(ftdi::Handle h) override;
  void sleep_ms(std::uint32_t ms) override { now_ns_ += std::uint64_t{ms} * 1'000'000; }
  std::uint64_t now_ms() override { return now_ns_ / 1'000'000; }

 private:
  enum class Role { kFlashSpi, kSpareSpi, kExpanderSpi, kGpio, kForeign };
  enum class Mode { kNone, kSpiMaster, kGpio };
  struct Port {
    std::string description;
    Role role = Role::kForeign;
    bool open = false;
    Mode mode = Mode::kNone;
    std::uint32_t spi_hz = 0;
    bool in_transaction = false;
    std::uint8_t txn_first = 0;     // first byte of the open transaction
    std::vector<std::uint8_t> txn;  // expander transaction bytes
  };

  Port* port_of(ftdi::Handle h);
  ftdi::Status transfer(ftdi::Handle h, std::uint8_t* read, const std::uint8_t* write,
                        std::uint16_t size, std::uint16_t* transferred, bool end);
  bool gate_open() const;
  bool inject_transient(Port& p, const std::uint8_t* write, bool is_read, ftdi::Status* st);
  void write_report() const;

  SimConfig cfg_;
  bool ok_ = false;
  std::string error_;
  Flash flash_;
  std::vector<Port> ports_;
  std::uint64_t now_ns_ = 0;
  ExpanderState expander_;
  bool gpio_[4] = {};
  bool gpio_out_[4] = {};
  bool suspend_out_ = true;  // GPIO2 doubles as the suspend output until released
  std::uint64_t gate_closed_ = 0;
  std::uint64_t retryable_seen_ = 0;
  std::uint64_t transients_ = 0;
};

// The bridge for the service tools: the simulator when AXM40_SIM_FLASH is set
// (nullptr with a message when its settings are bad), else null.
std::unique_ptr<ftdi::Bridge> bridge_from_env(std::string* error);

}  // namespace sim::ft4222
