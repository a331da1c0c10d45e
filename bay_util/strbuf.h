// Text buffer on a dynbuf: the bytes always end with one NUL that is counted
// in the dynbuf's len.
#pragma once
#include <cstdarg>

#include "dynbuf.h"

struct strbuf {
  struct dynbuf db;
};

// New buffer holding the text (empty for null); capacity text length + 1.
struct strbuf* strbuf_alloc(const char* text);
// Frees it (null is ignored).
void strbuf_free(struct strbuf* sb);
// NUL-terminated text.
char* strbuf_str(const struct strbuf* sb);
// Text length (dynbuf length minus the NUL).
unsigned strbuf_len(const struct strbuf* sb);
// Text capacity (dynbuf capacity minus the NUL).
unsigned strbuf_capacity(const struct strbuf* sb);
// dynbuf_resize to capacity + 1.
void strbuf_resize(struct strbuf* sb, unsigned capacity);
// Empties the text (the NUL stays).
void strbuf_clear(struct strbuf* sb);
// Appends the text before the terminating NUL.
void strbuf_append(struct strbuf* sb, const char* text);
// Inserts the text at offset; asserts offset <= strbuf_len(sb).
void strbuf_insert(struct strbuf* sb, unsigned offset, const char* text);
// Removes n bytes at offset (within the text).
void strbuf_remove(struct strbuf* sb, unsigned offset, unsigned n);
// Appends the formatted text; returns its length.
int strbuf_printf(struct strbuf* sb, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends the formatted text; returns its length.
int strbuf_vprintf(struct strbuf* sb, const char* fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));
