/*
 * Writes the failed check to stderr, flushes it, then aborts without returning.
 */
#include "bay_assert.h"

#include <cstdio>
#include <cstdlib>

void bay_assert_fail(const char* expr, const char* file, int line, const char* func) {
  fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
  fflush(stderr);
  abort();
}
