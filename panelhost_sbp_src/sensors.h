// Sensor arithmetic of the panel: the on-chip ADC register text, the board
// revision, the sensor texts and the panel status with its alarm bits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace panelhost {

constexpr size_t kXadcTextBytes = 232;

struct XadcReadings {
  std::array<int32_t, 12> ch{};  // scaled channel values
  int32_t temperature = 0;       // whole degrees Celsius
};

// Updates `r` from the register text. Returns false (and leaves `r` as it
// was) when the text is shorter than 232 bytes. A zero reference leaves the
// channels unchanged but still updates the temperature.
bool parse_xadc(std::string_view text, XadcReadings& r);

// "%d%c": major from channel 3, letter from channel 2 (blank for minor 0).
std::string format_board_rev(int32_t ch3, int32_t ch2);

// Status bits: 2 supply 1 out of 11..13 V, 4 supply 2, 8 revision mismatch;
// a set bit whose alarm is disabled is cleared and 16 set instead.
struct AlarmEnables {
  bool ps1 = true, ps2 = true, sw_rev = true;
};
int compute_panel_status(int32_t ps1_volts, int32_t ps2_volts, bool mismatch,
                         const AlarmEnables& en);

// System figures as sysinfo gives them.
struct SystemFigures {
  unsigned long loads[3] = {0, 0, 0};
  unsigned long freeram = 0, totalram = 0;
  unsigned int mem_unit = 0;
};

struct SensorTexts {
  std::string ps1, ps2, power, temperature, loadavg, memory;
  int32_t current = 0;
};
SensorTexts make_sensor_texts(const XadcReadings& r, const SystemFigures& s);

// The required software revision read from the switcher link's file:
// whitespace and a trailing newline stripped; mismatch when it is above 1.5.
std::string clean_revision_text(std::string_view raw);
bool revision_mismatch(const std::string& text);

}  // namespace panelhost
