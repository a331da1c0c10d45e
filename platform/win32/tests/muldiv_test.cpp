/*
 * Runs a table of operands through win32::MulDiv and compares each rounded quotient, with -1
 * expected for a zero divisor or a result that doesn't fit in 32 bits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "win32_muldiv.h"

namespace {

struct Case {
  std::int32_t a, b, c, expected;
};

TEST(MulDiv, RoundsHalvesAwayFromZeroAndRefusesZeroDivisorAndOverflow) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // In the first row 10 * 166 / 100 = 16.6 rounds to 17. Doubling kMax gives 4294967294, beyond
  // 2147483647, hence -1.
  const Case cases[] = {
      {10, 166, 100, 17},                            // 16.6
      {90, 149, 90, 149},                            // exact
      {0, 149, 0, -1},                               // zero divisor
      {5, 1, 2, 3},                                  // 2.5 -> 3
      {-5, 1, 2, -3},                                // -2.5 -> -3
      {5, -1, 2, -3},     {-5, -1, -2, -3},          // 5 / -2 = -2.5 -> -3
      {7, 1, 3, 2},                                  // 2.33
      {8, 1, 3, 3},                                  // 2.67
      {-7, 1, 3, -2},     {kMax, kMax, kMax, kMax},  // 64-bit product
      {kMax, 2, 1, -1},                              // overflow
      {kMin, 1, -1, -1},                             // overflow: 2^31
      {kMin, 1, 1, kMin}, {65536, 65536, 65536, 65536},
      {3, 0, 7, 0},
  };
  for (const Case& k : cases) {
    // The operands are printed because all rows share this one check; EXPECT lets the later rows
    // run after a failure.
    EXPECT_EQ(win32::MulDiv(k.a, k.b, k.c), k.expected) << k.a << " * " << k.b << " / " << k.c;
  }
}

}  // namespace
