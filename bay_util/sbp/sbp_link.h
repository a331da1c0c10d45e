// Links between protocol parameters and core parameters: each element
// refers to a core parameter (or a local stand-in), set values leave as bus
// lines through a registry node, and changed core values come back as value
// reports. Also the shortcuts for read-only text parameters.
#pragma once

#include <cstddef>
#include <cstdint>

struct iobuf;
struct param;
struct sbp_param;
struct scl_node;

typedef int (*sbp_link_handler_fn)(scl_node* node, const char* value);
typedef int (*sbp_link_notify_fn)(const char* text, int len);
typedef int (*sbp_local_handler_fn)(param* p, const char* value);

enum { SBP_PAIR_TAG = 0xF00FD00Du };

struct sbp_param_pair {
  uint32_t tag;  // SBP_PAIR_TAG
  sbp_param* param;
  int value;
};

param* sbp_param_link_core_param(sbp_param* sp, const char* name_fmt, int fmt_value,
                                 const char* default_text, unsigned index);
param* custom_auto(sbp_param* sp, const char* default_fmt, int fmt_value,
                   sbp_local_handler_fn handler);
param* custom_auto_plain(sbp_param* sp, const char* default_fmt, int fmt_value);
param* local_array_element(sbp_param* sp, const char* default_fmt, int fmt_value, unsigned element);
void sbp_param_auto_elements_from(sbp_param* sp, const char* default_fmt, int first);
void sbp_param_auto_elements(sbp_param* sp, const char* default_fmt);
int local_set_value(sbp_param* sp, unsigned element, const char* text);

param* const_string(const char* text);
param* const_int(int value);
param* local_int(int value);
param* local_string(const char* text);
int local_int_handler(param* p, const char* value);
int local_uint_handler(param* p, const char* value);
int local_string_handler(param* p, const char* value);
int local_binary_handler(param* p, const char* value);

param* sbp_param_link_bus_default(const char* name, sbp_param* sp, const char* default_text,
                                  unsigned element);
param* sbp_param_link_bus(const char* name, sbp_param* sp);
param* sbp_param_link_bus_full(const char* name, sbp_link_handler_fn handler,
                               sbp_link_notify_fn first_hook, sbp_link_notify_fn second_hook,
                               sbp_param* sp, const char* default_text, unsigned element);
param* sbp_param_link_bus_custom(const char* name, sbp_link_handler_fn handler,
                                 sbp_link_notify_fn second_hook, sbp_param* sp);
param* param_pair_cb(const char* name, sbp_link_handler_fn handler, sbp_link_notify_fn hook,
                     sbp_param* sp, int value);

void sbp_param_link_array_indexed(const char* name_fmt, sbp_param* sp, const char* default_text,
                                  int first);
void sbp_param_link_array_custom(const char* name_fmt, sbp_link_handler_fn handler, sbp_param* sp,
                                 const char* default_text, unsigned first_element);
void sbp_param_link_array_with(const char* name_fmt, sbp_param* sp, const char* default_text,
                               unsigned first_element);
void sbp_param_link_array(const char* name_fmt, sbp_param* sp);

int sbp_param_report_handler(scl_node* node, const char* value);
int sbp_param_report_notify(scl_node* node, int value);
int array_cb_handler(scl_node* node, const char* value);
int array_cb_notify(const char* text, int len);
void sbp_param_send_bus_query(sbp_param* sp);
int scl_parse_cb(iobuf* reader, char* line, int len);

sbp_param* sbp_param_add_text_with_slot(int slot, const char* text, const char* name, int widget);
sbp_param* sbp_param_add_label_with_slot(int slot, const char* text);
sbp_param* sbp_param_add_tab_with_slot(int slot, const char* text);
sbp_param* sbp_param_add_description_with_slot(int slot, const char* text);
sbp_param* sbp_param_add_empty6_with_slot(int slot);
sbp_param* sbp_param_add_empty5_with_slot(int slot);

// Literal forms for texts that come from outside (environment, command
// output): the text is taken as it is, never as a format.
param* custom_auto_literal(sbp_param* sp, const char* text, sbp_local_handler_fn handler);
sbp_param* sbp_param_add_text_literal_with_slot(int slot, const char* text, const char* name,
                                                int widget);
// Formats fmt with one int the way printf would, but only through integer
// conversions; any other conversion is copied as it stands, so a stray "%s"
// can never read memory. Exposed for tests.
void sbp_format_int(char* out, size_t room, const char* fmt, int value);
