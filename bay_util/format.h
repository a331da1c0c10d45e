// Shared formatting buffer and small text helpers.
#pragma once
#include <cstdarg>
#include <cstddef>

// Formats into the one process-wide scratch buffer (256 bytes at first,
// doubled as needed, never freed) and returns it. The next call overwrites
// the result: copy what you keep, never pass one result into the next call.
char* scratch_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// As scratch_printf with an argument list.
char* scratch_vprintf(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
// Current size of the scratch buffer (0 before first use).
size_t scratch_size(void);
// Length of prefix when text begins with it, else 0.
size_t text_prefix_len(const char* text, const char* prefix);
