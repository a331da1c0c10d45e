/*
 * Turns raw sensor and system figures into the numbers and texts the panel reports, without
 * touching files or keeping state between calls. parse_xadc comes first and fills the readings
 * that the board revision and sensor texts are computed from. Supply voltages and the revision
 * check are folded separately into one status word.
 */
#include "sensors.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "int_parse.h"

namespace panelhost {

namespace {
// Declared apart from its definition to carry the format attribute, which lets the compiler check
// arguments against the format.
std::string printf_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Results are cut at 127 characters.
std::string printf_text(const char* fmt, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}
}  // namespace

// The copy adds a terminator that a string_view does not promise. Fields sit at fixed offsets, and
// the low four bits are dropped.
bool parse_xadc(std::string_view text, XadcReadings& r) {
  if (text.size() < kXadcTextBytes) return false;
  char buf[kXadcTextBytes + 1];
  std::memcpy(buf, text.data(), kXadcTextBytes);
  buf[kXadcTextBytes] = '\0';
  auto hex = [&](size_t n) -> int64_t { return parse_i32(buf + n, 16); };
  int64_t reference = hex(27) >> 4;
  if (reference != 0) {
    for (size_t i = 0; i < r.ch.size(); ++i) {
      // Unsigned division as on the board; 64-bit so odd register text cannot overflow.
      uint32_t num = static_cast<uint32_t>((hex(131 + 8 * i) >> 4) * 2048);
      // Channel text 8000 gives 2048 and reference 5550 gives 1365, so 2048 * 2048 / 1365 is 3072.
      r.ch[i] = static_cast<int32_t>(num / static_cast<uint32_t>(reference));
    }
  }
  int64_t t = hex(3) >> 4;
  // Works in thousandths of a degree: code 2423 gives 24977, rounded to 25.
  int64_t milli = t * 503975 / 4096 - 273150;
  r.temperature = static_cast<int32_t>((milli + 500) / 1000);
  return true;
}

// Each step is 128 wide, rounded to nearest: 4000 and 3968 give major 1 and minor 1, "1A".
std::string format_board_rev(int32_t a, int32_t b) {
  int32_t major = 32 - ((a + 64) >> 7);
  int32_t minor = 32 - ((b + 64) >> 7);
  if (major < 1 || major > 32) major = 0;
  if (minor < 1 || minor > 32) minor = 0;
  char letter = minor ? static_cast<char>(minor + 64) : ' ';
  return std::to_string(major) + letter;
}

int compute_panel_status(int32_t a, int32_t b, bool mismatch, const AlarmEnables& en) {
  int status = 0;
  if (a < 11 || a > 13) status |= 2;
  if (b < 11 || b > 13) status |= 4;
  if (mismatch) status |= 8;
  const bool enabled[3] = {en.ps1, en.ps2, en.sw_rev};
  for (int i = 0; i < 3; ++i) {
    // Bits 2, 4 and 8 pair with the order of enabled[].
    int bit = 2 << i;
    if ((status & bit) && !enabled[i]) {
      status &= ~bit;
      status |= 16;
    }
  }
  return status;
}

SensorTexts make_sensor_texts(const XadcReadings& r, const SystemFigures& s) {
  SensorTexts t;
  int64_t current = static_cast<int64_t>(r.ch[0]) * 3;
  // The register file can hold any number: a product past 64 bits is taken in
  // floating point rather than overflowing.
  double power;
  int64_t product;
  // Both branches drop the fraction; current 3000 and channel 3072 give 36000, shown as "36.0".
  if (__builtin_mul_overflow(current, static_cast<int64_t>(r.ch[1]), &product))
    power = std::trunc(static_cast<double>(current) * r.ch[1] / 256.0);
  else
    power = static_cast<double>(product / 256);
  t.current = static_cast<int32_t>(current);
  t.ps1 = printf_text("%.1f", r.ch[10] / 256.0);
  t.ps2 = printf_text("%.1f", r.ch[11] / 256.0);
  t.power = printf_text("%.1f", power / 1000.0);
  int64_t temp = r.temperature;
  t.temperature = printf_text("%lld C / %lld F", static_cast<long long>(temp),
                              static_cast<long long>(temp * 9 / 5 + 32));
  t.loadavg = printf_text("%.2f / %.2f / %.2f", s.loads[0] / 65536.0, s.loads[1] / 65536.0,
                          s.loads[2] / 65536.0);
  // 64-bit products: on the board the 32-bit product overflows above 4 GB.
  uint64_t free_mb = (static_cast<uint64_t>(s.freeram) * s.mem_unit) >> 20;
  uint64_t total_mb = (static_cast<uint64_t>(s.totalram) * s.mem_unit) >> 20;
  t.memory = printf_text("%llu / %llu MB", static_cast<unsigned long long>(free_mb),
                         static_cast<unsigned long long>(total_mb));
  return t;
}

std::string clean_revision_text(std::string_view raw) {
  std::string s(raw.substr(0, raw.find('\0')));
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  return s;
}

// Text without a leading number reads as 0, so it never counts as a mismatch.
bool revision_mismatch(const std::string& text) {
  return static_cast<float>(std::atof(text.c_str())) > 1.5f;
}

}  // namespace panelhost
