/*
 * Keeps one registry per slot of objects keyed by 16-bit OID, each storing its wire bytes ready to
 * send: a big-endian type word, then the body. The constraint and image allocators only prepare a
 * body and hand it to the general allocator, which copies and registers it. The request handlers
 * at the end answer from the registry and those stored bytes, so editing a constraint in place
 * changes nothing for a reader until its bytes are encoded again.
 */
#include "ext_obj.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "constraint.h"
#include "oid_list.h"
#include "sbp.h"
#include "sbp_assert.h"
#include "wire.h"

namespace {
std::map<uint16_t, ext_obj*>& slot_tree(int slot) {
  // Never destroyed: objects live until the process ends.
  static auto* trees = new std::map<uint16_t, ext_obj*>[SBP_NUM_SLOTS];
  SBP_ASSERT(slot >= 0 && slot < SBP_NUM_SLOTS);
  return trees[slot];
}
// Shared by all slots: after an explicit 0x0200 in one slot, the next automatic OID is 0x0201 even
// in another.
uint16_t last_oid = 0;
}  // namespace

// An oid of 0 asks for the number after last_oid. The body is copied, so the caller keeps its own
// buffer.
ext_obj* ext_obj_alloc_with_slot(int slot, uint16_t oid, int type, const uint8_t* body,
                                 unsigned len) {
  auto* obj = static_cast<ext_obj*>(std::calloc(1, sizeof(ext_obj)));
  SBP_ASSERT(obj);
  if (oid == 0) oid = static_cast<uint16_t>(last_oid + 1);
  obj->oid = oid;
  obj->slot = slot;
  obj->type = type;
  obj->data = static_cast<uint8_t*>(std::malloc(len + 2));
  SBP_ASSERT(obj->data);
  write_u16_be(obj->data, static_cast<uint32_t>(type));
  if (len) std::memcpy(obj->data + 2, body, len);
  obj->size = len + 2;
  // emplace leaves an existing entry alone and reports it, and the process then ends. The same OID
  // in two different slots is no conflict.
  if (!slot_tree(slot).emplace(oid, obj).second) {
    std::printf("duplicate ext OID (0x%04x), or out of memory\n", oid);
    std::fflush(stdout);
    std::exit(1);
  }
  last_oid = oid;
  return obj;
}

// Replaces the body only: realloc preserves the leading type word. The new data must not point
// into obj->data, which may move before the copy. No trap is sent from here.
void ext_obj_realloc(ext_obj* obj, const uint8_t* data, unsigned len) {
  SBP_ASSERT(obj);
  SBP_ASSERT(data);
  SBP_ASSERT(obj->data);
  auto* bytes = static_cast<uint8_t*>(std::realloc(obj->data, len + 2));
  SBP_ASSERT(bytes);
  obj->data = bytes;
  std::memcpy(obj->data + 2, data, len);
  obj->size = len + 2;
}

// The object stores the pointer as well as the encoding, so the constraint must outlive its use
// through ext_obj_get_constraint.
ext_obj* ext_obj_alloc_constraint_with_slot(int slot, uint16_t oid, constraint* c) {
  SBP_ASSERT(c);
  std::vector<uint8_t> body(static_cast<size_t>(constraint_size(c)));
  int n = constraint_get(c, body.data(), static_cast<int>(body.size()));
  ext_obj* obj =
      ext_obj_alloc_with_slot(slot, oid, EXT_CONSTRAINT, body.data(), static_cast<unsigned>(n));
  SBP_ASSERT(obj);
  obj->c = c;
  return obj;
}

// With length_flag set, a 16-bit length precedes the image: 5 image bytes make a body of 4 + 2 + 5
// = 11 and an object size of 13.
ext_obj* ext_obj_alloc_image(int slot, uint16_t oid, int format, int length_flag,
                             const uint8_t* image, unsigned len) {
  std::vector<uint8_t> body;
  body.push_back(0);
  body.push_back(2);
  body.push_back(static_cast<uint8_t>(format));
  body.push_back(static_cast<uint8_t>(length_flag ? 1 : 0));
  if (length_flag) {
    uint8_t length[2];
    write_u16_be(length, len);
    body.insert(body.end(), length, length + sizeof(length));
  }
  if (len) body.insert(body.end(), image, image + len);
  ext_obj* obj = ext_obj_alloc_with_slot(slot, oid, EXT_IMAGE, body.data(),
                                         static_cast<unsigned>(body.size()));
  SBP_ASSERT(obj);
  return obj;
}

