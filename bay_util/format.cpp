/*
 * Formats text into one growing heap buffer shared by all callers, and measures prefixes; the
 * variadic form forwards to the va_list form.
 */
#include "format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bay_assert.h"

namespace {
char* g_scratch = nullptr;
size_t g_scratch_size = 0;
}  // namespace

char* scratch_vprintf(const char* fmt, va_list ap) {
  if (!g_scratch) {
    g_scratch_size = 256;
    g_scratch = static_cast<char*>(malloc(g_scratch_size));
    BAY_ASSERT(g_scratch);
  }
  for (;;) {
    // vsnprintf uses up its list, so each retry needs a fresh copy of ap.
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(g_scratch, g_scratch_size, fmt, copy);
    va_end(copy);
    BAY_ASSERT(n >= 0);
    // n leaves out the NUL: 256 characters do not fit 256 bytes, so the buffer grows to 512.
    if (static_cast<size_t>(n) < g_scratch_size) return g_scratch;
    g_scratch_size *= 2;
    g_scratch = static_cast<char*>(realloc(g_scratch, g_scratch_size));
    BAY_ASSERT(g_scratch);
  }
}

char* scratch_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* r = scratch_vprintf(fmt, ap);
  va_end(ap);
  return r;
}

size_t scratch_size(void) {
  return g_scratch_size;
}

size_t text_prefix_len(const char* text, const char* prefix) {
  size_t n = strlen(prefix);
  return strncmp(text, prefix, n) == 0 ? n : 0;
}
