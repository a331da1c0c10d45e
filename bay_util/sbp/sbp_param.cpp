// Protocol parameter records, their two per-slot indexes, and the setters
// with the traps they send.
#include "sbp_param.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "constraint.h"
#include "menu.h"
#include "param.h"
#include "sbp.h"
#include "sbp_assert.h"
#include "sbp_param_index.h"

// Keeps the protocol parameter records and, per slot, one index by OID and one in display order.
// Allocation enters a record in the OID index, and sbp_param_sort_slot later gives it a key and a
// place in the display index, so the core parameters should be attached before sorting. Lookups
// and walks read these indexes, setters change the record and mostly announce it with a trap, and
// sbp_param_free takes the record out of both indexes. Access groups at the end switch several
// parameters between read-only and read-write together. The slot table is shared by all of this,
// and a slot number outside it is an assertion failure here.
sbp_slot_index& sbp_slot(int slot) {
  // Never destroyed: parameters live until the process ends.
  static auto* slots = new sbp_slot_index[SBP_NUM_SLOTS];
  SBP_ASSERT(slot >= 0 && slot < SBP_NUM_SLOTS);
  return slots[slot];
}

// Texts compare bytewise, so case matters. The OID as last tie-breaker lets parameters with equal
// rank and text both stay in the map.
bool sbp_consolo_key::operator<(const sbp_consolo_key& o) const {
  if (rank != o.rank) return rank > o.rank;  // higher rank first
  int c = std::strcmp(text.c_str(), o.text.c_str());
  if (c != 0) return c < 0;
  return oid < o.oid;
}

sbp_consolo_key get_consolo_order(const sbp_param* p) {
  sbp_consolo_key k;
  // Allocation leaves the element pointers null, so a parameter may have no core yet; it then gets
  // rank 0 unless its OID is special.
  param* core = p->data && p->array_capacity > 0 ? p->data[0] : nullptr;
  if (p->oid == 0xFF07)
    k.rank = 100;
  else if (p->oid == 0xFF08)
    k.rank = 2;
  else if (core) {
    SBP_ASSERT_TEXT(core->persist_level >= 0, "dst->persist >= 0");
    // Levels 0 and 1 keep their number while 2 becomes 4 and 3 becomes 5. That leaves a gap in
    // which OID 0xFF08, with rank 2, sorts after level 2 and before level 1.
    k.rank = core->persist_level + (core->persist_level > 1 ? 2 : 0);
  }
  if (core && core->name) {
    k.text = core->name;
  } else if (p->name) {
    k.text = p->name;
  }
  k.oid = p->oid;
  return k;
}

// The zeroed record leaves every field not set here null or 0, which sbp_param_free relies on. The
// parameter takes over the constraint, which is freed with it. The result can be found by OID at
// once but is absent from the display order until sbp_param_sort_slot runs.
sbp_param* sbp_param_alloc_with_slot(int slot, uint16_t oid, const char* name, int type, int size,
                                     int access, int extra, int widget, unsigned count,
                                     constraint* c) {
  auto* param = static_cast<sbp_param*>(std::calloc(1, sizeof(sbp_param)));
  SBP_ASSERT(param);
  SBP_ASSERT(widget != 0);
  sbp_slot_index& s = sbp_slot(slot);
  // Automatic OIDs count up per slot; the first one handed out is 0xF001, because the counter is
  // incremented before use.
  if (s.last_auto_oid == 0) s.last_auto_oid = 0xF000;
  if (oid == 0) oid = ++s.last_auto_oid;
  param->slot = slot;
  param->oid = oid;
  param->type = static_cast<uint8_t>(type);
  param->size = static_cast<uint8_t>(size);
  param->access = static_cast<uint8_t>(access);
  param->extra = static_cast<uint8_t>(extra);
  param->widget = static_cast<uint8_t>(widget);
  param->visible = 1;
  param->name = strdup(name ? name : "");
  SBP_ASSERT(param->name);
  param->name_len = static_cast<int>(std::strlen(param->name)) + 1;
  param->constr = c;
  if (count == 0) count = 1;
  // The capacity stays fixed from here on; sbp_param_set_array_size moves the size only within it.
  param->array_size = param->array_capacity = count;
  param->data = static_cast<struct param**>(std::calloc(count, sizeof(struct param*)));
  SBP_ASSERT(param->data);

  auto ins = s.by_oid.emplace(oid, param);
  // emplace leaves the existing entry in place, so both definitions can be printed before the
  // process ends.
  if (!ins.second) {
    sbp_param* old = ins.first->second;
    std::printf("multiple definition of OID 0x%04x (%s)\n", old->oid, old->name);
    std::printf("multiple definition of OID 0x%04x (%s)\n", oid, param->name);
    std::fflush(stdout);
    std::exit(1);
  }
  menu_add_oid(nullptr, oid);
  // Registering a parameter switches its slot on, even if it was switched off before.
  s.enabled = true;
  return param;
}

