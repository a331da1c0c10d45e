// Assertions of the card-protocol modules: always on, whatever the build type.
// A failed check is a programming error; it names the function and the
// condition, then aborts.
#pragma once

[[noreturn]] void sbp_assert_fail(const char* text, const char* file, int line, const char* func);

#define SBP_ASSERT(expr) ((expr) ? (void)0 : sbp_assert_fail(#expr, __FILE__, __LINE__, __func__))
// For checks whose printed text is fixed (the C spelling of a null pointer).
#define SBP_ASSERT_TEXT(expr, text) \
  ((expr) ? (void)0 : sbp_assert_fail(text, __FILE__, __LINE__, __func__))
