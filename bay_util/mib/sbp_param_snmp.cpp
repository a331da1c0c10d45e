/*
 * Stores SNMP texts on protocol parameters, encodes them as replies to requests, and prints an
 * object-ID table and MIB fragments to stdout. The setters replace owned copies, and the request
 * handlers put a status byte first and return 0 when a value does not fit the room. The printing
 * side walks the parameters of a slot with a callback. One walk prints one kind of fragment,
 * chosen by mode, so a complete MIB takes several walks, and the identifiers begin with the module
 * name held by the mib functions.
 */
#include "sbp_param_snmp.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../sbp/constraint.h"
#include "../sbp/sbp_assert.h"
#include "../sbp/sbp_codes.h"
#include "../sbp/sbp_param.h"
#include "../sbp/wire.h"
#include "mib.h"
#include "param.h"
#include "scl.h"

namespace {

// The copy is made before the old text is freed, so value may point at the field's current text.
// The result is the parameter's own copy and is gone after the next replacement.
const char* replace_text(char** field, const char* value) {
  char* copy = strdup(value);
  SBP_ASSERT(copy);
  std::free(*field);
  *field = copy;
  return copy;
}

int text_reply(const sbp_param* param, const char* text, uint8_t* buf, int room) {
  if (!text) {
    buf[0] = SBP_STATUS_NOT_SET;
    return 3;
  }
  size_t n = std::strlen(text);
  // Status, two bytes of oid, a length byte, then the text with its NUL: "0.1" has n = 3 and takes
  // 8 bytes.
  if (static_cast<int>(n + 5) > room) return 0;
  buf[0] = SBP_STATUS_OK;
  write_u16_be(buf + 1, param->oid);
  buf[3] = static_cast<uint8_t>(n + 1);
  std::memcpy(buf + 4, text, n + 1);
  return static_cast<int>(n + 5);
}

}  // namespace

const char* sbp_param_set_snmp_oid(sbp_param* param, const char* value) {
  SBP_ASSERT(param);
  SBP_ASSERT(value);
  return replace_text(&param->snmp_oid, value);
}

const char* sbp_param_set_snmp_trap(sbp_param* param, const char* value) {
  SBP_ASSERT(param);
  SBP_ASSERT(value);
  return replace_text(&param->snmp_trap, value);
}

const char* sbp_param_set_snmp_desc(sbp_param* param, const char* value) {
  SBP_ASSERT(param);
  SBP_ASSERT(value);
  return replace_text(&param->snmp_desc, value);
}

void sbp_param_set_snmp_type(sbp_param* param, int type) {
  SBP_ASSERT(param);
  // 0 means not set to the type request.
  param->snmp_type = static_cast<uint8_t>(type);
}

const char* sbp_param_get_snmp_desc(const sbp_param* param) {
  SBP_ASSERT(param);
  // The fallback is a literal, so the result must not be freed.
  return param->snmp_desc ? param->snmp_desc : "No description available";
}

int sbp_param_get_snmp_base(uint8_t* buf, int room) {
  const char* base = mib_get_snmp_base();
  size_t n = std::strlen(base);
  // There is no oid in this reply: "61837.1.1.7" has n = 11, a length byte of 12 and 14 bytes in
  // all.
  if (static_cast<int>(n + 3) > room) return 0;
  buf[0] = SBP_STATUS_OK;
  buf[1] = static_cast<uint8_t>(n + 1);
  std::memcpy(buf + 2, base, n + 1);
  return static_cast<int>(n + 3);
}

int sbp_param_get_snmp_oid(sbp_param* param, uint8_t* buf, int room) {
  return text_reply(param, param->snmp_oid, buf, room);
}

int sbp_param_get_snmp_trap(sbp_param* param, uint8_t* buf, int room) {
  return text_reply(param, param->snmp_trap, buf, room);
}

int sbp_param_get_snmp_type(sbp_param* param, uint8_t* buf, int room) {
  if (param->snmp_type == 0) {
    buf[0] = SBP_STATUS_NOT_SET;
    return 3;
  }
  if (room < 5) return 0;
  buf[0] = SBP_STATUS_OK;
  write_u16_be(buf + 1, param->oid);
  buf[3] = 1;
  buf[4] = param->snmp_type;
  return 5;
}

namespace {

void count_one(sbp_param*, void* arg) {
  ++*static_cast<int*>(arg);
}

void print_c_line(sbp_param* p, void*) {
  std::string tag;
  if (p->data && p->data[0]) {
    char t[16];
    std::snprintf(t, sizeof(t), "[%d]", p->data[0]->persist_level);
    tag = t;
  }
  // Lines up the trailing comments: "Fan Speed" has 9 characters and leaves a field of 15, in
  // which the marker is right-aligned. A name over 24 characters makes the width negative, which
  // printf takes as left alignment.
  int width = 24 - static_cast<int>(std::strlen(p->name));
  if (p->node)
    std::printf("    { 0x%04x, \"%s\" }, %*s%s %s\n", p->oid, p->name, width, "// ", tag.c_str(),
                p->node->name);
  else
    std::printf("    { 0x%04x, \"%s\" }, %*s%s\n", p->oid, p->name, width, "// ", tag.c_str());
}

// Keeps letters and digits with their case, so "PSU 1" becomes PSU1. The module name printed in
// front supplies the lower-case start: "dev" and "Fan Speed" give devFanSpeed.
std::string identifier_of(const char* name) {
  std::string s;
  for (const char* c = name; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) s += *c;
  return s;
}

// A SEQUENCE of a table entry names the types without subtypes; the size of a
// string belongs to its object definition only.
void print_sequence_syntax(const sbp_param* p) {
  if (p->type == SBP_STRING)
    std::printf("OCTET STRING");
  else
    sbp_param_print_mib_syntax(p);
}

// A null name must not reach the %s conversions of the dump.
const char* module_or_empty() {
  const char* m = mib_get_module_name();
  return m ? m : "";
}

}  // namespace

