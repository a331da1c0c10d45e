// Growing byte buffer with exact growth (no doubling).
#pragma once
#include <cstddef>
#include <cstdint>

struct dynbuf {
  unsigned char* buf;  // owned bytes
  unsigned capacity;   // bytes allocated
  unsigned len;        // bytes in use; len <= capacity
};

// New empty buffer with `capacity` bytes allocated.
struct dynbuf* dynbuf_alloc(unsigned capacity);
// Frees bytes and record (null is ignored).
void dynbuf_free(struct dynbuf* db);
// Bytes in use.
unsigned dynbuf_len(const struct dynbuf* db);
// Reallocates to exactly `capacity`; asserts db->len <= capacity.
void dynbuf_resize(struct dynbuf* db, unsigned capacity);
// len = 0, capacity kept.
void dynbuf_clear(struct dynbuf* db);
// Copies n bytes to the end (exact growth); returns where they were copied.
void* dynbuf_append(struct dynbuf* db, const void* bytes, unsigned n);
// Moves the tail up by n and copies the bytes in at offset; asserts offset <= db->len.
void* dynbuf_insert(struct dynbuf* db, unsigned offset, const void* bytes, unsigned n);
// Removes n bytes at offset; asserts offset < db->len and offset + len <= db->len.
void dynbuf_remove(struct dynbuf* db, unsigned offset, unsigned n);
// Appends 2 bytes, big-endian.
void dynbuf_append_int16(struct dynbuf* db, int value);
// Appends 4 bytes, big-endian.
void dynbuf_append_int32(struct dynbuf* db, int32_t value);
// Appends first..last inclusive (counting up or down) as big-endian 16-bit values.
void dynbuf_append_int16_range(struct dynbuf* db, int first, int last);
// Signed 16-bit big-endian value at offset; asserts offset + 2 <= dynbuf_len(db).
int16_t dynbuf_retrieve_int16(const struct dynbuf* db, unsigned offset);