// An out-of-range slot gives null like an unknown OID, so slot numbers from a request can be
// passed in unchecked.
sbp_param* sbp_param_find_with_slot(int slot, uint16_t oid) {
  if (slot < 0 || slot >= SBP_NUM_SLOTS) return nullptr;
  auto& tree = sbp_slot(slot).by_oid;
  auto it = tree.find(oid);
  return it == tree.end() ? nullptr : it->second;
}

void sbp_param_free(sbp_param* param) {
  SBP_ASSERT(param);
  sbp_slot_index& s = sbp_slot(param->slot);
  auto it = s.by_oid.find(param->oid);
  // The entry goes only if it still refers to this very record.
  if (it != s.by_oid.end() && it->second == param) s.by_oid.erase(it);
  auto k = s.key_of.find(param);
  if (k != s.key_of.end()) {
    // The display entry must be found through the stored key, since one computed now could differ
    // after a rename. It is erased first because k->second lives in the node that the next line
    // destroys.
    s.order.erase(k->second);
    s.key_of.erase(k);
  }
  if (param->constr) constraint_free(param->constr);
  std::free(param->snmp_oid);
  std::free(param->snmp_trap);
  std::free(param->snmp_desc);
  // Only the pointer array is released; the core parameters it refers to stay alive.
  std::free(param->data);
  std::free(param->name);
  std::memset(param, 0, sizeof(*param));
  std::free(param);
}

void sbp_param_sort_slot(int slot) {
  sbp_slot_index& s = sbp_slot(slot);
  for (auto& entry : s.by_oid) {
    sbp_param* p = entry.second;
    // Already sorted parameters are skipped, so this can run again after more have been allocated
    // and adds just the new ones.
    if (s.key_of.count(p)) continue;
    // The key is a snapshot: later changes of name or level do not
    // move the parameter or break the index.
    sbp_consolo_key key = get_consolo_order(p);
    auto ins = s.order.emplace(key, p);
    if (!ins.second) {
      sbp_param* found = ins.first->second;
      std::printf("multiple definition of OID 0x%04x (%s)\n", found->oid, found->name);
      std::printf("multiple definition of OID 0x%04x (%s\n", p->oid, p->name);
      std::fflush(stdout);
      std::exit(1);
    }
    s.key_of.emplace(p, key);
  }
}

int sbp_param_is_slot_enabled(int slot) {
  if (slot < 0 || slot >= SBP_NUM_SLOTS) return 0;
  sbp_slot_index& s = sbp_slot(slot);
  // A slot whose last parameter was freed reads as disabled although its flag is still set.
  return s.enabled && !s.by_oid.empty();
}

void* sbp_param_get_slot_root(int slot) {
  if (slot < 0 || slot >= SBP_NUM_SLOTS) return nullptr;
  // The untyped pointer is the slot's std::map from uint16_t to sbp_param*, and a caller has to
  // cast it back to exactly that.
  return &sbp_slot(slot).by_oid;
}

void sbp_param_set_slot_enabled(int slot, int flag) {
  sbp_slot(slot).enabled = flag != 0;
}

