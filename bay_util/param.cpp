/*
 * Keeps named, typed values in one search tree per slot and connects them to text lines. A line
 * such as "slot3_fan=5" is split, looked up by slot and name, and given to the parameter's
 * handler, which converts the text and stores it. The quiet setters compare and store; the plain
 * ones built on them also publish when the value changed, first as a broadcast line and then to
 * the registered callbacks. A line without a value reaches the handler as null, which many
 * handlers answer by publishing the current value. Parameters must be registered before lines can
 * reach them.
 */
#include "param.h"

#include <search.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bay_assert.h"
#include "event_comm.h"
#include "format.h"
#include "param_internal.h"
#include "twalk_arg.h"

namespace {
// Roots for tsearch, one per slot. The nodes hold pointers to parameters ordered by name, so the
// same name may exist in two slots.
void* g_trees[PARAM_SLOTS];
int g_loading_defaults = 0;
int g_loading_config = 0;
std::string g_name_buf;      // param_get_name
std::string g_notify_buf;    // param_notify
std::string g_dropdown_buf;  // dropdown broadcast and string_noisy

// twalk visits an inner node three times and a leaf once. Taking just the postorder and leaf
// visits yields each parameter once, in ascending name order.
void collect_action(const void* node, VISIT visit, int depth, void* arg) {
  (void)depth;
  if (visit == postorder || visit == leaf)
    static_cast<std::vector<struct param*>*>(arg)->push_back(
        *static_cast<struct param* const*>(node));
}

// Builds a parameter that is not yet in a tree, so that callers can finish its fields before
// param_insert. calloc leaves the value 0 and the text, data and callbacks null; level 2 makes it
// persistent unless the caller lowers it.
struct param* param_new(int slot, int type, const char* fmt, va_list ap) {
  BAY_ASSERT(slot >= 0 && slot < PARAM_SLOTS);
  struct param* param = static_cast<struct param*>(calloc(1, sizeof(*param)));
  BAY_ASSERT(param);
  param->name = strdup(scratch_vprintf(fmt, ap));
  BAY_ASSERT(param->name);
  param->slot = slot;
  param->persist_level = 2;
  param->type = type;
  param->handler = default_handler;
  return param;
}

struct param* param_insert(struct param* param) {
  void* found = tsearch(param, &g_trees[param->slot], param_cmp);
  BAY_ASSERT(found);
  // tsearch returns the existing node when the name is already taken, so a different pointer in
  // the node means a duplicate. The new parameter was not inserted in that case, and the process
  // ends.
  if (*static_cast<struct param**>(found) != param) {
    fprintf(stderr, "ERROR: <%s> already registered\n", param->name);
    fflush(stderr);
    abort();
  }
  return param;
}

// "name[ =]value": splits in place; value is null without separator.
char* split_line(char* line, char** value) {
  // The first space or '=' ends the name and later ones belong to the value: "slot1_a=b c" gives
  // "slot1_a" and "b c". "slot1_a=" gives an empty value, which is not the same as null: empty
  // sets, null asks.
  size_t n = strcspn(line, " =");
  if (line[n] == '\0') {
    *value = nullptr;
  } else {
    line[n] = '\0';
    *value = line + n + 1;
  }
  return line;
}

void arm_if_persistent(const struct param* param) {
  if (param_is_persistent(param)) param_autosave_arm();
}
}  // namespace

// Copies the pointers out before anyone works on them, so code run during a loop over the result
// can register parameters without disturbing a tree walk. A bad or empty slot gives an empty list.
std::vector<struct param*> param_collect_slot(int slot) {
  std::vector<struct param*> out;
  if (slot < 0 || slot >= PARAM_SLOTS || !g_trees[slot]) return out;
  twalk_arg(g_trees[slot], collect_action, &out);
  return out;
}

// For a binary parameter, value is the byte count and data the bytes. Two lowercase digits are
// written per byte, so 0x0A 0xFF becomes "0aff"; null data gives an empty text.
std::string param_hex_text(const struct param* param) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  const unsigned char* b = static_cast<const unsigned char*>(param->data);
  for (int i = 0; b && i < param->value; i++) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

