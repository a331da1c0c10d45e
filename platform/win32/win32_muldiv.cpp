#include "win32_muldiv.h"

#include <cstdlib>
#include <limits>

namespace win32 {

std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator) {
  if (denominator == 0) return -1;
  // |a*b| < 2^62 and |c| >= 1, so neither the product nor the doubled
  // remainder below can overflow 64 bits.
  const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  const std::int64_t divisor = denominator;
  std::int64_t quotient = product / divisor;
  const std::int64_t remainder = product % divisor;
  if (2 * std::llabs(remainder) >= std::llabs(divisor)) {
    quotient += ((product < 0) != (divisor < 0)) ? -1 : 1;
  }
  if (quotient > std::numeric_limits<std::int32_t>::max() ||
      quotient < std::numeric_limits<std::int32_t>::min()) {
    return -1;
  }
  return static_cast<std::int32_t>(quotient);
}

}  // namespace win32