// The callback must not free the parameter it is given, because that erases the map node the loop
// stands on. Orders other than 0 reach only parameters that have been sorted.
void sbp_param_foreach_with_slot(int slot, int order, void (*fn)(sbp_param* param, void* arg),
                                 void* arg) {
  if (slot < 0 || slot >= SBP_NUM_SLOTS) return;
  sbp_slot_index& s = sbp_slot(slot);
  if (order == 0) {
    for (auto& e : s.by_oid) fn(e.second, arg);
  } else {
    for (auto& e : s.order) fn(e.second, arg);
  }
}

uint16_t sbp_param_get_oid(const sbp_param* param) {
  SBP_ASSERT(param);
  return param->oid;
}

int sbp_param_get_type(const sbp_param* param) {
  return param->type;
}

int sbp_param_get_access(const sbp_param* param) {
  SBP_ASSERT(param);
  return param->access;
}

constraint* sbp_param_get_constraint(const sbp_param* param) {
  SBP_ASSERT(param);
  return param->constr;
}

unsigned sbp_param_get_array_size(const sbp_param* param) {
  SBP_ASSERT(param);
  return param->array_size;
}

scl_node* sbp_param_get_node(const sbp_param* param) {
  SBP_ASSERT(param);
  return param->node;
}

int sbp_param_get_tcp_only(const sbp_param* param) {
  SBP_ASSERT(param);
  return param->flags & SBP_PARAM_TCP_ONLY;
}

const char* sbp_param_get_choice_text(const sbp_param* param) {
  SBP_ASSERT(param);
  struct param* core = param->data ? param->data[0] : nullptr;
  // The choice is picked by the first element's current value, or by 0 when no core is attached.
  return constraint_get_choice_element(param->constr, core ? param_get(core) : 0);
}

void sbp_param_send_trap(sbp_param* param, int value) {
  sbp_send_trap_with_slot(param->slot, SBP_TRAP_PARAM_CHANGED, param->oid,
                          static_cast<uint8_t>(value));
}

void sbp_param_send_trap_desc_change(sbp_param* param, int value) {
  sbp_send_trap_u16_with_slot(param->slot, param->oid, static_cast<uint16_t>(value));
}

void sbp_param_set_name(sbp_param* param, const char* name) {
  SBP_ASSERT(name);
  // Copying before the free allows name to point into the present name.
  char* copy = strdup(name);
  SBP_ASSERT_TEXT(copy, "param->name");
  std::free(param->name);
  param->name = copy;
  param->name_len = static_cast<int>(std::strlen(copy)) + 1;
  sbp_param_send_trap(param, 2);
}

void sbp_param_set_visible(sbp_param* param, int visible) {
  SBP_ASSERT(param);
  param->visible = visible;
  sbp_param_send_trap(param, 2);
}

void sbp_param_set_access(sbp_param* param, int access) {
  SBP_ASSERT(param);
  param->access = static_cast<uint8_t>(access);
  sbp_param_send_trap(param, access == 0 ? 0 : 1);
}

void sbp_param_set_widget(sbp_param* param, int widget) {
  SBP_ASSERT(param);
  param->widget = static_cast<uint8_t>(widget);
}

// Swaps one constraint for another; a parameter allocated without one cannot gain one here. The
// old constraint is returned unfreed, so it passes to the caller. The trap carries 1 when both are
// choice lists and 0 otherwise.
constraint* sbp_param_set_constraint(sbp_param* param, constraint* c) {
  SBP_ASSERT_TEXT(c, "constraint");
  SBP_ASSERT_TEXT(param->constr, "param->constraint");
  constraint* old = param->constr;
  param->constr = c;
  bool both_choice = constraint_is_choice(old) && constraint_is_choice(c);
  sbp_param_send_trap_desc_change(param, both_choice ? 1 : 0);
  return old;
}

constraint* sbp_param_set_external_constraint(sbp_param* param, constraint* c) {
  SBP_ASSERT(param && param->constr);
  return constraint_set_extended(param->constr, c);
}

void sbp_param_set_array_size(sbp_param* param, unsigned array_size) {
  SBP_ASSERT(param);
  if (array_size == 0) array_size = 1;
  // The pointer array is never regrown, so a size above the capacity would let element accesses
  // run past it.
  SBP_ASSERT(array_size <= param->array_capacity);
  param->array_size = array_size;
}