int param_is_int(const struct param* param) {
  BAY_ASSERT(param);
  return param->type == PARAM_INT || param->type == PARAM_DROPDOWN;
}

// A dropdown counts as both integer and string, so the order of type tests matters wherever a
// caller branches on them.
int param_is_string(const struct param* param) {
  BAY_ASSERT(param);
  return param->type == PARAM_STRING || param->type == PARAM_DROPDOWN;
}

int param_is_binary(const struct param* param) {
  BAY_ASSERT(param);
  return param->type == PARAM_BINARY;
}

// Levels 0 and 1 are not persistent; 2 and above are. This decides autosave arming and which
// parameters a slot reset touches.
int param_is_persistent(const struct param* param) {
  BAY_ASSERT(param);
  return param->persist_level > 1;
}

// tsearch passes the stored pointers themselves, not pointers to them as qsort would. Reading
// nothing but the name lets a lookup use a key with no other field filled in.
int param_cmp(const void* pa, const void* pb) {
  BAY_ASSERT(pa);
  BAY_ASSERT(pb);
  return strcmp(static_cast<const struct param*>(pa)->name,
                static_cast<const struct param*>(pb)->name);
}

struct param* param_vregister(int slot, const char* fmt, va_list ap) {
  return param_insert(param_new(slot, PARAM_INT, fmt, ap));
}

struct param* param_register(int slot, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  struct param* param = param_vregister(slot, fmt, ap);
  va_end(ap);
  return param;
}

// Strings and dropdowns start with an empty text; a binary parameter keeps
// its bytes in data instead, made by its first set.
static struct param* register_kind(int slot, int type, param_handler_fn handler, const char* fmt,
                                   va_list ap) {
  struct param* param = param_new(slot, type, fmt, ap);
  if (type != PARAM_BINARY) param->text = strbuf_alloc("");
  param->handler = handler;
  return param_insert(param);
}

struct param* param_register_string(int slot, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  struct param* param = register_kind(slot, PARAM_STRING, default_string_handler, fmt, ap);
  va_end(ap);
  return param;
}

struct param* param_register_dropdown(int slot, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  struct param* param = register_kind(slot, PARAM_DROPDOWN, default_dropdown_handler, fmt, ap);
  va_end(ap);
  return param;
}

struct param* param_register_binary(int slot, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  struct param* param = register_kind(slot, PARAM_BINARY, default_binary_handler, fmt, ap);
  va_end(ap);
  return param;
}