void __sbp_param_dump_snmp_notify(sbp_param* p, void* arg) {
  auto* w = static_cast<sbp_snmp_dump_walk*>(arg);
  SBP_ASSERT_TEXT(p->name, "param->name");
  std::string id = identifier_of(p->name);
  const char* D = sbp_param_get_snmp_desc(p);
  const char* M = module_or_empty();
  switch (w->mode) {
    case 0:
      if (!p->snmp_trap) return;
      std::printf("%s%sEvent   NOTIFICATION-TYPE\n", M, id.c_str());
      std::printf("  OBJECTS { %s%s }\n", M, id.c_str());
      std::printf("  STATUS current\n");
      std::printf("  DESCRIPTION\n");
      std::printf("    \"An indication that %s has changed.\n", D);
      std::printf("    The current status is reported in %s%s.\"\n", M, id.c_str());
      // The first two characters of the trap text are cut, so "0.1" becomes number 1 below
      // CardNotifications. Two characters or fewer leave the number empty.
      std::printf("  ::= { %sCardNotifications %s }\n", M,
                  std::strlen(p->snmp_trap) > 2 ? p->snmp_trap + 2 : "");
      std::printf("\n");
      break;
    case 1:
      if (!p->snmp_oid) return;
      // The old counter value is tested, so the first item gets no comma and each later one does.
      // Parameters without an identifier return before this and do not disturb the count.
      if (w->counter++) std::printf(",");
      std::printf("\n  %s%-20s ", M, id.c_str());
      print_sequence_syntax(p);
      break;
    case 2:
      if (!p->snmp_oid) return;
      std::printf("%s%s   OBJECT-TYPE\n", M, id.c_str());
      std::printf("  SYNTAX      ");
      sbp_param_print_mib_syntax(p);
      constraint_print_mib_syntax(p->constr);
      std::printf("\n");
      std::printf("  MAX-ACCESS  %s\n", p->access == SBP_READWRITE ? "read-write" : "read-only");
      std::printf("  STATUS      current\n");
      std::printf("  DESCRIPTION\n");
      std::printf("    \"%s.", D);
      constraint_print_mib_description(p->constr);
      std::printf("\"\n");
      std::printf("  ::= { %sProductEntry %s }\n", M,
                  std::strlen(p->snmp_oid) > 6 ? p->snmp_oid + 6 : "");
      std::printf("\n");
      break;
    case 3:
      if (!p->snmp_oid) return;
      // Each name brings its comma with it, so the surrounding text must already list an object
      // before this fragment.
      std::printf(",\n              %s%s", M, id.c_str());
      break;
    case 4:
      // Only the notifications that mode 0 defines.
      if (!p->snmp_trap) return;
      if (w->counter++) std::printf(",");
      std::printf("\n               %s%sEvent", M, id.c_str());
      break;
    default:
      break;
  }
}

void sbp_param_dump_c_table(int slot, int order) {
  int count = 0;
  // The walk runs twice because the array size is printed ahead of the rows.
  sbp_param_foreach_with_slot(slot, order, count_one, &count);
  std::printf(
      "/*\n * QDK Object IDs\n */\n\n#define NUM_PARAM %d\n\nstruct param {\n    int oid;\n    "
      "char *name;\n} "
      "params_oid[NUM_PARAM] = {\n",
      count);
  sbp_param_foreach_with_slot(slot, order, print_c_line, nullptr);
  std::printf("};\n");
}

void sbp_param_print_mib_syntax(const sbp_param* param) {
  switch (param->type) {
    case 2:
    case 4:
    case 10:
      std::printf("INTEGER");
      break;
    case 7:
      std::printf("OCTET STRING (SIZE(0..%d))", param->size);
      break;
    // Nothing goes to stdout for other types, which leaves the SYNTAX clause without a type; the
    // messages go to stderr and stay out of the MIB text.
    default:
      std::fprintf(stderr, "ERROR: no MIB support for param type %d oid 0x%04x\n", param->type,
                   param->oid);
      std::fprintf(stderr, "---> The generated MIB probably has syntax errors.\n");
      break;
  }
}

void sbp_param_dump_snmp(int slot, int mode) {
  // A fresh counter for each dump restarts the comma placement.
  sbp_snmp_dump_walk w{mode, 0};
  sbp_param_foreach_with_slot(slot, 0, __sbp_param_dump_snmp_notify, &w);
}