void sbp_param_set_parser(sbp_param* param, scl_node* node) {
  SBP_ASSERT(param);
  SBP_ASSERT(node);
  param->node = node;
}

void sbp_param_set_tcp_only(sbp_param* param, int flag) {
  SBP_ASSERT(param);
  if (flag)
    param->flags |= SBP_PARAM_TCP_ONLY;
  else
    param->flags &= static_cast<uint8_t>(~SBP_PARAM_TCP_ONLY);
}

void sbp_param_set_access_by_oid(int slot, uint16_t oid, int access) {
  sbp_param* param = sbp_param_find_with_slot(slot, oid);
  if (!param) {
    std::printf("Error: OID 0x%04x not registered!\n", oid);
    return;
  }
  sbp_param_set_access(param, access);
}

void sbp_param_set_widget_by_oid(int slot, uint16_t oid, int widget) {
  sbp_param* param = sbp_param_find_with_slot(slot, oid);
  if (!param) {
    std::printf("Error: OID 0x%04x not registered!\n", oid);
    return;
  }
  sbp_param_set_widget(param, widget);
  // sbp_param_set_widget sends no trap, unlike the access setter, so it is sent here.
  sbp_param_send_trap(param, 2);
}

sbp_param* sbp_param_identity(sbp_param* param) {
  return param;
}

// Strict access: a position past the current size or an element with no core is an assertion
// failure, not a null result.
param* get_core_param(const sbp_param* p, unsigned pos) {
  SBP_ASSERT(pos < p->array_size);
  param* core_param = p->data[pos];
  SBP_ASSERT(core_param);
  return core_param;
}

const char* get_core_param_name(const sbp_param* p, unsigned pos) {
  param* core = get_core_param(p, pos);
  if (!core->name) {
    std::printf("CAN: no handler for oid %04x (%s[%u])\n", p->oid, p->name, pos);
    return nullptr;
  }
  return param_get_name(core);
}

const char* sbp_param_get_data_raw(const sbp_param* p) {
  SBP_ASSERT(p->data);
  SBP_ASSERT(p->data[0]);
  return param_get_string(p->data[0]);
}

void mp_append(mp_list* dst, const mp_entry* mp) {
  SBP_ASSERT(dst);
  SBP_ASSERT(mp);
  SBP_ASSERT(mp->param);
  size_t newsize = (dst->count + 1) * sizeof(mp_entry);
  // A zeroed list is a valid start, since realloc of null allocates. The block may move, so
  // pointers into plist do not survive an append.
  auto* grown = static_cast<mp_entry*>(std::realloc(dst->plist, newsize));
  SBP_ASSERT_TEXT(grown, "dst->plist = realloc(dst->plist, newsize)");
  dst->plist = grown;
  dst->plist[dst->count++] = *mp;
}

void mp_append_param(mp_list* dst, sbp_param* param) {
  // With both constraints null, mp_set_access changes the access and leaves the parameter's
  // constraint alone.
  mp_entry e{param, nullptr, nullptr};
  mp_append(dst, &e);
}

void mp_list_clear(mp_list* list) {
  // Frees the array only; parameters and constraints belong elsewhere. The list can be filled
  // again afterwards.
  std::free(list->plist);
  list->plist = nullptr;
  list->count = 0;
}

void mp_set_access(mp_list* list, int access) {
  SBP_ASSERT(access < 2);
  for (unsigned i = 0; i < list->count; ++i) {
    mp_entry& e = list->plist[i];
    // Entries already in the wanted state are skipped, so they send no traps.
    if ((e.param->access != 0) == (access != 0)) continue;
    constraint* c = access ? e.readwrite_constraint : e.readonly_constraint;
    // The constraint goes in first, so its trap precedes the access trap. The replaced one is not
    // freed, as the entry may need it for the switch back.
    if (c) sbp_param_set_constraint(e.param, c);
    sbp_param_set_access(e.param, access);
  }
}