static struct param* param_make(int slot, int type, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
static struct param* param_make(int slot, int type, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  struct param* param = param_new(slot, type, fmt, ap);
  va_end(ap);
  return param;
}

struct param* param_register_const(int slot, int value) {
  // The value is part of the name, so 5 registers as "const.5", and registering the same constant
  // twice in one slot aborts as a duplicate.
  struct param* param = param_make(slot, PARAM_INT, "const.%d", value);
  param->persist_level = 0;
  param->value = value;
  param->default_value = value;
  param->handler = fixed_param_handler;
  return param_insert(param);
}

struct param* param_register_legacy(int slot, struct param* target, const char* fmt, ...) {
  BAY_ASSERT(target);
  va_list ap;
  va_start(ap, fmt);
  struct param* param = param_new(slot, PARAM_LEGACY, fmt, ap);
  va_end(ap);
  param->persist_level = 0;  // the target carries the value and its saving
  param->handler = legacy_param_handler;
  // Borrowed pointer: the target has to stay valid as long as this name is registered, because
  // lines for it are forwarded there.
  param->data = target;
  return param_insert(param);
}

struct param* param_set_persist_level(struct param* param, int level) {
  BAY_ASSERT(param);
  BAY_ASSERT(level <= 99);
  BAY_ASSERT(level >= 0);
  param->persist_level = level;
  return param;
}

int param_get_persist_level(const struct param* param) {
  BAY_ASSERT(param);
  return param->persist_level;
}

struct param* param_set_volatile(struct param* param) {
  return param_set_persist_level(param, 0);
}
// Level 1 sits between the two: it does not arm the autosave and a slot reset passes it over, yet
// parse_only_persistent_cb still applies its lines, which it does not do for level 0.
struct param* param_set_persist_one(struct param* param) {
  return param_set_persist_level(param, 1);
}

struct param* param_custom(struct param* param, param_handler_fn handler, void* data) {
  BAY_ASSERT(param);
  BAY_ASSERT(handler != default_string_handler);
  // data is about to be replaced, and for a legacy parameter it holds the forwarding target.
  BAY_ASSERT(param->type != PARAM_LEGACY);
  param->handler = handler;
  param->data = data;
  return param;
}

// The element storage stays with the caller and must outlive the parameter; just the small
// descriptor is allocated here. default_int_array_handler asserts that the parameter is not
// persistent, and new ones start at level 2, so lower the level before a line can arrive.
struct param* param_custom_int_array(struct param* param, int* elements, unsigned count) {
  BAY_ASSERT(elements);
  struct param_int_array* array = static_cast<struct param_int_array*>(calloc(1, sizeof(*array)));
  BAY_ASSERT(array);
  array->elements = elements;
  array->count = count;
  return param_custom(param, default_int_array_handler, array);
}

// The bounds are parameters themselves and limit_handler reads them on each set, so changing one
// affects the next value without another call here. A value already stored is not clamped again.
struct param_limit_pair* param_limit(struct param* param, struct param* min, struct param* max) {
  BAY_ASSERT(param);
  BAY_ASSERT(min);
  BAY_ASSERT(max);
  struct param_limit_pair* pair = static_cast<struct param_limit_pair*>(calloc(1, sizeof(*pair)));
  BAY_ASSERT(pair);
  pair->min = min;
  pair->max = max;
  param->data = pair;
  param->handler = limit_handler;
  return pair;
}

// Records the default without touching the current value. The parameter must be a persistent
// integer or dropdown, so a level lowered beforehand makes this assert.
struct param* __param_set_default(struct param* param, int value) {
  BAY_ASSERT(param_is_int(param));
  BAY_ASSERT(param_is_persistent(param));
  param->default_value = value;
  return param;
}

struct param* param_set_default(struct param* param, int value) {
  __param_set_default(param, value);
  // Quiet, so that setting up a default broadcasts nothing and runs no callbacks. A differing
  // value still arms the autosave.
  param_set_quiet(param, value);
  return param;
}

struct param* param_set_default_string(struct param* param, const char* fmt, ...) {
  BAY_ASSERT(param_is_string(param));
  va_list ap;
  va_start(ap, fmt);
  // Formatted and copied before the old default is freed, so an argument may point into the old
  // default text.
  char* text = strdup(scratch_vprintf(fmt, ap));
  va_end(ap);
  BAY_ASSERT(text);
  free(param->default_text);
  param->default_text = text;
  param_set_quiet_string(param, text);
  return param;
}

// The default shares the string field but holds raw bytes without a terminator; default_value
// carries their count. With n of 0 the field stays null and the default is an empty value.
struct param* param_set_default_binary(struct param* param, const void* bytes, int n) {
  BAY_ASSERT(param_is_binary(param));
  BAY_ASSERT(n >= 0);
  free(param->default_text);
  param->default_text = nullptr;
  if (n > 0) {
    BAY_ASSERT(bytes);
    param->default_text = static_cast<char*>(malloc(static_cast<size_t>(n)));
    BAY_ASSERT(param->default_text);
    memcpy(param->default_text, bytes, static_cast<size_t>(n));
  }
  param->default_value = n;
  param_set_quiet_binary(param, bytes, n);
  return param;
}

void param_set_exclude_from_reset(struct param* param, int exclude) {
  BAY_ASSERT(param);
  param->exclude_from_reset = exclude ? 1 : 0;
}

// Adding the same callback twice keeps one entry. A gap left by a removal is filled before the
// list grows, so calls need not follow the order of adding: with a and b listed, removing a and
// adding c gives c, b.
void param_add_notify(struct param* param, param_notify_fn cb) {
  BAY_ASSERT(param);
  BAY_ASSERT(cb);
  for (unsigned i = 0; i < param->notify_count; i++)
    if (param->extra_notify[i] == cb) return;
  for (unsigned i = 0; i < param->notify_count; i++) {
    if (!param->extra_notify[i]) {
      param->extra_notify[i] = cb;
      return;
    }
  }
  param_notify_fn* list = static_cast<param_notify_fn*>(
      realloc(param->extra_notify, (param->notify_count + 1) * sizeof(*list)));
  BAY_ASSERT(list);
  list[param->notify_count++] = cb;
  param->extra_notify = list;
}

// A null callback drops the whole list. Removing one that is not listed aborts, so removals must
// match additions.
void param_remove_notify(struct param* param, param_notify_fn cb) {
  BAY_ASSERT(param);
  if (!cb) {
    free(param->extra_notify);
    param->extra_notify = nullptr;
    param->notify_count = 0;
    return;
  }
  for (unsigned i = 0; i < param->notify_count; i++) {
    if (param->extra_notify[i] == cb) {
      // Leaves a gap instead of moving later entries down, so a callback that removes itself while
      // param_notify loops does not make the loop skip the next one.
      param->extra_notify[i] = nullptr;
      return;
    }
  }
  fprintf(stderr, "%s(%s) - Can't remove notify.\n", "param_remove_notify", param->name);
  fflush(stderr);
  abort();
}

int param_get(const struct param* param) {
  if (!param) return 0;
  BAY_ASSERT(param_is_int(param));
  return param->value;
}

// Integers and dropdowns are rendered into the parameter's own text buffer on each call, replacing
// what it held, so copy the result if it must outlast the next read or set. Null and binary
// parameters give an empty text.
const char* param_get_string(struct param* param) {
  if (!param) return "";
  if (param_is_int(param)) {
    if (!param->text) param->text = strbuf_alloc(nullptr);
    strbuf_clear(param->text);
    strbuf_printf(param->text, "%d", param->value);
    return strbuf_str(param->text);
  }
  if (param->text) return strbuf_str(param->text);
  return "";
}

// Returns the number of bytes copied. The room must hold the whole value: a short buffer asserts
// instead of truncating, while an empty value returns 0 and leaves out untouched.
int param_get_binary(const struct param* param, void* out, int room) {
  BAY_ASSERT(param_is_binary(param));
  if (!param->data || param->value <= 0) return 0;
  int len = room;
  BAY_ASSERT(len >= param->value);
  memcpy(out, param->data, static_cast<size_t>(param->value));
  return param->value;
}

int param_get_int_array_element(const struct param* param, int index) {
  BAY_ASSERT(param);
  BAY_ASSERT(param->data);
  BAY_ASSERT(param_is_int(param));
  // The kind of data is not checked, so the index is meaningful just for parameters set up by
  // param_custom_int_array.
  const struct param_int_array* array = static_cast<const struct param_int_array*>(param->data);
  BAY_ASSERT(index >= 0 && static_cast<unsigned>(index) < array->count);
  return array->elements[index];
}

// Builds the form param_find accepts, such as "slot3_fan". The text lives in one shared buffer and
// is overwritten by the next call, whichever parameter that is for; copy it to keep it.
const char* param_get_name(const struct param* param) {
  if (!param || !param->name) return nullptr;
  g_name_buf = "slot" + std::to_string(param->slot) + "_" + param->name;
  return g_name_buf.c_str();
}

int param_get_slot_from(const struct param* param) {
  BAY_ASSERT(param);
  return param->slot;
}

int param_get_exclude_from_reset(const struct param* param) {
  BAY_ASSERT(param);
  return param->exclude_from_reset;
}

// Returns 1 when the value was already the same and 0 when it changed, and the publishing setters
// depend on that sense. An equal value does not arm the autosave.
int param_set_quiet(struct param* param, int value) {
  BAY_ASSERT(param_is_int(param));
  if (param->value == value) return 1;
  param->value = value;
  arm_if_persistent(param);
  return 0;
}

int param_set_quiet_string(struct param* param, const char* arg) {
  BAY_ASSERT(param_is_string(param));
  BAY_ASSERT(arg);
  if (strcmp(param_get_string(param), arg) == 0) return 1;
  if (!param->text) param->text = strbuf_alloc(nullptr);
  // arg may point into our own text: copy it before clearing.
  std::string copy(arg);
  strbuf_clear(param->text);
  strbuf_append(param->text, copy.c_str());
  arm_if_persistent(param);
  return 0;
}

int param_set_quiet_binary(struct param* param, const void* src, int n) {
  BAY_ASSERT(param_is_binary(param));
  BAY_ASSERT(n >= 0);
  if (n > 0) {
    BAY_ASSERT(src);
    if (param->data && param->value == n && memcmp(param->data, src, static_cast<size_t>(n)) == 0)
      return 1;
    // The new copy is made before the old bytes are freed, so src may point into the current
    // value.
    void* bytes = malloc(static_cast<size_t>(n));
    BAY_ASSERT(bytes);
    memcpy(bytes, src, static_cast<size_t>(n));
    free(param->data);
    param->data = bytes;
    param->value = n;
    return 0;
  }
  // Reached when n is 0, where src may be null: the value becomes empty, and 1 is returned if it
  // was empty before.
  if (!param->data && param->value == 0) return 1;
  free(param->data);
  param->data = nullptr;
  param->value = 0;
  return 0;
}

int param_set(struct param* param, int value) {
  int same = param_set_quiet(param, value);
  if (!same) param_notify(param);
  return same;
}

int param_set_string(struct param* param, const char* text) {
  int same = param_set_quiet_string(param, text);
  if (!same) param_notify(param);
  return same;
}

int param_set_binary(struct param* param, const void* bytes, int n) {
  int same = param_set_quiet_binary(param, bytes, n);
  if (!same) param_notify(param);
  return same;
}

// Publishes even when nothing changed, so the sender of a value gets an answer each time;
// limit_handler relies on this.
int param_set_noisy(struct param* param, int value) {
  int same = param_set_quiet(param, value);
  param_notify(param);
  return same;
}

// Broadcasts the given text whether or not it changed. Unlike param_notify it does not run the
// registered callbacks.
int param_set_string_noisy(struct param* param, const char* text) {
  int same = param_set_quiet_string(param, text);
  // Grows with the value: long texts are sent whole.
  g_dropdown_buf = "slot" + std::to_string(param->slot) + "_" + param->name + "=" + text + "\n";
  event_comm_broadcast(g_dropdown_buf.data(), g_dropdown_buf.size());
  return same;
}

// Goes through the publishing setters, so a parameter already at its default stays silent. A
// string without a default becomes empty, and a legacy parameter matches no branch and is left
// alone.
void param_default(struct param* param) {
  BAY_ASSERT(param);
  if (param_is_string(param))
    param_set_string(param, param->default_text ? param->default_text : "");
  else if (param_is_binary(param))
    param_set_binary(param, param->default_text, param->default_value);
  else if (param->type == PARAM_INT)
    param_set(param, param->default_value);
}

// The argument just names the slot; any parameter in it will do. Levels 0 and 1 and excluded
// parameters keep their values.
void param_default_slot(struct param* any) {
  BAY_ASSERT(any);
  for (struct param* param : param_collect_slot(any->slot))
    if (param_is_persistent(param) && !param->exclude_from_reset) param_default(param);
}

void param_notify(struct param* param) {
  BAY_ASSERT(param);
  std::string& line = g_notify_buf;
  line = param_get_name(param);
  line += '=';
  // Marks where the value begins, so callbacks get it without the name but with the line break:
  // for "slot3_fan=5" they see "5" followed by a newline.
  size_t value_at = line.size();
  // A dropdown takes this branch too, and param_get_string turns it into its number.
  if (param_is_string(param))
    line += param_get_string(param);
  else if (param_is_binary(param))
    line += param_hex_text(param);
  else
    line += std::to_string(param->value);
  line += '\n';
  event_comm_broadcast(line.data(), line.size());
  // Callbacks get their own copy: one of them may publish again.
  if (param->notify_count > 0) {
    std::string text = line.substr(value_at);
    for (unsigned i = 0; i < param->notify_count; i++)
      if (param->extra_notify[i]) param->extra_notify[i](param, text.c_str());
  }
}

// Sends the bare name without '=', the form that split_line turns into a null value and handlers
// treat as a question.
void param_query(struct param* param) {
  BAY_ASSERT(param);
  std::string line = param_get_name(param);
  line += '\n';
  event_comm_broadcast(line.data(), line.size());
}

int param_handler(struct param* param, const char* value) {
  BAY_ASSERT(param);
  BAY_ASSERT(param->handler);
  return param->handler(param, value);
}

// Returns the slot and points rest behind the underscore, or returns -1 and leaves rest unchanged.
// Base 0 accepts hexadecimal and octal too: "slot0x10_a" is slot 16 with the rest "a".
int retrieve_slot_param_name(const char* key, const char** rest) {
  BAY_ASSERT(key);
  const char* local;
  if (!rest) rest = &local;
  if (strncmp(key, "slot", 4) != 0) return -1;
  const char* digits = key + 4;
  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it on success, so an old ERANGE would
  // reject a good number.
  errno = 0;
  long slot = strtol(digits, &end, 0);
  if (end == digits || errno == ERANGE || slot < 0 || slot >= PARAM_SLOTS || *end != '_') return -1;
  *rest = end + 1;
  return static_cast<int>(slot);
}

struct param* param_find_with_slot(int slot, const char* name) {
  if (slot < 0 || slot >= PARAM_SLOTS || !name) return nullptr;
  // A stack key with just the name is enough, as param_cmp reads nothing else. tfind does not
  // insert, so the key does not end up in the tree.
  struct param key;
  memset(&key, 0, sizeof(key));
  key.name = const_cast<char*>(name);
  void* found = tfind(&key, &g_trees[slot], param_cmp);
  return found ? *static_cast<struct param**>(found) : nullptr;
}

// A missing or bad slot prefix is logged here; an unknown name returns null without a message and
// is left to the caller to report.
struct param* param_find(const char* full_name) {
  const char* rest = nullptr;
  int slot = retrieve_slot_param_name(full_name, &rest);
  if (slot < 0) {
    fprintf(stderr, "%s: No slot prefix\n", full_name);
    return nullptr;
  }
  return param_find_with_slot(slot, rest);
}

// Cuts the line in place, so the buffer must be writable. An unknown name is logged and 0 is still
// returned.
int parse_cb(struct iobuf* iob, char* line, int len) {
  (void)iob;
  (void)len;
  char* value;
  char* name = split_line(line, &value);
  struct param* param = param_find(name);
  if (param)
    param_handler(param, value);
  else
    fprintf(stderr, "parse_cb: Not found <%s>\n", name);
  return 0;
}

int parse_only_persistent_cb(struct iobuf* iob, char* line, int len) {
  (void)iob;
  (void)len;
  char* value;
  char* name = split_line(line, &value);
  struct param* param = param_find(name);
  if (!param)
    fprintf(stderr, "parse_only_persistent_cb: Not found <%s>\n", name);
  else if (param->persist_level != 0)
    param_handler(param, value);
  return 0;
}

void param_dump(void) {
  for (int slot = 0; slot < PARAM_SLOTS; slot++) {
    if (!g_trees[slot]) continue;
    printf("Slot %d params:\n", slot);
    for (struct param* param : param_collect_slot(slot))
      printf("%d %s\n", param->persist_level, param->name);
  }
}

// Works on a copy of the list, so fn may register parameters in the slot; those are not visited in
// this pass.
void param_foreach_with_slot(int slot, void (*fn)(struct param* param, void* arg), void* arg) {
  BAY_ASSERT(fn);
  for (struct param* param : param_collect_slot(slot)) fn(param, arg);
}

void param_set_loading_defaults(int on) {
  g_loading_defaults = on;
}
int param_get_loading_defaults(void) {
  return g_loading_defaults;
}
void param_set_loading_config(int on) {
  g_loading_config = on;
}
int param_get_loading_config(void) {
  return g_loading_config;
}

static int to_int(const char* text) {
  // Out-of-range numbers saturate rather than wrap.
  long v = strtol(text, nullptr, 0);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int default_handler(struct param* param, const char* value) {
  if (value)
    param_set(param, to_int(value));
  else
    param_notify(param);
  return 0;
}

int default_noisy_handler(struct param* param, const char* value) {
  if (value)
    param_set_noisy(param, to_int(value));
  else
    param_notify(param);
  return 0;
}

int default_string_handler(struct param* param, const char* value) {
  if (value)
    param_set_string(param, value);
  else
    param_notify(param);
  return 0;
}

// A leading digit selects by number and stores it. Other text, including "-1", is not stored: it
// is broadcast as "name=text" without the slot prefix, and the current number stays.
int default_dropdown_handler(struct param* param, const char* value) {
  if (!value) {
    param_notify(param);
    return 0;
  }
  if (isdigit(static_cast<unsigned char>(value[0]))) {
    param_set(param, to_int(value));
    return 0;
  }
  g_dropdown_buf = std::string(param->name) + "=" + value + "\n";
  event_comm_broadcast(g_dropdown_buf.data(), g_dropdown_buf.size());
  return 0;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Stops at the first pair that is not hexadecimal, at a lone last digit or when out is full, and
// returns the bytes written: "0aFFz1" gives 0x0A, 0xFF and 2.
int param_hex_decode(const char* text, unsigned char* out, int room) {
  int n = 0;
  while (n < room && text[0] && text[1]) {
    int hi = hex_digit(text[0]);
    int lo = hex_digit(text[1]);
    if (hi < 0 || lo < 0) break;
    out[n++] = static_cast<unsigned char>(hi << 4 | lo);
    text += 2;
  }
  return n;
}

int default_binary_handler(struct param* param, const char* value) {
  if (!value) {
    param_notify(param);
    return 0;
  }
  size_t room = strlen(value) / 2;
  // The extra byte keeps the vector from being empty, so data() points to storage even for an
  // empty value. That value decodes to 0 bytes and clears the parameter.
  std::vector<unsigned char> bytes(room + 1);
  int n = param_hex_decode(value, bytes.data(), static_cast<int>(room));
  param_set_binary(param, bytes.data(), n);
  return 0;
}

int default_int_array_handler(struct param* param, const char* value) {
  BAY_ASSERT(param->data);
  BAY_ASSERT(param_is_int(param));
  BAY_ASSERT(!param_is_persistent(param));
  if (!value) return 0;
  struct param_int_array* array = static_cast<struct param_int_array*>(param->data);
  const char* p = value;
  // Elements beyond the last number keep their old values. A failed conversion zeroes its element
  // and ends the loop: with three elements, "1 x 3" sets the first to 1 and the second to 0 and
  // leaves the third as it was. Nothing is published.
  for (unsigned i = 0; i < array->count && *p; i++) {
    char* end = nullptr;
    long v = strtol(p, &end, 0);
    if (end == p) {
      array->elements[i] = 0;
      fprintf(stderr, "conversion failed %s: %s\n", param->name, p);
      break;
    }
    array->elements[i] = static_cast<int>(v);
    p = end;
  }
  return 0;
}

// Runs the target's own handler, so conversion, limits and the published name are the target's. A
// null value is forwarded as well, so asking through the old name works.
int legacy_param_handler(struct param* param, const char* value) {
  BAY_ASSERT(param);
  BAY_ASSERT(param->data);
  return param_handler(static_cast<struct param*>(param->data), value);
}

int fixed_param_handler(struct param* param, const char* value) {
  if (value) fprintf(stderr, "Error tried to modify fixed param <%s>\n", param->name);
  return 0;
}

int limit_handler(struct param* param, const char* value) {
  BAY_ASSERT(param);
  BAY_ASSERT(param->data);
  if (!value) return 0;
  const struct param_limit_pair* pair = static_cast<const struct param_limit_pair*>(param->data);
  int v = to_int(value);
  int lo = param_get(pair->min);
  int hi = param_get(pair->max);
  // With bounds 10 and 20, 5 becomes 10 and 25 becomes 20. The upper bound is applied last and
  // wins if the bounds cross.
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  // Noisy on purpose of the echo: if 20 is stored and 25 arrives, the clamped value is unchanged,
  // yet the sender still learns that 20 applies.
  param_set_noisy(param, v);
  return 0;
}
