// AXM40_SIM_ settings of the simulated bridge.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "sim_bridge.h"

namespace sim::ft4222 {
namespace {

const char* env(const char* name) {
  return std::getenv(name);
}

// An unset variable returns true and leaves *out untouched, so callers load *out with the present
// setting first. Base 0 accepts decimal, 0x hex and leading-zero octal: 0x10 is 16 and 010 is 8.
bool parse_u64(const char* name, std::uint64_t max, std::uint64_t* out, std::string* error) {
  const char* v = env(name);
  if (v == nullptr) return true;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(v, &end, 0);
  // strtoull would turn a negative number into a huge one and take an empty string as 0, so both
  // are refused here; errno catches values beyond 64 bits.
  if (*v == '\0' || *v == '-' || *end != '\0' || errno != 0 || n > max) {
    *error = std::string(name) + ": not a number up to " + std::to_string(max) + ": \"" + v + "\"";
    return false;
  }
  *out = n;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool config_from_env(SimConfig* cfg, std::string* error) {
  const char* flash = env("AXM40_SIM_FLASH");
  if (flash == nullptr || *flash == '\0') {
    *error = "AXM40_SIM_FLASH is not set";
    return false;
  }
  cfg->flash_path = flash;
  if (const char* r = env("AXM40_SIM_REPORT")) cfg->report_path = r;
  if (const char* s = env("AXM40_SIM_SERIAL")) {
    if (std::string(s).size() > 14) {
      *error = "AXM40_SIM_SERIAL: at most 14 characters";
      return false;
    }
    cfg->serial = s;
  }
  if (const char* d = env("AXM40_SIM_DEVICES")) {
    cfg->devices.clear();
    std::string list = d;
    std::size_t start = 0;
    // An empty variable skips the loop and leaves no devices at all. "FT4222 A,Other" gives two
    // entries, and a trailing comma is an error because the last item is then empty.
    while (!list.empty() && start <= list.size()) {
      const std::size_t comma = list.find(',', start);
      const std::string item =
          list.substr(start, comma == std::string::npos ? comma : comma - start);
      if (item.empty() || item.size() > 63) {
        *error = "AXM40_SIM_DEVICES: empty or overlong device description";
        return false;
      }
      cfg->devices.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (const char* id = env("AXM40_SIM_ID")) {
    std::string s = id;
    if (s.size() != 6) {
      *error = "AXM40_SIM_ID: six hex digits expected";
      return false;
    }
    for (int i = 0; i < 3; ++i) {
      const int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
      if (hi < 0 || lo < 0) {
        *error = "AXM40_SIM_ID: six hex digits expected";
        return false;
      }
      cfg->id[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
  }
  // The default makes a round trip through milliseconds: 150000000 ns becomes 150 and comes back
  // unchanged when the variable is unset.
  std::uint64_t v = cfg->timing.sector_erase_ns / 1'000'000;
  if (!parse_u64("AXM40_SIM_ERASE_MS", 60'000, &v, error)) return false;
  cfg->timing.sector_erase_ns = v * 1'000'000;
  v = cfg->timing.page_program_ns / 1'000;
  if (!parse_u64("AXM40_SIM_PAGE_US", 60'000'000, &v, error)) return false;
  cfg->timing.page_program_ns = v * 1'000;
  v = cfg->stuck_busy ? 1 : 0;
  if (!parse_u64("AXM40_SIM_STUCK_BUSY", 1, &v, error)) return false;
  cfg->stuck_busy = v != 0;
  // Presence is tested first because v still holds the stuck-busy value here and would otherwise
  // switch on the fault at address 0 or 1; the default of -1 keeps it off.
  if (env("AXM40_SIM_ERASE_FAIL") != nullptr) {
    if (!parse_u64("AXM40_SIM_ERASE_FAIL", 0xFFFFFF, &v, error)) return false;
    cfg->erase_fail_addr = static_cast<std::int64_t>(v);
  }
  v = cfg->transient_every;
  if (!parse_u64("AXM40_SIM_TRANSIENT", 1'000'000, &v, error)) return false;
  cfg->transient_every = static_cast<std::uint32_t>(v);
  return true;
}

std::unique_ptr<ftdi::Bridge> bridge_from_env(std::string* error) {
  // Null with no message means the simulator was not asked for. A variable that is set but empty
  // goes on to config_from_env() and ends as null with a message.
  if (env("AXM40_SIM_FLASH") == nullptr) return nullptr;
  SimConfig cfg;
  if (!config_from_env(&cfg, error)) return nullptr;
  auto bridge = std::make_unique<SimBridge>(std::move(cfg));
  if (!bridge->ok()) {
    *error = bridge->error();
    return nullptr;
  }
  return bridge;
}

}  // namespace sim::ft4222
