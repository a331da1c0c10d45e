// MulDiv: a * b / c on a 64-bit product, rounded to the nearest integer with
// halves away from zero. A zero divisor or a quotient outside 32 bits gives -1.
#pragma once

#include <cstdint>

namespace win32 {

std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator);

}  // namespace win32
