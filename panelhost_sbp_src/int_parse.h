// Number parsing with the panel board's 32-bit semantics: a value that does
// not fit 32 bits saturates as the board's strtol does, instead of wrapping.
#pragma once

#include <cstdint>

namespace panelhost {

// strtol with the given base, saturated to the 32-bit range. *end (when given)
// points behind the digits, or at text when there are none.
int32_t parse_i32(const char* text, int base, const char** end = nullptr);
// strtoul with the given base, saturated to 32 bits; a leading minus sign is
// refused (no digits consumed).
uint32_t parse_u32(const char* text, int base, const char** end = nullptr);
// atoi with 32-bit saturation.
inline int32_t atoi32(const char* text) {
  return parse_i32(text, 10);
}

}  // namespace panelhost
