/*
 * Registers each slot's menus in a map ordered by group and number, and builds the replies that
 * describe them. One process-wide pointer remembers the menu allocated last; the "next" allocators
 * number from it, and several OID and visibility functions use it when given a null menu. Setup
 * code can therefore allocate a menu, add its OIDs and move on to the next without passing
 * pointers around. Allocation order matters for that reason, across slots too.
 */
#include "menu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "sbp.h"
#include "sbp_assert.h"
#include "wire.h"

namespace {
using menu_key = std::pair<int, int>;  // group, number

std::map<menu_key, menu*>& slot_tree(int slot) {
  // Never destroyed: menus live until the process ends.
  static auto* trees = new std::map<menu_key, menu*>[SBP_NUM_SLOTS];
  SBP_ASSERT(slot >= 0 && slot < SBP_NUM_SLOTS);
  return trees[slot];
}

// Null before the first allocation and after this menu is freed; functions that need it then
// assert.
menu* current = nullptr;

menu* or_current(menu* m) {
  return m ? m : current;
}
}  // namespace

// The name is copied, with null stored as an empty string. The new menu becomes the current one.
menu* menu_alloc_with_slot(int slot, int group, int number, int id, const char* name) {
  auto* m = static_cast<menu*>(std::calloc(1, sizeof(menu)));
  SBP_ASSERT(m);
  m->visibility = 2;
  m->group = group;
  m->number = number;
  m->slot = slot;
  if (!slot_tree(slot).emplace(menu_key(group, number), m).second) {
    std::printf("duplicate menu %d in group=%d\n", number, group);
    std::fflush(stdout);
    std::exit(1);
  }
  m->name = strdup(name ? name : "");
  SBP_ASSERT(m->name);
  m->name_len = static_cast<int>(std::strlen(m->name)) + 1;
  // An id of -1 derives one from the position: group 1, number 3 gives 259.
  m->id = id == -1 ? group * 256 + number : id;
  current = m;
  return m;
}

// Without a text, text_len stays 0 from calloc, which menu_get_name relies on when it adds up the
// lengths.
menu* menu_alloc_extended_with_slot(int slot, int group, int number, const char* name, int id,
                                    const char* text) {
  menu* m = menu_alloc_with_slot(slot, group, number, id, name);
  SBP_ASSERT_TEXT(m != nullptr, "menu != ((void *)0)");
  if (text) {
    m->text = strdup(text);
    SBP_ASSERT(m->text);
    m->text_len = static_cast<int>(std::strlen(text)) + 1;
  }
  return m;
}

// Only group and number come from the current menu; the slot is the caller's, even if the current
// menu belongs to another.
menu* menu_alloc_next_with_slot(int slot, int id, const char* name) {
  menu* def = current;
  SBP_ASSERT(def);
  return menu_alloc_with_slot(slot, def->group, def->number + 1, id, name);
}

menu* menu_alloc_next_extended_with_slot(int slot, int id, const char* name, const char* text) {
  menu* def = current;
  SBP_ASSERT(def);
  return menu_alloc_extended_with_slot(slot, def->group, def->number + 1, name, id, text);
}

// Numbering restarts at 0 in the following group: after group 0, number 5 comes group 1, number 0,
// with the derived id 256.
menu* menu_alloc_group_with_slot(int slot, const char* name) {
  menu* def = current;
  SBP_ASSERT(def);
  return menu_alloc_with_slot(slot, def->group + 1, 0, -1, name);
}

void menu_free(menu* m) {
  SBP_ASSERT(m);
  auto& tree = slot_tree(m->slot);
  auto it = tree.find(menu_key(m->group, m->number));
  if (it != tree.end() && it->second == m) tree.erase(it);
  // Clearing the pointer keeps later null-menu calls from reaching freed memory.
  if (current == m) current = nullptr;
  std::free(m->name);
  std::free(m->text);
  std::free(m);
}

menu* menu_find_with_slot(int slot, int group, int number) {
  if (slot < 0 || slot >= SBP_NUM_SLOTS) return nullptr;
  auto& tree = slot_tree(slot);
  auto it = tree.find(menu_key(group, number));
  return it == tree.end() ? nullptr : it->second;
}

menu* menu_get_most_recent(void) {
  menu* def = current;
  SBP_ASSERT(def);
  return def;
}

// Duplicates are accepted here; menu_add_oid_unique is the variant that refuses them. The assert
// guards the fixed array of 128 entries.
int menu_add_oid(menu* m, uint16_t oid) {
  m = or_current(m);
  SBP_ASSERT(m);
  SBP_ASSERT(m->entries < 128);
  m->oids[m->entries++] = oid;
  return 0;
}

int menu_add_oids(menu* m, const uint16_t* oids, int count) {
  for (int i = 0; i < count; ++i)
    if (menu_add_oid(m, oids[i])) return 1;
  return 0;
}

