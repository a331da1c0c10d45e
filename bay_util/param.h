// Core parameter store: named per-slot values with handlers, notifications
// and bus publishing ("slot%d_<name>=<value>\n").
#pragma once
#include <cstddef>

#include "iobuf.h"
#include "strbuf.h"

#define PARAM_SLOTS 238  // slots 0..237
#define PARAM_MAX_PERSIST_LEVEL 99

enum { PARAM_INT = 0, PARAM_STRING = 1, PARAM_BINARY = 2, PARAM_DROPDOWN = 3, PARAM_LEGACY = 4 };

struct param;
// Handler: turns a value text into a change; null text asks to publish. Returns 0.
typedef int (*param_handler_fn)(struct param* param, const char* value);
// Notify callback: the parameter and the text behind "=" of its published line.
typedef void (*param_notify_fn)(struct param* param, const char* text);

struct param {
  unsigned exclude_from_reset : 1;  // keeps its value through a factory reset
  char* name;                       // owned, without slot prefix
  int slot;                         // 0..237
  int persist_level;                // 0..99; above 1 persistent
  int type;                         // PARAM_*
  int default_value;                // int default; binary: default byte count
  char* default_text;               // owned: string default; binary: default bytes
  int value;                        // int value; binary: byte count
  struct strbuf* text;              // string/dropdown text; int: made on demand
  param_handler_fn handler;
  unsigned notify_count;
  param_notify_fn* extra_notify;  // empty entries are null
  void* data;                     // handler data / int array / bytes / limits / alias target
};

// Data of param_limit.
struct param_limit_pair {
  struct param* min;
  struct param* max;
};

// Data of an int-array parameter (default_int_array_handler needs the length).
struct param_int_array {
  int* elements;
  unsigned count;
};

// Type predicates.
int param_is_int(const struct param* param);         // PARAM_INT or PARAM_DROPDOWN
int param_is_string(const struct param* param);      // PARAM_STRING or PARAM_DROPDOWN
int param_is_binary(const struct param* param);      // PARAM_BINARY
int param_is_persistent(const struct param* param);  // level above 1
// Byte-wise name order of the per-slot trees.
int param_cmp(const void* pa, const void* pb);

// Registration: the name is formatted, copied and inserted into the slot's
// tree; a duplicate prints "ERROR: <%s> already registered\n" and aborts.
// New parameters have level 2.
struct param* param_vregister(int slot, const char* fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));
struct param* param_register(int slot, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
struct param* param_register_string(int slot, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
struct param* param_register_dropdown(int slot, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
struct param* param_register_binary(int slot, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// "const.%d", level 0, fixed_param_handler.
struct param* param_register_const(int slot, int value);
// Creates a PARAM_LEGACY alias whose handler forwards to target.
struct param* param_register_legacy(int slot, struct param* target, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Configuration.
struct param* param_set_persist_level(struct param* param, int level);  // asserts level <= 99
int param_get_persist_level(const struct param* param);
struct param* param_set_volatile(struct param* param);     // level 0
struct param* param_set_persist_one(struct param* param);  // level 1
// Replaces handler and data (not with default_string_handler, not on legacy).
struct param* param_custom(struct param* param, param_handler_fn handler, void* data);
// Installs default_int_array_handler over count ints (param must be volatile).
struct param* param_custom_int_array(struct param* param, int* elements, unsigned count);
// Installs limit_handler with the limit parameters; returns the pair.
struct param_limit_pair* param_limit(struct param* param, struct param* min, struct param* max);
// Sets default_value (int, persistent).
struct param* __param_set_default(struct param* param, int value);
// __param_set_default, then param_set_quiet.
struct param* param_set_default(struct param* param, int value);
// Replaces default_text with the formatted text, then param_set_quiet_string.
struct param* param_set_default_string(struct param* param, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// Copies the default bytes, then param_set_quiet_binary.
struct param* param_set_default_binary(struct param* param, const void* bytes, int n);
void param_set_exclude_from_reset(struct param* param, int exclude);
// Adds a notify callback once (first empty entry reused).
void param_add_notify(struct param* param, param_notify_fn cb);
// Null empties the whole list; a callback not listed aborts.
void param_remove_notify(struct param* param, param_notify_fn cb);

// Reading.
int param_get(const struct param* param);           // int value; 0 for null
const char* param_get_string(struct param* param);  // text ("" for null); ints as decimal
int param_get_binary(const struct param* param, void* out, int room);  // byte count
int param_get_int_array_element(const struct param* param, int index);
// "slot%d_<name>" in a shared buffer overwritten by the next call; null without name.
const char* param_get_name(const struct param* param);
int param_get_slot_from(const struct param* param);
int param_get_exclude_from_reset(const struct param* param);

// Changing: the quiet calls return 1 when nothing changed, else 0.
int param_set_quiet(struct param* param, int value);
int param_set_quiet_string(struct param* param, const char* text);
int param_set_quiet_binary(struct param* param, const void* bytes, int n);
int param_set(struct param* param, int value);                // quiet, notify on change
int param_set_string(struct param* param, const char* text);  // quiet, notify on change
int param_set_binary(struct param* param, const void* bytes, int n);
int param_set_noisy(struct param* param, int value);  // quiet, notify always
// Quiet set, then always broadcasts "slot%d_%s=%s\n" (no notify callbacks).
int param_set_string_noisy(struct param* param, const char* text);
// Resets to the default value.
void param_default(struct param* param);
// Factory reset of the slot of `any`: persistent, not excluded, in name order.
void param_default_slot(struct param* any);

// Publishing.
// Broadcasts "slot%d_<name>=<value>\n" and runs the notify callbacks.
void param_notify(struct param* param);
// Broadcasts "slot%d_<name>\n".
void param_query(struct param* param);
// Calls the handler (asserts param).
int param_handler(struct param* param, const char* value);

// Lookup and bus input.
// "slot<N>_" with N in 0..237 read by strtol base 0; returns N and points
// *rest behind "_", else -1.
int retrieve_slot_param_name(const char* key, const char** rest);
// Parameter by full name, or null ("%s: No slot prefix\n" when unprefixed).
struct param* param_find(const char* full_name);
// Parameter by slot and bare name, or null.
struct param* param_find_with_slot(int slot, const char* name);
// Bus server line callback: "name[ =]value" to the parameter's handler.
int parse_cb(struct iobuf* iob, char* line, int len);
// Configuration file line callback: as parse_cb for parameters of level != 0.
int parse_only_persistent_cb(struct iobuf* iob, char* line, int len);
// Prints "Slot %d params:\n" and "%d %s\n" per parameter.
void param_dump(void);
// Calls fn(param, arg) for every parameter of the slot in name order.
void param_foreach_with_slot(int slot, void (*fn)(struct param* param, void* arg), void* arg);

// Process-wide activity flags.
void param_set_loading_defaults(int on);
int param_get_loading_defaults(void);
void param_set_loading_config(int on);
int param_get_loading_config(void);

// Handlers.
int default_handler(struct param* param, const char* value);
int default_noisy_handler(struct param* param, const char* value);
int default_string_handler(struct param* param, const char* value);
int default_dropdown_handler(struct param* param, const char* value);
int default_binary_handler(struct param* param, const char* value);
int default_int_array_handler(struct param* param, const char* value);
int legacy_param_handler(struct param* param, const char* value);
int fixed_param_handler(struct param* param, const char* value);
int limit_handler(struct param* param, const char* value);

// Hexadecimal pairs (either case) into out (room bytes); stops at an odd last
// character or a non-hex pair; returns the byte count.
int param_hex_decode(const char* text, unsigned char* out, int room);

#include "param_save.h"