ext_obj* ext_obj_alloc_image_with_slot(int slot, uint16_t oid, int format, const uint8_t* image,
                                       unsigned len) {
  return ext_obj_alloc_image(slot, oid, format, 0, image, len);
}

ext_obj* ext_obj_alloc_image_text_with_slot(int slot, uint16_t oid, int format, const char* text) {
  return ext_obj_alloc_image(slot, oid, format, 1, reinterpret_cast<const uint8_t*>(text),
                             static_cast<unsigned>(std::strlen(text) + 1));
}

// Leaves the constraint to its owner. The registry entry goes only if it still points to this very
// object.
void ext_obj_free(ext_obj* obj) {
  SBP_ASSERT(obj);
  auto& tree = slot_tree(obj->slot);
  auto it = tree.find(obj->oid);
  if (it != tree.end() && it->second == obj) tree.erase(it);
  std::free(obj->data);
  std::memset(obj, 0, sizeof(*obj));
  std::free(obj);
}

ext_obj* ext_obj_find_with_slot(int slot, uint16_t oid) {
  if (slot < 0 || slot >= SBP_NUM_SLOTS) return nullptr;
  auto& tree = slot_tree(slot);
  auto it = tree.find(oid);
  return it == tree.end() ? nullptr : it->second;
}

uint16_t ext_obj_get_oid(const ext_obj* obj) {
  SBP_ASSERT(obj);
  return obj->oid;
}

constraint* ext_obj_get_constraint(const ext_obj* obj) {
  SBP_ASSERT(obj);
  SBP_ASSERT(obj->type == EXT_CONSTRAINT);
  return obj->c;
}

// Hands back the previous constraint, which the caller may still have to free. The bytes are
// rebuilt before the trap goes out, so a client that reacts by fetching the object gets the new
// encoding.
constraint* ext_obj_set_constraint(ext_obj* obj, constraint* c) {
  constraint* old = ext_obj_get_constraint(obj);
  SBP_ASSERT(c);
  obj->c = c;
  std::vector<uint8_t> body(static_cast<size_t>(constraint_size(c)));
  int n = constraint_get(c, body.data(), static_cast<int>(body.size()));
  ext_obj_realloc(obj, body.data(), static_cast<unsigned>(n));
  sbp_send_trap_with_slot(obj->slot, SBP_TRAP_EXT_OBJ_CHANGED, obj->oid, 0);
  return old;
}

int ext_obj_get_count_with_slot(int slot, uint8_t* buf, int room) {
  if (room < 3) return 0;
  size_t count = slot >= 0 && slot < SBP_NUM_SLOTS ? slot_tree(slot).size() : 0;
  buf[0] = SBP_STATUS_OK;
  write_u16_be(buf + 1, static_cast<uint32_t>(count));
  return 3;
}

// The map iterates in ascending OID order, so a client can page through it: with 200 objects,
// first 0 lists 128 and first 128 lists the other 72.
int ext_obj_get_oids_with_slot(int slot, uint8_t* buf, int room, int first) {
  auto& tree = slot_tree(slot);
  return sbp_write_oid_list(buf, room, first, static_cast<int>(tree.size()), tree.begin(),
                            [](const auto& entry) { return static_cast<uint32_t>(entry.first); });
}

// A 600-byte object goes out as 252, 252 and 96 bytes, with next-index fields 1, 2 and 0.
int ext_obj_get_fragment(const ext_obj* obj, int index, uint8_t* buf, int room) {
  SBP_ASSERT(obj);
  if (index < 0) return 0;
  unsigned long offset = static_cast<unsigned long>(index) * EXT_OBJ_FRAGMENT_SIZE;
  // An offset equal to the size passes and yields an empty fragment.
  if (offset > obj->size) return 0;
  unsigned n = obj->size - static_cast<unsigned>(offset);
  if (n > EXT_OBJ_FRAGMENT_SIZE) n = EXT_OBJ_FRAGMENT_SIZE;
  if (static_cast<int>(n) + 8 > room) return 0;
  bool more = offset + n < obj->size;
  buf[0] = SBP_STATUS_OK;
  write_u16_be(buf + 1, obj->oid);
  write_u16_be(buf + 3, static_cast<uint32_t>(index));
  // Zero can mark the end because a real next index is at least 1.
  write_u16_be(buf + 5, more ? static_cast<uint32_t>(index + 1) : 0u);
  buf[7] = static_cast<uint8_t>(n);
  std::memcpy(buf + 8, obj->data + offset, n);
  return 8 + static_cast<int>(n);
}
