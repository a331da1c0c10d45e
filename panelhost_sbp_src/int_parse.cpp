/*
 * Parses in 64 bits and clamps to 32, so the result does not depend on the width of long.
 */
#include "int_parse.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace panelhost {

int32_t parse_i32(const char* text, int base, const char** end) {
  char* e = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &e, base);
  if (end) *end = e;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

uint32_t parse_u32(const char* text, int base, const char** end) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  // strtoull would accept "-1" and negate it into a huge value, so the sign is caught first.
  if (*p == '-') {
    if (end) *end = text;
    return 0;
  }
  char* e = nullptr;
  unsigned long long v = std::strtoull(p, &e, base);
  if (end) *end = (e == p) ? text : e;
  if (v > UINT32_MAX) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

}  // namespace panelhost
