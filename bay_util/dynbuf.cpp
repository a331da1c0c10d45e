/*
 * Keeps a heap record whose byte array grows to just the size needed. Append and insert make room
 * first and then copy, and the integer writers go through append. Growth may move the array, so
 * pointers returned earlier hold only until then. Broken preconditions and failed allocations
 * abort.
 */
#include "dynbuf.h"

#include <cstdlib>
#include <cstring>

#include "bay_assert.h"

struct dynbuf* dynbuf_alloc(unsigned capacity) {
  struct dynbuf* db = static_cast<struct dynbuf*>(calloc(1, sizeof(*db)));
  BAY_ASSERT(db);
  // malloc(0) may return null; keep buf valid so the invariant checks hold.
  db->buf = static_cast<unsigned char*>(malloc(capacity ? capacity : 1));
  BAY_ASSERT(db->buf);
  db->capacity = capacity;
  db->len = 0;
  return db;
}

void dynbuf_free(struct dynbuf* db) {
  if (!db) return;
  free(db->buf);
  free(db);
}

unsigned dynbuf_len(const struct dynbuf* db) {
  BAY_ASSERT(db);
  return db->len;
}

void dynbuf_resize(struct dynbuf* db, unsigned capacity) {
  BAY_ASSERT(db);
  BAY_ASSERT(db->len <= capacity);
  db->buf = static_cast<unsigned char*>(realloc(db->buf, capacity ? capacity : 1));
  BAY_ASSERT(db->buf);
  db->capacity = capacity;
}

void dynbuf_clear(struct dynbuf* db) {
  BAY_ASSERT(db);
  db->len = 0;
}

static void dynbuf_room(struct dynbuf* db, unsigned n) {
  // Tested by subtraction because db->len + n could wrap: with len 0xFFFFFFF0, n may be at most
  // 15.
  BAY_ASSERT(n <= 0xFFFFFFFFu - db->len);
  if (db->len + n > db->capacity) dynbuf_resize(db, db->len + n);
}

void* dynbuf_append(struct dynbuf* db, const void* bytes, unsigned n) {
  BAY_ASSERT(db);
  dynbuf_room(db, n);
  unsigned char* at = db->buf + db->len;
  if (n) memcpy(at, bytes, n);
  db->len += n;
  return at;
}

void* dynbuf_insert(struct dynbuf* db, unsigned offset, const void* bytes, unsigned n) {
  BAY_ASSERT(db);
  BAY_ASSERT(offset <= db->len);
  dynbuf_room(db, n);
  unsigned char* at = db->buf + offset;
  // The ranges can overlap, hence memmove: inserting 2 bytes at offset 1 of ABCD moves BCD to
  // offset 3.
  memmove(at + n, at, db->len - offset);
  if (n) memcpy(at, bytes, n);
  db->len += n;
  return at;
}

void dynbuf_remove(struct dynbuf* db, unsigned offset, unsigned len) {
  BAY_ASSERT(db);
  // Even a zero-length removal needs an offset inside the data, so an empty buffer aborts here.
  BAY_ASSERT(offset < db->len);
  BAY_ASSERT(offset + len <= db->len);
  memmove(db->buf + offset, db->buf + offset + len, db->len - offset - len);
  db->len -= len;
}

void dynbuf_append_int16(struct dynbuf* db, int value) {
  unsigned char b[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  dynbuf_append(db, b, 2);
}

void dynbuf_append_int32(struct dynbuf* db, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  dynbuf_append(db, b, 4);
}

void dynbuf_append_int16_range(struct dynbuf* db, int first, int last) {
  int step = first <= last ? 1 : -1;
  // The end test follows the append, so last is included and first == last yields one value; 3 to
  // 1 appends 3, 2, 1.
  for (int v = first;; v += step) {
    dynbuf_append_int16(db, v);
    if (v == last) break;
  }
}

int16_t dynbuf_retrieve_int16(const struct dynbuf* db, unsigned offset) {
  BAY_ASSERT(db);
  BAY_ASSERT(offset + 2 <= dynbuf_len(db));
  // The cast restores the sign: bytes FF FE form 0xFFFE, which becomes -2.
  return static_cast<int16_t>((db->buf[offset] << 8) | db->buf[offset + 1]);
}
