// Menus: the pages on which the configuration tool shows a slot's
// parameters, in a status group (0) and a configuration group (1).
#pragma once

#include <cstdint>

enum { MENU_MAX_OIDS = 128 };

struct menu {
  int name_len;  // name length + 1
  char* name;
  int group;
  int number;
  unsigned entries;
  int visibility;
  uint16_t oids[MENU_MAX_OIDS];
  int id;
  int text_len;  // second text length + 1, 0 without one
  char* text;
  int slot;
};

menu* menu_alloc_with_slot(int slot, int group, int number, int id, const char* name);
menu* menu_alloc_extended_with_slot(int slot, int group, int number, const char* name, int id,
                                    const char* text);
menu* menu_alloc_next_with_slot(int slot, int id, const char* name);
menu* menu_alloc_next_extended_with_slot(int slot, int id, const char* name, const char* text);
menu* menu_alloc_group_with_slot(int slot, const char* name);
void menu_free(menu* m);
menu* menu_find_with_slot(int slot, int group, int number);
menu* menu_get_most_recent(void);
int menu_add_oid(menu* m, uint16_t oid);
int menu_add_oids(menu* m, const uint16_t* oids, int count);
int menu_add_oid_unique(menu* m, uint16_t oid);
int menu_remove_oid(menu* m, uint16_t oid);
void menu_remove_last_oid(menu* m);
int menu_find_oid(menu* m, uint16_t oid);
int menu_get_oid_list(menu* m, uint16_t* table, int room);
int menu_get_visibility(menu* m);
void menu_set_visibility(menu* m, int visibility);
void menu_send_trap(menu* m, int visibility);
int menu_count_in_group(int slot, int group);

// Request handlers: reply built in buf, result is its length or 0 for none.
int menu_get_count_with_slot(int slot, uint8_t* buf, int room, int group);
int menu_get_name(const menu* m, uint8_t* buf, int room);
int menu_get_oids(const menu* m, uint8_t* buf, int room);
