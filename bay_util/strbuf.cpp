/*
 * Builds a growable C string on a dynbuf by keeping the terminating NUL inside the counted bytes.
 * Length and capacity are therefore one larger in the dynbuf than what callers see, and each edit
 * must leave len at 1 or more. New text goes in before the NUL, which moves along with the tail. A
 * pointer from strbuf_str may become stale once the buffer grows.
 */
#include "strbuf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bay_assert.h"

struct strbuf* strbuf_alloc(const char* text) {
  if (!text) text = "";
  unsigned n = static_cast<unsigned>(strlen(text)) + 1;
  struct strbuf* sb = static_cast<struct strbuf*>(calloc(1, sizeof(*sb)));
  BAY_ASSERT(sb);
  sb->db.buf = static_cast<unsigned char*>(malloc(n));
  BAY_ASSERT(sb->db.buf);
  memcpy(sb->db.buf, text, n);
  sb->db.capacity = n;
  sb->db.len = n;
  return sb;
}

void strbuf_free(struct strbuf* sb) {
  if (!sb) return;
  free(sb->db.buf);
  free(sb);
}

char* strbuf_str(const struct strbuf* sb) {
  BAY_ASSERT(sb);
  return reinterpret_cast<char*>(sb->db.buf);
}

unsigned strbuf_len(const struct strbuf* sb) {
  BAY_ASSERT(sb);
  return sb->db.len - 1;
}

unsigned strbuf_capacity(const struct strbuf* sb) {
  BAY_ASSERT(sb);
  return sb->db.capacity - 1;
}

void strbuf_resize(struct strbuf* sb, unsigned capacity) {
  BAY_ASSERT(sb);
  dynbuf_resize(&sb->db, capacity + 1);
}

void strbuf_clear(struct strbuf* sb) {
  BAY_ASSERT(sb);
  sb->db.len = 1;
  sb->db.buf[0] = '\0';
}

void strbuf_append(struct strbuf* sb, const char* text) {
  BAY_ASSERT(sb);
  BAY_ASSERT(text);
  dynbuf_insert(&sb->db, strbuf_len(sb), text, static_cast<unsigned>(strlen(text)));
}

void strbuf_insert(struct strbuf* sb, unsigned offset, const char* text) {
  BAY_ASSERT(sb);
  BAY_ASSERT(text);
  // Any insert at an offset within the text (or at its end) is valid.
  BAY_ASSERT(offset <= strbuf_len(sb));
  dynbuf_insert(&sb->db, offset, text, static_cast<unsigned>(strlen(text)));
}

void strbuf_remove(struct strbuf* sb, unsigned offset, unsigned n) {
  BAY_ASSERT(sb);
  // The terminating NUL is never removed.
  BAY_ASSERT(offset + n <= strbuf_len(sb));
  if (n == 0) return;
  dynbuf_remove(&sb->db, offset, n);
}

int strbuf_printf(struct strbuf* sb, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = strbuf_vprintf(sb, fmt, ap);
  va_end(ap);
  return n;
}

int strbuf_vprintf(struct strbuf* sb, const char* fmt, va_list ap) {
  BAY_ASSERT(sb);
  BAY_ASSERT(fmt);
  unsigned len = strbuf_len(sb);
  // With capacity 10 and length 4, room is 7: six more characters and the NUL.
  unsigned room = strbuf_capacity(sb) - len + 1;  // including the NUL
  // The first vsnprintf uses up ap, so a second pass needs its own copy.
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(strbuf_str(sb) + len, room, fmt, ap);
  BAY_ASSERT(n >= 0);
  // n excludes the NUL, so n == room is already cut short: with room 7, six characters fit and
  // seven do not. The text is then written again from len.
  if (static_cast<unsigned>(n) >= room) {
    strbuf_resize(sb, len + static_cast<unsigned>(n));
    vsnprintf(strbuf_str(sb) + len, static_cast<unsigned>(n) + 1, fmt, again);
  }
  va_end(again);
  sb->db.len = len + static_cast<unsigned>(n) + 1;
  return n;
}