// Returns 1 and leaves the list unchanged when the OID is already present.
int menu_add_oid_unique(menu* m, uint16_t oid) {
  m = or_current(m);
  SBP_ASSERT(m);
  if (menu_find_oid(m, oid) >= 0) return 1;
  return menu_add_oid(m, oid);
}

// Compacts the list in place, dropping every match and keeping the order: removing 5 from 3, 5, 7,
// 5 leaves 3, 7. Returns 1 if nothing matched. Null does not mean the current menu here.
int menu_remove_oid(menu* m, uint16_t oid) {
  SBP_ASSERT(m);
  unsigned kept = 0;
  for (unsigned i = 0; i < m->entries; ++i)
    if (m->oids[i] != oid) m->oids[kept++] = m->oids[i];
  // Has to be compared before entries is overwritten.
  bool none = kept == m->entries;
  m->entries = kept;
  return none ? 1 : 0;
}

// Does nothing when there is no menu or its list is empty.
void menu_remove_last_oid(menu* m) {
  m = or_current(m);
  if (m && m->entries > 0) m->entries--;
}

int menu_find_oid(menu* m, uint16_t oid) {
  m = or_current(m);
  SBP_ASSERT(m);
  for (unsigned i = 0; i < m->entries; ++i)
    if (m->oids[i] == oid) return static_cast<int>(i);
  return -1;
}

// A result of 0 means either an empty menu or a table too small; nothing partial is copied.
int menu_get_oid_list(menu* m, uint16_t* table, int room) {
  SBP_ASSERT(m);
  SBP_ASSERT_TEXT(table, "buf");
  if (room < static_cast<int>(m->entries)) return 0;
  std::memcpy(table, m->oids, m->entries * sizeof(uint16_t));
  return static_cast<int>(m->entries);
}

int menu_get_visibility(menu* m) {
  m = or_current(m);
  SBP_ASSERT(m);
  return m->visibility;
}

void menu_set_visibility(menu* m, int visibility) {
  m = or_current(m);
  SBP_ASSERT(m);
  SBP_ASSERT(visibility >= 0);
  SBP_ASSERT(visibility <= 2);
  m->visibility = visibility;
  menu_send_trap(m, visibility);
}

// Announces the given visibility without storing it. The menu is identified by group * 256 +
// number, not by its id field, which may have been set to something else.
void menu_send_trap(menu* m, int visibility) {
  SBP_ASSERT(m);
  sbp_send_trap_with_slot(m->slot, SBP_TRAP_MENU_VISIBILITY,
                          static_cast<uint16_t>(m->group * 256 + m->number),
                          static_cast<uint8_t>(visibility));
}

int menu_count_in_group(int slot, int group) {
  if (slot < 0 || slot >= SBP_NUM_SLOTS) return 0;
  int n = 0;
  for (auto& entry : slot_tree(slot))
    if (entry.first.first == group) ++n;
  return n;
}

// A slot out of range is answered with status OK and a count of 0.
int menu_get_count_with_slot(int slot, uint8_t* buf, int room, int group) {
  if (room < 3) return 0;
  buf[0] = SBP_STATUS_OK;
  buf[1] = static_cast<uint8_t>(group);
  buf[2] = static_cast<uint8_t>(menu_count_in_group(slot, group));
  return 3;
}

int menu_get_name(const menu* m, uint8_t* buf, int room) {
  SBP_ASSERT(m);
  // The 7 covers status, group, number, name length, the 16-bit id and the text length. That last
  // byte is reserved even without a text: a name_len of 3 alone needs room for 10 but returns 9.
  if (m->name_len + m->text_len + 7 > room) {
    std::perror("menu_get_name length > bufsize\n");
    return 0;
  }
  uint8_t* p = buf;
  *p++ = SBP_STATUS_OK;
  *p++ = static_cast<uint8_t>(m->group);
  *p++ = static_cast<uint8_t>(m->number);
  *p++ = static_cast<uint8_t>(m->name_len);
  std::memcpy(p, m->name, static_cast<size_t>(m->name_len));
  p += m->name_len;
  p += write_u16_be(p, static_cast<uint32_t>(m->id));
  // Without a text the reply ends after the id, with no zero length byte.
  if (m->text) {
    *p++ = static_cast<uint8_t>(m->text_len);
    std::memcpy(p, m->text, static_cast<size_t>(m->text_len));
    p += m->text_len;
  }
  return static_cast<int>(p - buf);
}

int menu_get_oids(const menu* m, uint8_t* buf, int room) {
  SBP_ASSERT(m);
  // Equals the 4 header bytes plus 2 per OID, so 3 OIDs need 10 bytes and a full menu 260.
  if (2 * (static_cast<int>(m->entries) + 2) > room) return 0;
  buf[0] = SBP_STATUS_OK;
  buf[1] = static_cast<uint8_t>(m->group);
  buf[2] = static_cast<uint8_t>(m->number);
  buf[3] = static_cast<uint8_t>(m->entries);
  for (unsigned i = 0; i < m->entries; ++i) write_u16_be(buf + 4 + 2 * i, m->oids[i]);
  return 4 + 2 * static_cast<int>(m->entries);
}
