// Protocol parameters: what the configuration tool sees of a device. Each
// element refers to a core parameter that holds its value; this module keeps
// the records, their per-slot indexes and the parameter requests.
#pragma once

#include <cstdint>

struct constraint;
struct param;
struct scl_node;

enum sbp_param_type {
  SBP_INT16 = 2,
  SBP_INT32 = 4,
  SBP_STRING = 7,
  SBP_INT16_ARRAY = 12,
  SBP_INT32_ARRAY = 14,
  SBP_STRING_ARRAY = 17,
  SBP_BINARY = 18,
};

enum { SBP_READONLY = 0, SBP_READWRITE = 1 };

enum { SBP_PARAM_TCP_ONLY = 0x01 };

struct sbp_param {
  uint8_t flags;
  int slot;
  uint16_t oid;
  uint8_t type;
  uint8_t size;
  uint8_t access;
  uint8_t extra;
  uint8_t widget;
  int visible;
  int name_len;  // name length + 1
  char* name;
  constraint* constr;
  unsigned array_size;
  unsigned array_capacity;
  param** data;
  scl_node* node;
  char* snmp_oid;
  char* snmp_trap;
  char* snmp_desc;
  uint8_t snmp_type;
};

sbp_param* sbp_param_alloc_with_slot(int slot, uint16_t oid, const char* name, int type, int size,
                                     int access, int extra, int widget, unsigned count,
                                     constraint* c);
sbp_param* sbp_param_find_with_slot(int slot, uint16_t oid);
void sbp_param_free(sbp_param* param);
void sbp_param_sort_slot(int slot);
int sbp_param_is_slot_enabled(int slot);
void* sbp_param_get_slot_root(int slot);
void sbp_param_set_slot_enabled(int slot, int flag);
// Calls fn for every parameter of the slot: by OID (order 0) or in the
// display order of the sorted index (any other order).
void sbp_param_foreach_with_slot(int slot, int order, void (*fn)(sbp_param* param, void* arg),
                                 void* arg);

uint16_t sbp_param_get_oid(const sbp_param* param);
int sbp_param_get_type(const sbp_param* param);
int sbp_param_get_access(const sbp_param* param);
constraint* sbp_param_get_constraint(const sbp_param* param);
unsigned sbp_param_get_array_size(const sbp_param* param);
scl_node* sbp_param_get_node(const sbp_param* param);
int sbp_param_get_tcp_only(const sbp_param* param);
const char* sbp_param_get_choice_text(const sbp_param* param);

void sbp_param_set_name(sbp_param* param, const char* name);
void sbp_param_set_visible(sbp_param* param, int visible);
void sbp_param_set_access(sbp_param* param, int access);
void sbp_param_set_widget(sbp_param* param, int widget);
constraint* sbp_param_set_constraint(sbp_param* param, constraint* c);
constraint* sbp_param_set_external_constraint(sbp_param* param, constraint* c);
void sbp_param_set_array_size(sbp_param* param, unsigned array_size);
void sbp_param_set_parser(sbp_param* param, scl_node* node);
void sbp_param_set_tcp_only(sbp_param* param, int flag);
void sbp_param_send_trap(sbp_param* param, int value);
void sbp_param_send_trap_desc_change(sbp_param* param, int value);
void sbp_param_set_access_by_oid(int slot, uint16_t oid, int access);
void sbp_param_set_widget_by_oid(int slot, uint16_t oid, int widget);

// Request handlers: the reply is built in buf (capacity room); the result
// is its length, 0 for no reply.
int sbp_param_get_count(int slot, uint8_t* buf, int room);
int sbp_param_get_oids(int slot, uint8_t* buf, int room, int first);
int sbp_param_get_descriptor(sbp_param* param, uint8_t* buf, int room);
int sbp_param_get_name(sbp_param* param, uint8_t* buf, int room);
int sbp_param_get_value(sbp_param* param, uint8_t* buf, int room);
int sbp_param_set_value(sbp_param* param, uint8_t* buf, int len);
int sbp_param_get_element(sbp_param* param, uint8_t* buf, int len);
int sbp_param_set_element(sbp_param* param, uint8_t* buf, int len);

int sbp_param_output(sbp_param* param, uint8_t* buf, int room);
void sbp_param_send_report(sbp_param* param);
void sbp_param_scale(sbp_param* param, double factor);
double sbp_param_round(double x);
sbp_param* sbp_param_identity(sbp_param* param);

// Access groups: parameters whose access changes together, each with the
// constraint it shows read-only and read-write.
struct mp_entry {
  sbp_param* param;
  constraint* readonly_constraint;
  constraint* readwrite_constraint;
};
struct mp_list {
  unsigned count;
  mp_entry* plist;
};
void mp_append(mp_list* dst, const mp_entry* mp);
void mp_append_param(mp_list* dst, sbp_param* param);
void mp_list_clear(mp_list* list);
void mp_set_access(mp_list* list, int access);

param* get_core_param(const sbp_param* param, unsigned pos);
// "slot%d_<name>" of the element's core parameter (a shared buffer, as
// param_get_name), or null when it has no name.
const char* get_core_param_name(const sbp_param* param, unsigned pos);
const char* sbp_param_get_data_raw(const sbp_param* param);

// The text of the constraint-error descriptor (for tests and tools).
extern const char sbp_constraint_error_text[];
