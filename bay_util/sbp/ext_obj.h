// Extended objects: blobs a slot serves in 252-byte fragments, such as a
// constraint shared by several parameters or an image.
#pragma once

#include <cstdint>

struct constraint;

enum ext_obj_type {
  EXT_CONSTRAINT = 1,
  EXT_IMAGE = 3,
};

struct ext_obj {
  uint16_t oid;
  int slot;
  int type;
  constraint* c;  // kind 1: the constraint held (not owned)
  unsigned size;  // bytes of data
  uint8_t* data;  // owned: kind (16 bits) then the body
};

enum { EXT_OBJ_FRAGMENT_SIZE = 252 };

ext_obj* ext_obj_alloc_with_slot(int slot, uint16_t oid, int type, const uint8_t* body,
                                 unsigned len);
void ext_obj_realloc(ext_obj* obj, const uint8_t* data, unsigned len);
ext_obj* ext_obj_alloc_constraint_with_slot(int slot, uint16_t oid, constraint* c);
ext_obj* ext_obj_alloc_image(int slot, uint16_t oid, int format, int length_flag,
                             const uint8_t* image, unsigned len);
ext_obj* ext_obj_alloc_image_with_slot(int slot, uint16_t oid, int format, const uint8_t* image,
                                       unsigned len);
ext_obj* ext_obj_alloc_image_text_with_slot(int slot, uint16_t oid, int format, const char* text);
void ext_obj_free(ext_obj* obj);
ext_obj* ext_obj_find_with_slot(int slot, uint16_t oid);
uint16_t ext_obj_get_oid(const ext_obj* obj);
constraint* ext_obj_get_constraint(const ext_obj* obj);
constraint* ext_obj_set_constraint(ext_obj* obj, constraint* c);

// Request handlers: reply built in buf, result is its length or 0 for none.
int ext_obj_get_count_with_slot(int slot, uint8_t* buf, int room);
int ext_obj_get_oids_with_slot(int slot, uint8_t* buf, int room, int first);
int ext_obj_get_fragment(const ext_obj* obj, int index, uint8_t* buf, int room);
