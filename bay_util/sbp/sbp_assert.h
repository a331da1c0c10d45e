// Assertions of the card-protocol modules: always on, whatever the build type.
// A failed check is a programming error; it names the function and the
// condition, then aborts (the framework's one assertion function).
#pragma once

#include "bay_assert.h"

#define SBP_ASSERT(expr) ((expr) ? (void)0 : bay_assert_fail(#expr, __FILE__, __LINE__, __func__))
// For checks whose printed text is fixed (the C spelling of a null pointer).
#define SBP_ASSERT_TEXT(expr, text) \
  ((expr) ? (void)0 : bay_assert_fail(text, __FILE__, __LINE__, __func__))
