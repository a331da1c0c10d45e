// Debug trace of messages, the debug registry nodes and the identity block.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../mib/mib.h"
#include "sbp.h"
#include "sbp_assert.h"
#include "sbp_link.h"
#include "sbp_param.h"
#include "sbp_transport_state.h"
#include "scl.h"
#include "wire.h"

namespace {
// Both ends belong to the range, so from == to watches a single OID.
struct watch_range {
  int from, to;
  watch_range* next;
};
watch_range* watch_list = nullptr;  // newest first

// True for a message about one parameter whose OID lies in a watched range. The reply bit is
// masked off first, so a request and its reply both match. The OID sits in payload bytes 1..2,
// hence the need for more than two bytes.
bool watched(const sbp_msg* msg) {
  int type = static_cast<uint8_t>(msg->type) & ~SBP_TYPE_REPLY;
  if (type < SBP_TYPE_PARAM_VALUE || type > SBP_TYPE_PARAM_SET_ELEMENT || msg->length <= 2)
    return false;
  // Read signed, so 0xFF01 is compared as -255.
  int oid = read_i16_be(msg->payload + 1);
  for (watch_range* w = watch_list; w; w = w->next)
    if (oid >= w->from && oid <= w->to) return true;
  return false;
}
}  // namespace

void sbp_set_debug(int flag) {
  sbp_state.debug = flag;
}
int sbp_get_debug(void) {
  return sbp_state.debug;
}

// Ranges add up: each call puts one more in front, and overlapping ones do no harm.
void sbp_add_debug_watch_oid_range(int from, int to) {
  SBP_ASSERT(from <= to);
  watch_list = new watch_range{from, to, watch_list};
}

// Prints one line to stderr when the debug flag is set or the OID is watched. The line is built
// whole and written with a single call.
void sbp_debug_trace(const char* label, const sbp_msg* msg) {
  if (!sbp_state.debug && !watched(msg)) return;
  std::string line;
  char head[96];
  std::snprintf(head, sizeof(head), "%s: src=%02x dst=%02x type=%02x len=%-3d", label,
                msg->src & 0xFF, msg->dst & 0xFF, msg->type & 0xFF, static_cast<int>(msg->length));
  line = head;
  // The length field may exceed the payload array, so the dump stops at the array's end.
  unsigned n = msg->length > SBP_MAX_PAYLOAD ? SBP_MAX_PAYLOAD : msg->length;
  for (unsigned i = 0; i < n; ++i) {
    // A space, two hex digits and the terminator fill these four bytes exactly.
    char b[4];
    std::snprintf(b, sizeof(b), " %02x", msg->payload[i]);
    line += b;
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

// Node "debug" passes its value on as raw text, without the terminator; "debug.can" sets the trace
// flag, where text that is not a number counts as 0.
int sbp_debug_node_handler(scl_node* node, const char* value) {
  if (!value || !node || !node->name) return 0;
  if (std::strcmp(node->name, "debug") == 0)
    sbp_send_raw_with_slot(node->slot, value, static_cast<unsigned>(std::strlen(value)));
  else if (std::strcmp(node->name, "debug.can") == 0)
    sbp_state.debug = std::atoi(value);
  return 0;
}

namespace {
// Keeps the characters of a fixed-width field that pass the filter.
std::string kept(const uint8_t* field, size_t n, bool (*keep)(unsigned char)) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    if (keep(field[i])) s += static_cast<char>(field[i]);
  return s;
}

bool printable(unsigned char c) {
  return std::isprint(c) != 0;
}
bool digit_or_point(unsigned char c) {
  return std::isdigit(c) || c == '.';
}

// Empty text keeps the present value. Element 0 is tested here because local_set_value asserts
// that it exists.
void set_and_report(int slot, uint16_t oid, const std::string& text) {
  if (text.empty()) return;
  sbp_param* param = sbp_param_find_with_slot(slot, oid);
  if (!param || !param->data || !param->data[0]) return;
  local_set_value(param, 0, text.c_str());
  sbp_param_send_report(param);
}
}  // namespace

// Returns -1 only when the file can't be opened. A short read, a first byte of 0xFF or another
// product's block returns 0 and changes nothing.
int sbp_read_identity_block(int slot, const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  uint8_t block[512];
  ssize_t n = ::read(fd, block, sizeof(block));
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof(block))) return 0;
  if (block[0] == 0xFF) return 0;
  const char* product = sbp_state.product_name ? sbp_state.product_name : "";
  // At most 16 characters count: longer product names match on their first 16.
  if (std::strncmp(reinterpret_cast<const char*>(block + 32), product, 16) != 0) return 0;
  set_and_report(slot, 0xFF01, kept(block + 48, 16, printable));
  set_and_report(slot, 0x0102, kept(block + 0, 32, printable));
  std::string base = kept(block + 64, 32, digit_or_point);
  if (!base.empty()) mib_set_snmp_base(base.c_str());
  return 0;
}
