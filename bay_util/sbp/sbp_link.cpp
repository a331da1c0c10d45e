/*
 * Binds each element of a protocol parameter to a core parameter found by its slot-prefixed name,
 * or to a local one made from a default text. The linking functions first create a registry node
 * carrying the handler and output hooks, attach it to the parameter, and then fill its data array.
 * In the other direction, scl_parse_cb finds the node for a bus line and hands it the value; the
 * report handlers installed here then send the parameter. The data array must exist before
 * linking, and sbp_param_link_core_param fills each element only once.
 */
#include "sbp_link.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "constraint.h"
#include "event_comm.h"
#include "param.h"
#include "sbp_assert.h"
#include "sbp_param.h"
#include "sbp_param_index.h"
#include "scl.h"
#include "strbuf.h"

// Copies plain text and hands each accepted conversion to snprintf by itself. With value 5,
// "a%02d%%%s" gives "a05%%s": the number is formatted, the doubled sign becomes one, and "%s"
// stays as text. A null format counts as empty.
void sbp_format_int(char* out, size_t room, const char* fmt, int value) {
  std::string s;
  for (const char* p = fmt ? fmt : ""; *p;) {
    if (*p != '%') {
      s += *p++;
      continue;
    }
    if (p[1] == '%') {
      s += '%';
      p += 2;
      continue;
    }
    // Steps over flags, width, precision and any h. The letter l is not accepted, since the
    // argument is a plain int. The *q tests matter because strchr also finds the terminator.
    const char* q = p + 1;
    while (*q && std::strchr("-+ #0", *q)) ++q;
    while (*q >= '0' && *q <= '9') ++q;
    if (*q == '.') {
      ++q;
      while (*q >= '0' && *q <= '9') ++q;
    }
    while (*q == 'h') ++q;
    // The limit of 24 keeps the copied conversion and its terminator within spec.
    if (*q && std::strchr("diouxXc", *q) && q - p < 24) {
      char spec[32];
      std::memcpy(spec, p, static_cast<size_t>(q - p + 1));
      spec[q - p + 1] = 0;
      // Bounds the output of one conversion: a width of 100 still yields 63 characters.
      char piece[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      std::snprintf(piece, sizeof(piece), spec, value);
#pragma GCC diagnostic pop
      s += piece;
      p = q + 1;
    } else {
      s += *p++;  // not an integer conversion: kept as text
    }
  }
  // With no room not even a terminator may be written; otherwise the result is cut to fit and
  // always terminated.
  if (room == 0) return;
  size_t n = s.size() < room - 1 ? s.size() : room - 1;
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

namespace {

// The memory is zeroed, so name, handler and text start null and persist_level starts at 0, as
// automatic OIDs require.
param* alloc_local(void) {
  auto* p = static_cast<param*>(std::calloc(1, sizeof(param)));
  SBP_ASSERT(p);
  return p;
}

// Makes the local value for one element, which is why array types are treated like their single
// forms. The type picks a default handler, and a handler from the caller replaces it. Returns null
// for a type it doesn't know.
param* make_local(sbp_param* sp, const char* text, sbp_local_handler_fn handler) {
  param* p = alloc_local();
  switch (sp->type) {
    case SBP_INT16:
    case SBP_INT32:
    case SBP_INT16_ARRAY:
    case SBP_INT32_ARRAY:
      p->type = PARAM_INT;
      p->handler = local_int_handler;
      // Base 0 lets the text choose: "0x10" gives 16, "010" gives 8, and text without a number
      // gives 0.
      p->default_value = p->value = static_cast<int>(std::strtol(text, nullptr, 0));
      break;
    case SBP_STRING:
    case SBP_STRING_ARRAY:
      p->type = PARAM_STRING;
      p->handler = local_string_handler;
      p->text = strbuf_alloc(text);
      break;
    case SBP_BINARY:
      // The default text is not used for binary values; they start without data.
      p->type = PARAM_BINARY;
      p->handler = local_binary_handler;
      break;
    default:
      std::printf("Can't make param type: %d\n", sp->type);
      std::free(p);
      return nullptr;
  }
  if (handler) p->handler = handler;
  return p;
}

scl_node* make_node(int slot, const char* name, sbp_link_handler_fn handler,
                    sbp_link_notify_fn first, sbp_link_notify_fn second, void* data) {
  scl_node* node = scl_node_alloc_with_slot(slot, name, handler, first, data);
  if (second) scl_add_notification(node, second);
  return node;
}

}  // namespace

// The default text is a format for fmt_value and is cut at 255 characters. A null format gives an
// empty string or the number 0.
param* custom_auto(sbp_param* sp, const char* default_fmt, int fmt_value,
                   sbp_local_handler_fn handler) {
  char text[256] = "";
  if (default_fmt) sbp_format_int(text, sizeof(text), default_fmt, fmt_value);
  return make_local(sp, text, handler);
}

param* custom_auto_plain(sbp_param* sp, const char* default_fmt, int fmt_value) {
  return custom_auto(sp, default_fmt, fmt_value, nullptr);
}

// Skips the formatter, so percent signs survive and the 255-character limit doesn't apply.
param* custom_auto_literal(sbp_param* sp, const char* text, sbp_local_handler_fn handler) {
  return make_local(sp, text ? text : "", handler);
}

// Replaces whatever the element held. Unlike the loop below, it asserts that the type could be
// made.
param* local_array_element(sbp_param* sp, const char* default_fmt, int fmt_value,
                           unsigned element) {
  SBP_ASSERT(sp);
  SBP_ASSERT_TEXT(sp->data, "param->data");
  SBP_ASSERT_TEXT(element < sp->array_size, "pos < param->array_size");
  param* val = custom_auto_plain(sp, default_fmt, fmt_value);
  SBP_ASSERT(val);
  sp->data[element] = val;
  return val;
}

// Each element gets its own number: first = 1 and "%d" give three elements the defaults 1, 2 and
// 3.
void sbp_param_auto_elements_from(sbp_param* sp, const char* default_fmt, int first) {
  for (unsigned i = 0; i < sp->array_size; ++i)
    sp->data[i] = custom_auto_plain(sp, default_fmt, first + static_cast<int>(i));
}

void sbp_param_auto_elements(sbp_param* sp, const char* default_fmt) {
  sbp_param_auto_elements_from(sp, default_fmt, 0);
}

int local_set_value(sbp_param* sp, unsigned element, const char* text) {
  SBP_ASSERT_TEXT(element < sp->array_size, "i < param->array_size");
  param* core = sp->data ? sp->data[0] : nullptr;
  SBP_ASSERT(core);
  // Values made by const_int and const_string have no handler and fail here; they are not meant to
  // be set.
  SBP_ASSERT(core->handler);
  return core->handler(core, text);
}

// Left without a handler, which is what makes it constant; local_string adds one.
param* const_string(const char* text) {
  param* p = alloc_local();
  p->type = PARAM_STRING;
  p->text = strbuf_alloc(text ? text : "");
  return p;
}

param* const_int(int value) {
  param* p = alloc_local();
  p->type = PARAM_INT;
  p->default_value = p->value = value;
  return p;
}

param* local_int(int value) {
  param* p = const_int(value);
  p->handler = local_int_handler;
  return p;
}

param* local_string(const char* text) {
  param* p = const_string(text);
  p->handler = local_string_handler;
  return p;
}

int local_int_handler(param* p, const char* value) {
  SBP_ASSERT_TEXT(p, "param");
  if (value) p->value = static_cast<int>(std::strtol(value, nullptr, 0));
  return 0;
}

// Where long has 32 bits, strtol would stop at 2147483647. strtoul also reads 4294967295, which is
// then kept in the int as -1.
int local_uint_handler(param* p, const char* value) {
  SBP_ASSERT_TEXT(p, "param");
  if (value) p->value = static_cast<int>(std::strtoul(value, nullptr, 0));
  return 0;
}

// Null leaves the text alone. An existing buffer is emptied and filled again, so pointers to the
// strbuf stay valid.
int local_string_handler(param* p, const char* value) {
  SBP_ASSERT_TEXT(p, "param");
  SBP_ASSERT_TEXT(param_is_string(p), "param_is_string(param)");
  if (!value) return 0;
  if (!p->text) {
    p->text = strbuf_alloc(value);
  } else {
    strbuf_clear(p->text);
    strbuf_append(p->text, value);
  }
  return 0;
}

int local_binary_handler(param* p, const char* value) {
  SBP_ASSERT_TEXT(p, "param");
  SBP_ASSERT_TEXT(param_is_binary(p), "param_is_binary(param)");
  if (!value) return 0;
  // Two hex digits make one byte, so "0aff" needs room for 2. The string below gets at least one
  // byte, so that there is a first element to point to.
  size_t room = std::strlen(value) / 2;
  std::string bytes(room ? room : 1, '\0');
  int n =
      param_hex_decode(value, reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int>(room));
  param_set_quiet_binary(p, bytes.data(), n);
  return 0;
}

// For slot 2, "temp%d" and 3, this looks for "slot2_temp3". If there is no such core parameter, it
// reports that and makes a local one under the same name, so the element is usable either way.
param* sbp_param_link_core_param(sbp_param* sp, const char* name_fmt, int fmt_value,
                                 const char* default_text, unsigned index) {
  SBP_ASSERT_TEXT(sp, "param");
  SBP_ASSERT_TEXT(name_fmt, "name");
  SBP_ASSERT_TEXT(sp->data, "param->data");
  SBP_ASSERT_TEXT(index < sp->array_size, "param_index < param->array_size");
  // An element can be linked only once, so an existing link is never silently replaced.
  SBP_ASSERT_TEXT(sp->data[index] == nullptr, "param->data[param_index] == ((void *)0)");

  char name[80];
  char prefix[16];
  std::snprintf(prefix, sizeof(prefix), "slot%d_", sp->slot);
  size_t plen = std::strlen(prefix);
  std::memcpy(name, prefix, plen);
  sbp_format_int(name + plen, sizeof(name) - plen, name_fmt, fmt_value);

  param* core_param = param_find(name);
  if (!core_param) {
    std::printf("Can't link to core parameter: %s slot %d default: %s\n", name, sp->slot,
                default_text ? default_text : "(none)");
    // The default is formatted with the element's index, not with fmt_value. In an array named
    // from 1, element 0 is thus called "temp1" but its default gets 0.
    core_param = custom_auto_plain(sp, default_text, static_cast<int>(index));
    if (core_param) {
      // The name is built on the stack, so the parameter needs its own copy.
      core_param->name = strdup(name);
      SBP_ASSERT(core_param->name);
    }
  }
  // Also catches a type for which no local value could be made.
  SBP_ASSERT(core_param);
  // Automatic OIDs run from 0xF000 to the slot's last_auto_oid. Parameters with such an OID must
  // be read-only and not persistent. Each message is flushed first, so that it is seen even if the
  // assertion ends the process.
  if (sp->oid > 0xEFFF && sp->oid <= sbp_slot(sp->slot).last_auto_oid) {
    if (sp->access != 0) {
      std::printf("Automatic OID for param %s not READONLY.\n", name);
      std::fflush(stdout);
      SBP_ASSERT_TEXT(sp->access == 0x00, "param->access == 0x00");
    }
    if (core_param->persist_level != 0) {
      std::printf("Automatic OID for param %s not NON_PERSISTENT.\n", name);
      std::fflush(stdout);
      SBP_ASSERT(core_param->persist_level == 0);
    }
  }
  sp->data[index] = core_param;
  return core_param;
}

// A null handler means sending a report, and a null second hook means event_comm_write_default.
// The node keeps the name as given, while the core name passes through the formatter with 0.
param* sbp_param_link_bus_full(const char* name, sbp_link_handler_fn handler,
                               sbp_link_notify_fn first_hook, sbp_link_notify_fn second_hook,
                               sbp_param* sp, const char* default_text, unsigned element) {
  scl_node* node = make_node(sp->slot, name, handler ? handler : sbp_param_report_handler,
                             first_hook, second_hook ? second_hook : event_comm_write_default, sp);
  sbp_param_set_parser(sp, node);
  return sbp_param_link_core_param(sp, name, 0, default_text, element);
}

param* sbp_param_link_bus_default(const char* name, sbp_param* sp, const char* default_text,
                                  unsigned element) {
  return sbp_param_link_bus_full(name, nullptr, event_comm_write_redirected,
                                 event_comm_write_default, sp, default_text, element);
}

param* sbp_param_link_bus(const char* name, sbp_param* sp) {
  return sbp_param_link_bus_default(name, sp, nullptr, 0);
}

param* sbp_param_link_bus_custom(const char* name, sbp_link_handler_fn handler,
                                 sbp_link_notify_fn second_hook, sbp_param* sp) {
  return sbp_param_link_bus_full(name, handler, event_comm_write_redirected, second_hook, sp,
                                 nullptr, 0);
}

// The node's data is a pair, not the parameter, so one handler can serve several nodes that differ
// in value. The handler must therefore expect an sbp_param_pair; sbp_param_report_handler would
// misread it. The pair has to live as long as the node.
param* param_pair_cb(const char* name, sbp_link_handler_fn handler, sbp_link_notify_fn hook,
                     sbp_param* sp, int value) {
  auto* pair = static_cast<sbp_param_pair*>(std::calloc(1, sizeof(sbp_param_pair)));
  SBP_ASSERT_TEXT(pair, "param");
  pair->tag = SBP_PAIR_TAG;
  pair->param = sp;
  pair->value = value;
  scl_node* node =
      make_node(sp->slot, name, handler, hook ? hook : event_comm_write_default, nullptr, pair);
  sbp_param_set_parser(sp, node);
  return sbp_param_link_core_param(sp, name, 0, nullptr, 0);
}

// The parameter's own node keeps the raw pattern, such as "temp%d[1]", while each element gets a
// node with its real name. With first = 1 and three elements, "temp1" to "temp3" go to data[0] to
// data[2].
void sbp_param_link_array_indexed(const char* name_fmt, sbp_param* sp, const char* default_text,
                                  int first) {
  char own[128];
  std::snprintf(own, sizeof(own), "%s[%u]", name_fmt, static_cast<unsigned>(first));
  scl_node* node = make_node(sp->slot, own, sbp_param_report_handler, event_comm_write_redirected,
                             event_comm_write_default, sp);
  sbp_param_set_parser(sp, node);
  for (unsigned i = 0; i < sp->array_size; ++i) {
    char name[128];
    sbp_format_int(name, sizeof(name), name_fmt, first + static_cast<int>(i));
    // Element nodes only receive. Output goes through the parameter's own node, so their hook
    // merely prints an error.
    make_node(sp->slot, name, array_cb_handler, array_cb_notify, nullptr, sp);
    sbp_param_link_core_param(sp, name_fmt, first + static_cast<int>(i), default_text, i);
  }
}

// Elements before first_element are left alone, yet names count from 0: with four elements and
// first_element 2, "temp0" goes to data[2] and "temp1" to data[3].
void sbp_param_link_array_custom(const char* name_fmt, sbp_link_handler_fn handler, sbp_param* sp,
                                 const char* default_text, unsigned first_element) {
  scl_node* node = make_node(sp->slot, name_fmt, sbp_param_report_handler,
                             event_comm_write_redirected, event_comm_write_default, sp);
  sbp_param_set_parser(sp, node);
  for (unsigned i = 0; first_element + i < sp->array_size; ++i) {
    char name[128];
    sbp_format_int(name, sizeof(name), name_fmt, static_cast<int>(i));
    make_node(sp->slot, name, handler, array_cb_notify, nullptr, sp);
    sbp_param_link_core_param(sp, name_fmt, static_cast<int>(i), default_text, first_element + i);
  }
}

void sbp_param_link_array_with(const char* name_fmt, sbp_param* sp, const char* default_text,
                               unsigned first_element) {
  sbp_param_link_array_custom(name_fmt, array_cb_handler, sp, default_text, first_element);
}

void sbp_param_link_array(const char* name_fmt, sbp_param* sp) {
  sbp_param_link_array_with(name_fmt, sp, nullptr, 0);
}

// The received text is ignored; the report is made from the parameter the node points to. This
// works only on nodes whose data is an sbp_param.
int sbp_param_report_handler(scl_node* node, const char*) {
  sbp_param_send_report(static_cast<sbp_param*>(node->data));
  return 0;
}

int sbp_param_report_notify(scl_node* node, int) {
  sbp_param_send_report(static_cast<sbp_param*>(node->data));
  return 0;
}

// Accepts an element's node if its name fits the pattern on the parameter's own node. For "temp%d"
// and "temp12" the first four characters agree and "12" is a number, so the report is sent. It
// names the parameter, not the element.
int array_cb_handler(scl_node* node, const char*) {
  auto* sp = static_cast<sbp_param*>(node->data);
  scl_node* own = sp ? sp->node : nullptr;
  if (!own) {
    std::printf("array_cb_handler, no node on param!");
    std::fflush(stdout);
    return 0;
  }
  // The element's name read back through the parameter's own name pattern.
  unsigned index = 0;
  int conversions = 0;
  const char* pct = std::strchr(own->name, '%');
  if (pct) {
    size_t lead = static_cast<size_t>(pct - own->name);
    if (std::strncmp(node->name, own->name, lead) == 0) {
      char* end = nullptr;
      // strtoul reports overflow through errno but never clears it, so an old error would spoil
      // the test below. The end pointer tells a missing number from a real 0.
      errno = 0;
      unsigned long v = std::strtoul(node->name + lead, &end, 10);
      if (end != node->name + lead && errno == 0) {
        index = static_cast<unsigned>(v);
        conversions = 1;
      }
    }
  }
  (void)index;
  if (conversions == 1)
    sbp_param_send_report(sp);
  else
    std::printf("array_cb_handler, can't get index");
  return 0;
}

int array_cb_notify(const char*, int) {
  std::fprintf(stderr, "ERROR: array_cb_notify() should not be called\n");
  return 0;
}

// The line is the node's name alone, with no value after it.
void sbp_param_send_bus_query(sbp_param* sp) {
  SBP_ASSERT(sp && sp->node);
  char line[128];
  int n = std::snprintf(line, sizeof(line), "%s\n", sp->node->name);
  // snprintf returns the length it wanted, say 200 for a long name, while line holds only 127
  // characters.
  if (n >= static_cast<int>(sizeof(line))) n = static_cast<int>(sizeof(line)) - 1;
  event_comm_write(nullptr, line, static_cast<size_t>(n));
}

// Cuts the line in place at the first space or equals sign: "temp=5" becomes "temp" with value
// "5". Without a separator the value stays null. Unknown names are ignored.
int scl_parse_cb(iobuf*, char* line, int) {
  char* value = nullptr;
  char* sep = std::strpbrk(line, " =");
  if (sep) {
    *sep = 0;
    value = sep + 1;
  }
  scl_node* node = scl_node_find(line);
  if (node) scl_handle(node, value);
  return 0;
}

// The text is used as a format with the value 0, so a percent sign meant as such must be doubled.
// Text from outside belongs in the literal form below.
sbp_param* sbp_param_add_text_with_slot(int slot, const char* text, const char* name, int widget) {
  sbp_param* sp = sbp_param_alloc_with_slot(slot, 0, name ? name : "", SBP_STRING,
                                            static_cast<int>(std::strlen(text) + 1), SBP_READONLY,
                                            0, widget, 1, constraint_alloc_null());
  sbp_param_auto_elements(sp, text);
  return sp;
}

sbp_param* sbp_param_add_text_literal_with_slot(int slot, const char* text, const char* name,
                                                int widget) {
  sbp_param* sp = sbp_param_alloc_with_slot(slot, 0, name ? name : "", SBP_STRING,
                                            static_cast<int>(std::strlen(text) + 1), SBP_READONLY,
                                            0, widget, 1, constraint_alloc_null());
  // Filled directly rather than through sbp_param_auto_elements, which would format the text.
  sp->data[0] = custom_auto_literal(sp, text, nullptr);
  return sp;
}

sbp_param* sbp_param_add_label_with_slot(int slot, const char* text) {
  return sbp_param_add_text_with_slot(slot, text, nullptr, 10);
}

sbp_param* sbp_param_add_tab_with_slot(int slot, const char* text) {
  return sbp_param_add_text_with_slot(slot, text, "Tab", 8);
}

sbp_param* sbp_param_add_description_with_slot(int slot, const char* text) {
  return sbp_param_add_text_with_slot(slot, text, nullptr, 13);
}

// No element is filled here, unlike in the text forms.
sbp_param* sbp_param_add_empty6_with_slot(int slot) {
  return sbp_param_alloc_with_slot(slot, 0, "", SBP_STRING, 1, SBP_READONLY, 0, 6, 1,
                                   constraint_alloc_null());
}

sbp_param* sbp_param_add_empty5_with_slot(int slot) {
  return sbp_param_alloc_with_slot(slot, 0, "", SBP_STRING, 1, SBP_READONLY, 0, 5, 1,
                                   constraint_alloc_null());
}
