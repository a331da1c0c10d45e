/*
 * Stands in for the FT4222H driver calls in memory. The constructor turns the configured device
 * names into ports with roles, and a handle is a port's index plus one. The three single-line SPI
 * calls all go through transfer(), which charges virtual time, may inject a fault, then feeds the
 * bytes to the flash model or the expander registers. Those registers decide in gate_open()
 * whether the flash port reaches the flash. A caller opens a port, initialises it for SPI or GPIO,
 * and then transfers or writes pins.
 */
#include "sim_bridge.h"

#include <cstdio>
#include <cstring>

#include "port_expander.h"

namespace sim::ft4222 {
namespace {

using ftdi::Status;

constexpr Status kNotSpiMode = 1003;
constexpr std::uint64_t kUsbOverheadNs = 125'000;  // one bulk round trip per call
constexpr std::uint32_t kSystemClockHz = 60'000'000;

}  // namespace

// A flash image that cannot be opened does not throw: ok_ stays false and error_ holds the reason,
// so the creator must check ok(). ports_ is filled here and keeps its size afterwards, which keeps
// the Port pointers from port_of() valid.
SimBridge::SimBridge(SimConfig cfg) : cfg_(std::move(cfg)) {
  flash_.set_id(cfg_.id[0], cfg_.id[1], cfg_.id[2]);
  flash_.set_timing(cfg_.timing);
  flash_.set_stuck_busy(cfg_.stuck_busy);
  ok_ = flash_.open(cfg_.flash_path, &error_);
  for (const std::string& d : cfg_.devices) {
    Port p;
    p.description = d;
    if (d == "FT4222 A" || d == "FT4222")
      p.role = Role::kFlashSpi;
    else if (d == "FT4222 B")
      p.role = Role::kSpareSpi;
    else if (d == "FT4222 C")
      p.role = Role::kExpanderSpi;
    else if (d == "FT4222 D")
      p.role = Role::kGpio;
    ports_.push_back(std::move(p));
  }
}

SimBridge::~SimBridge() {
  write_report();
}

SimReport SimBridge::report() const {
  SimReport r;
  r.virtual_ns = now_ns_;
  r.violations = flash_.violations();
  r.flash = flash_.stats();
  r.gate_closed = gate_closed_;
  r.expander = expander_;
  r.gpio2 = gpio_[2];
  for (const Port& p : ports_) {
    if (p.open) ++r.open_handles;
    // Counted apart from open, because close() leaves the mode as it was: a port closed without
    // uninitialize() still shows up here.
    if (p.mode != Mode::kNone) ++r.initialized;
  }
  r.transients = transients_;
  return r;
}

void SimBridge::write_report() const {
  if (cfg_.report_path.empty()) return;
  std::FILE* f = std::fopen(cfg_.report_path.c_str(), "w");
  if (f == nullptr) return;
  const SimReport r = report();
  std::fprintf(f,
               "virtual_ns %llu\nviolations %llu\nno_wel %llu\nwhile_busy %llu\npage_cross %llu\n"
               "gate_closed %llu\nsector_erases %llu\npage_programs %llu\nbytes_read %llu\n"
               "expander_iodir %u\nexpander_iostate %u\ngpio2 %d\nopen_handles %d\n"
               "initialized %d\ntransients %llu\n",
               static_cast<unsigned long long>(r.virtual_ns),
               static_cast<unsigned long long>(r.violations.total()),
               static_cast<unsigned long long>(r.violations.no_wel),
               static_cast<unsigned long long>(r.violations.while_busy),
               static_cast<unsigned long long>(r.violations.page_cross),
               static_cast<unsigned long long>(r.gate_closed),
               static_cast<unsigned long long>(r.flash.sector_erases),
               static_cast<unsigned long long>(r.flash.page_programs),
               static_cast<unsigned long long>(r.flash.bytes_read), r.expander.iodir,
               r.expander.iostate, r.gpio2 ? 1 : 0, r.open_handles, r.initialized,
               static_cast<unsigned long long>(r.transients));
  std::fclose(f);
}

SimBridge::Port* SimBridge::port_of(ftdi::Handle h) {
  // Handles run from 1 to the number of ports, so 0 is free to mean no handle. A closed port gives
  // null as well, so an old handle fails with kInvalidHandle until the port is opened again.
  if (h == 0 || h > ports_.size()) return nullptr;
  Port& p = ports_[h - 1];
  return p.open ? &p : nullptr;
}

Status SimBridge::create_device_info_list(std::uint32_t* count) {
  *count = static_cast<std::uint32_t>(ports_.size());
  return ftdi::kOk;
}

Status SimBridge::get_device_info_detail(std::uint32_t index, ftdi::DeviceInfo* info) {
  if (index >= ports_.size()) return ftdi::kDeviceNotFound;
  const Port& p = ports_[index];
  *info = ftdi::DeviceInfo{};
  info->flags = p.open ? 1 : 0;
  info->type = p.role == Role::kForeign ? 5 : 10;
  info->id = p.role == Role::kForeign ? 0x04036001 : 0x0403601C;
  info->loc_id = 0x1000 + index;
  std::string serial = cfg_.serial;
  // With the default serial, "FT4222 A" reports AX40SIM1A, while plain "FT4222" keeps AX40SIM1
  // because it has no letter to add. A foreign device at index 4 reports FTX4.
  if (p.role == Role::kForeign) {
    serial = "FTX" + std::to_string(index);
  } else if (p.description.size() == 8) {
    serial += p.description.back();  // one serial per interface: ...A, ...B
  }
  std::snprintf(info->serial, sizeof info->serial, "%s", serial.c_str());
  std::snprintf(info->description, sizeof info->description, "%s", p.description.c_str());
  info->handle = p.open ? index + 1 : 0;
  return ftdi::kOk;
}

Status SimBridge::open(int index, ftdi::Handle* handle) {
  *handle = 0;
  if (index < 0 || static_cast<std::size_t>(index) >= ports_.size()) return ftdi::kDeviceNotFound;
  Port& p = ports_[index];
  if (p.open) return ftdi::kDeviceNotOpened;
  p.open = true;
  p.mode = Mode::kNone;
  p.in_transaction = false;
  *handle = static_cast<ftdi::Handle>(index) + 1;
  return ftdi::kOk;
}

Status SimBridge::set_timeouts(ftdi::Handle h, std::uint32_t, std::uint32_t) {
  return port_of(h) != nullptr ? ftdi::kOk : ftdi::kInvalidHandle;
}

Status SimBridge::close(ftdi::Handle h) {
  Port* p = port_of(h);
  if (p == nullptr) return ftdi::kInvalidHandle;
  // Closing in the middle of a flash transaction must not run the half-sent command, so the flash
  // is aborted rather than deselected.
  if (p->in_transaction && p->role == Role::kFlashSpi) flash_.abort();
  p->in_transaction = false;
  p->open = false;
  return ftdi::kOk;
}

Status SimBridge::spi_master_init(ftdi::Handle h, ftdi::SpiMode io, int clock_div_code, int cpol,
                                  int cpha, std::uint8_t sso_map) {
  Port* p = port_of(h);
  if (p == nullptr) return ftdi::kInvalidHandle;
  if (p->role == Role::kForeign || p->role == Role::kGpio) return ftdi::kNotSupported;
  const bool io_ok =
      io == ftdi::SpiMode::kSingle || io == ftdi::SpiMode::kDual || io == ftdi::SpiMode::kQuad;
  if (!io_ok || clock_div_code < 1 || clock_div_code > 9 || (cpol & ~1) != 0 || (cpha & ~1) != 0 ||
      sso_map == 0) {
    return ftdi::kInvalidParameter;
  }
  p->mode = Mode::kSpiMaster;
  // Each step of the code halves the clock: code 2 gives 60 MHz >> 2 = 15 MHz, code 9 about 117
  // kHz. The range check above keeps the result above zero, which transfer() needs because it
  // divides by it.
  p->spi_hz = kSystemClockHz >> clock_div_code;
  p->in_transaction = false;
  return ftdi::kOk;
}

Status SimBridge::spi_set_driving_strength(ftdi::Handle h, int clk, int io, int sso) {
  Port* p = port_of(h);
  if (p == nullptr) return ftdi::kInvalidHandle;
  if (p->mode != Mode::kSpiMaster) return kNotSpiMode;
  if (clk < 0 || clk > 3 || io < 0 || io > 3 || sso < 0 || sso > 3) return ftdi::kInvalidParameter;
  return ftdi::kOk;
}

Status SimBridge::spi_master_set_lines(ftdi::Handle h, ftdi::SpiMode lines) {
  Port* p = port_of(h);
  if (p == nullptr) return ftdi::kInvalidHandle;
  if (p->mode != Mode::kSpiMaster) return kNotSpiMode;
  return lines == ftdi::SpiMode::kSingle ? ftdi::kOk : ftdi::kInvalidParameter;
}

bool SimBridge::gate_open() const {
  // The unit listens to the bridge only in programming mode: expander lines
  // 0-3 driven, line 3 high and lines 0-2 low.
  return (expander_.iodir & 0x0F) == 0x0F && (expander_.iostate & 0x0F) == 0x08;
}

// Counts the transfers that qualify and fails those whose count is a multiple of transient_every:
// with 3, the third, the sixth and so on. It runs before the transaction state changes, so
// repeating the same call picks up where the failed one left off.
bool SimBridge::inject_transient(Port& p, const std::uint8_t* write, bool is_read, Status* st) {
  if (cfg_.transient_every == 0 || p.role != Role::kFlashSpi) return false;
  bool retryable;
  // A read qualifies only inside a transaction that began with the fast read opcode, a write only
  // as the first call of one. write[0] is looked at only when is_read is false, which means write
  // is not null.
  if (is_read) {
    retryable = p.in_transaction && p.txn_first == spi_flash::kFastRead;
  } else {
    retryable = !p.in_transaction &&
                (write[0] == spi_flash::kReadStatus || write[0] == spi_flash::kWriteEnable ||
                 write[0] == spi_flash::kFastRead);
  }
  if (!retryable) return false;
  if (++retryable_seen_ % cfg_.transient_every != 0) return false;
  ++transients_;
  *st = (is_read || transients_ % 2 == 0) ? ftdi::kReadFailed : ftdi::kWriteFailed;
  return true;
}

Status SimBridge::transfer(ftdi::Handle h, std::uint8_t* read, const std::uint8_t* write,
                           std::uint16_t size, std::uint16_t* transferred, bool end) {
  *transferred = 0;
  Port* p = port_of(h);
  if (p == nullptr) return ftdi::kInvalidHandle;
  if (p->role == Role::kForeign) return ftdi::kNotSupported;
  if (p->mode != Mode::kSpiMaster) return kNotSpiMode;
  if (size == 0) return ftdi::kInvalidParameter;

  // Time is charged before the fault checks, so an injected failure costs as much as a good call.
  // Four bytes at 15 MHz take 125000 + 4 * 8 * 1000000000 / 15000000 = 127133 ns.
  now_ns_ += kUsbOverheadNs + std::uint64_t{size} * 8 * 1'000'000'000 / p->spi_hz;
  Status st = ftdi::kOk;
  if (inject_transient(*p, write, write == nullptr, &st)) return st;
  // The match is on the exact address sent, not its sector: with erase_fail_addr 0x020000 the
  // bytes 02 00 00 fail while 02 34 56 go through. The flash is not selected yet, so nothing is
  // erased and its write enable latch stays as it was.
  if (p->role == Role::kFlashSpi && !p->in_transaction && write != nullptr && size >= 4 &&
      write[0] == spi_flash::kSectorErase && cfg_.erase_fail_addr >= 0 &&
      ((std::uint32_t{write[1]} << 16) | (write[2] << 8) | write[3]) ==
          static_cast<std::uint32_t>(cfg_.erase_fail_addr)) {
    return ftdi::kIoError;
  }

  // A transaction may span several calls and stays open until one passes end. Its first byte is
  // kept for inject_transient(), with 0xFF used when it starts with a pure read.
  const bool starting = !p->in_transaction;
  if (starting) {
    p->in_transaction = true;
    p->txn_first = write != nullptr ? write[0] : 0xFF;
    p->txn.clear();
  }
  switch (p->role) {
    case Role::kFlashSpi: {
      // The gate is sampled once per call. When it is closed the transfer still succeeds, but the
      // caller reads 0xFF and gate_closed_ goes up once for the transaction, not for each byte.
      const bool gate = gate_open();
      if (starting) {
        if (gate)
          flash_.select();
        else
          ++gate_closed_;
      }
      for (std::uint16_t i = 0; i < size; ++i) {
        const std::uint8_t mosi = write != nullptr ? write[i] : 0xFF;
        const std::uint8_t miso = gate ? flash_.exchange(mosi, now_ns_) : 0xFF;
        if (read != nullptr) read[i] = miso;
      }
      if (end && gate) flash_.deselect(now_ns_);
      break;
    }
    case Role::kExpanderSpi: {
      for (std::uint16_t i = 0; i < size; ++i) {
        const std::uint8_t mosi = write != nullptr ? write[i] : 0xFF;
        std::uint8_t miso = 0xFF;
        // The first byte is the command, so a register value can go out only with the second byte,
        // when one byte is already stored. Other registers read as 0xFF.
        if (p->txn.size() == 1 && port_expander::IsRead(p->txn[0])) {
          const int reg = port_expander::RegisterOf(p->txn[0]);
          if (reg == port_expander::kIoDir) miso = expander_.iodir;
          if (reg == port_expander::kIoState) miso = expander_.iostate;
        }
        p->txn.push_back(mosi);
        if (read != nullptr) read[i] = miso;
      }
      // A register write takes effect when the transaction ends, from its second byte; further
      // bytes are ignored. The next flash call then sees the new gate state.
      if (end && p->txn.size() >= 2 && !port_expander::IsRead(p->txn[0])) {
        const int reg = port_expander::RegisterOf(p->txn[0]);
        if (reg == port_expander::kIoDir) expander_.iodir = p->txn[1];
        if (reg == port_expander::kIoState) expander_.iostate = p->txn[1];
      }
      break;
    }
    default:
      // The spare SPI master has no device model behind it, so its reads return 0xFF.
      if (read != nullptr) std::memset(read, 0xFF, size);
      break;
  }
  if (end) p->in_transaction = false;
  *transferred = size;
  return ftdi::kOk;
}

Status SimBridge::spi_single_write(ftdi::Handle h, const std::uint8_t* data, std::uint16_t size,
                                   std::uint16_t* transferred, bool end) {
  return transfer(h, nullptr, data, size, transferred, end);
}

Status SimBridge::spi_single_read(ftdi::Handle h, std::uint8_t* data, std::uint16_t size,
                                  std::uint16_t* transferred, bool end) {
  return transfer(h, data, nullptr, size, transferred, end);
}

Status SimBridge::spi_single_read_write(ftdi::Handle h, std::uint8_t* read,
                                        const std::uint8_t* write, std::uint16_t size,
                                        std::uint16_t* transferred, bool end) {
  return transfer(h, read, write, size, transferred, end);
}

Status SimBridge::spi_reset_transaction(ftdi::Handle h, std::uint8_t) {
  Port* p = port_of(h);
  if (p == nullptr) return ftdi::kInvalidHandle;
  if (p->mode != Mode::kSpiMaster) return kNotSpiMode;
  // Drops the open transaction but keeps the mode and clock, so the port can transfer again at
  // once.
  if (p->in_transaction && p->role == Role::kFlashSpi) flash_.abort();
  p->in_transaction = false;
  return ftdi::kOk;
}

Status SimBridge::gpio_init(ftdi::Handle h, const ftdi::GpioDir dirs[4]) {
  Port* p = port_of(h);
  if (p == nullptr) return ftdi::kInvalidHandle;
  if (p->role != Role::kGpio) return ftdi::kNotSupported;
  p->mode = Mode::kGpio;
  for (int i = 0; i < 4; ++i) gpio_out_[i] = dirs[i] == ftdi::GpioDir::kOutput;
  return ftdi::kOk;
}

Status SimBridge::gpio_write(ftdi::Handle h, int port, bool value) {
  Port* p = port_of(h);
  if (p == nullptr) return ftdi::kInvalidHandle;
  if (p->mode != Mode::kGpio) return ftdi::kNotSupported;
  if (port < 0 || port > 3 || !gpio_out_[port]) return ftdi::kInvalidParameter;
  // suspend_out_ starts true, so driving GPIO2 needs set_suspend_out(false) as well as gpio_init()
  // with that pin as an output.
  if (port == 2 && suspend_out_) return ftdi::kInvalidParameter;
  gpio_[port] = value;
  return ftdi::kOk;
}

Status SimBridge::set_suspend_out(ftdi::Handle h, bool enable) {
  Port* p = port_of(h);
  if (p == nullptr) return ftdi::kInvalidHandle;
  if (p->role == Role::kForeign) return ftdi::kNotSupported;
  suspend_out_ = enable;
  return ftdi::kOk;
}

Status SimBridge::set_wake_up_interrupt(ftdi::Handle h, bool) {
  Port* p = port_of(h);
  if (p == nullptr) return ftdi::kInvalidHandle;
  return p->role == Role::kForeign ? ftdi::kNotSupported : ftdi::kOk;
}

Status SimBridge::uninitialize(ftdi::Handle h) {
  Port* p = port_of(h);
  if (p == nullptr) return ftdi::kInvalidHandle;
  if (p->role == Role::kForeign) return ftdi::kNotSupported;
  if (p->in_transaction && p->role == Role::kFlashSpi) flash_.abort();
  p->in_transaction = false;
  // The handle stays open, but transfers and pin writes are refused until the port is initialised
  // again.
  p->mode = Mode::kNone;
  return ftdi::kOk;
}

}  // namespace sim::ft4222
