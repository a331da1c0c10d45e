/*
 * Prints the failed condition and where it stands to stderr, then aborts the process.
 */
#include "sbp_assert.h"

#include <cstdio>
#include <cstdlib>

void sbp_assert_fail(const char* text, const char* file, int line, const char* func) {
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, text);
  std::fflush(stderr);
  std::abort();
}
