// Parameter requests of the dispatcher: count, OID list, descriptor, name,
// value, set, array elements; the value encoding and the value report.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "constraint.h"
#include "oid_list.h"
#include "param.h"
#include "sbp.h"
#include "sbp_assert.h"
#include "sbp_param.h"
#include "sbp_param_index.h"
#include "scl.h"
#include "wire.h"

// Answers parameter requests by building each reply in the caller's buffer, usually over the
// request itself. Reads take the values from the core parameters and encode them behind a short
// header; sbp_param_output does this both for value requests and for unsolicited reports. Writes
// do not store anything directly: each value becomes a text line of name and value that offer_line
// passes to the hooks of the parameter's node, so a node must be set before a write arrives.
// Refusals put a status in byte 0 and return a short length, while a length of 0 means no reply.
const char sbp_constraint_error_text[] =
    "<html><center>Constraint error.<br>Please contact Tavener "
    "Labs.</center></html><bg#FF0000;fg#FFFFFF>";

namespace {

// Built on first use, then shared by all parameters and kept; callers must not free it.
constraint* constraint_error_fallback() {
  static constraint* c = nullptr;
  if (!c) {
    c = constraint_alloc_choices(1);
    constraint_add_choice(c, 0, sbp_constraint_error_text);
  }
  return c;
}

// Tolerant counterpart of get_core_param: a missing element gives null, which the two readers
// below turn into 0 or an empty text, so a reply can still be built.
struct param* element_core(const sbp_param* p, unsigned i) {
  return p->data && i < p->array_capacity ? p->data[i] : nullptr;
}

int element_int(const sbp_param* p, unsigned i) {
  struct param* core = element_core(p, i);
  return core ? param_get(core) : 0;
}

const char* element_text(const sbp_param* p, unsigned i) {
  struct param* core = element_core(p, i);
  return core ? param_get_string(core) : "";
}

bool is_array_type(int type) {
  return type == SBP_INT16_ARRAY || type == SBP_INT32_ARRAY || type == SBP_STRING_ARRAY;
}

// The status goes in byte 0; the reply is `len` bytes long.
int status_reply(uint8_t* buf, sbp_status status, int len) {
  buf[0] = status;
  return len;
}

// The checks both element requests open with; the index (bytes 3..4) is
// sign-extended and compared unsigned. Returns SBP_STATUS_OK with *index set,
// or the status to refuse with.
sbp_status check_element_request(const sbp_param* p, const uint8_t* buf, int len, bool set,
                                 unsigned* index) {
  if (!is_array_type(p->type)) return SBP_STATUS_NO_SUCH_OBJECT;
  if (set && p->access != SBP_READWRITE) return SBP_STATUS_READ_ONLY;
  // The index needs 5 bytes; a set needs a sixth, the element's length byte.
  if (len <= (set ? 5 : 4)) return SBP_STATUS_BAD_LENGTH;
  *index = static_cast<unsigned>(read_i16_be(buf + 3));
  // A negative index such as FF FF becomes -1 and then 4294967295 as unsigned, so this one
  // comparison refuses it too.
  if (*index >= p->array_size) return SBP_STATUS_BAD_INDEX;
  return SBP_STATUS_OK;
}

// Builds "<full name>=<value>\n" and offers it to the node's hooks. A line
// that does not fit its room, or a value that would split the bus line, is
// refused: the result is false and nothing is offered.
bool offer_line(const sbp_param* p, unsigned element, const char* value, size_t value_len,
                size_t room) {
  struct param* core = p->data ? p->data[element] : nullptr;
  SBP_ASSERT_TEXT(core, "param->data[i]");
  // The line ends at its newline, so one inside the value would start a second line under the
  // sender's control.
  if (std::memchr(value, '\n', value_len)) return false;
  const char* name = get_core_param_name(p, element);
  // An element whose core has no name counts as accepted, so the request still answers OK.
  if (!name) return true;  // no name: the line is not built
  // The name sits in a shared buffer, so it is copied before anything else can overwrite it.
  std::string line = name;
  line += '=';
  line.append(value, value_len);
  line += '\n';
  // With a room of 320 the longest line is 319 characters, newline included.
  if (line.size() > room - 1)  // room counts the terminating NUL
    return false;
  SBP_ASSERT(p->node);
  scl_notify(p->node, line.c_str(), static_cast<int>(line.size()));
  return true;
}

bool offer_int(const sbp_param* p, unsigned element, int value, size_t room) {
  // The longest int, -2147483648, needs 11 characters and the NUL, so the text is never cut.
  char text[16];
  int n = std::snprintf(text, sizeof(text), "%d", value);
  return offer_line(p, element, text, static_cast<size_t>(n), room);
}

// A text value taken from a field: up to its first NUL.
size_t field_text_len(const uint8_t* bytes, size_t n) {
  // For the four bytes 'a', 'b', NUL, 'c' the result is 2; with no NUL the whole field counts.
  const void* nul = std::memchr(bytes, 0, n);
  return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) : n;
}

}  // namespace

int sbp_param_get_count(int slot, uint8_t* buf, int room) {
  if (room < 3) return 0;
  // Counts registered parameters, while sbp_param_get_oids lists sorted ones; the two agree once
  // the slot has been sorted.
  size_t count = sbp_slot(slot).by_oid.size();
  buf[0] = SBP_STATUS_OK;
  write_u16_be(buf + 1, static_cast<uint32_t>(count));
  return 3;
}

int sbp_param_get_oids(int slot, uint8_t* buf, int room, int first) {
  auto& order = sbp_slot(slot).order;
  return sbp_write_oid_list(
      buf, room, first, static_cast<int>(order.size()), order.begin(),
      [](const auto& entry) { return static_cast<uint32_t>(entry.second->oid); });
}

int sbp_param_get_descriptor(sbp_param* p, uint8_t* buf, int room) {
  const constraint* c = p->constr ? p->constr : nullptr;
  int clen = c ? constraint_size(c) : 0;
  int widget = p->widget;
  // The reply is 11 fixed bytes, the name with its NUL, and the constraint. If that exceeds the
  // room, the constraint is replaced by the error text, so the parameter still shows up in the
  // tool. The message must come before clen is overwritten, as it reports the original size.
  if (11 + p->name_len + clen > room) {
    c = constraint_error_fallback();
    std::printf("PARAM: %s (%04X) Constraint is too large: %u bytes.\n", p->name, p->oid,
                static_cast<unsigned>(clen));
    clen = constraint_size(c);
    widget = 12;
    // Even the fallback must fit; a name too long for any reply gets none.
    if (11 + p->name_len + clen > room) return 0;
  }
  buf[0] = SBP_STATUS_OK;
  write_u16_be(buf + 1, p->oid);
  buf[3] = static_cast<uint8_t>(p->name_len + clen + 10);
  buf[4] = 2;
  buf[5] = p->type;
  buf[6] = static_cast<uint8_t>(p->size * p->array_size);
  buf[7] = p->access;
  buf[8] = p->extra;
  // A hidden parameter reports widget 2 whatever its own widget is, even when the fallback chose
  // 12.
  buf[9] = static_cast<uint8_t>(p->visible ? widget : 2);
  buf[10] = static_cast<uint8_t>(p->name_len);
  std::memcpy(buf + 11, p->name, static_cast<size_t>(p->name_len));
  int n = 11 + p->name_len;
  if (c) n += constraint_get(c, buf + n, room - n);
  return n;
}

int sbp_param_get_name(sbp_param* p, uint8_t* buf, int room) {
  if (p->name_len + 4 > room) return 0;
  buf[0] = SBP_STATUS_OK;
  write_u16_be(buf + 1, p->oid);
  buf[3] = static_cast<uint8_t>(p->name_len);
  std::memcpy(buf + 4, p->name, static_cast<size_t>(p->name_len));
  return 4 + p->name_len;
}

int sbp_param_get_value(sbp_param* p, uint8_t* buf, int room) {
  // A first check against the declared size; sbp_param_output checks again with the real lengths,
  // which for strings can differ.
  if (room < static_cast<int>(p->size * p->array_size) + 4) {
    std::printf("param_get_value: buf too small");
    std::fflush(stdout);
    return 0;
  }
  return sbp_param_output(p, buf, room);
}

// Writes status, OID, a length byte and then the data from byte 4. Three 2-byte integers give n =
// 6 and a 10-byte reply. The header is filled in last, once the data is known to fit; on failure
// the data area may be partly written, but the result 0 keeps it from being used.
int sbp_param_output(sbp_param* p, uint8_t* buf, int room) {
  if (room <= 3) {
    std::printf("param_output: buf too small for header");
    std::fflush(stdout);
    return 0;
  }
  const size_t space = static_cast<size_t>(room - 4);
  // The length has to fit in one byte, so a full payload of 260 leaves 256 bytes of space but a
  // limit of 255.
  const size_t limit = space < 255 ? space : 255;
  uint8_t* data = buf + 4;
  size_t n = 0;
  bool fits = true;
  switch (p->type) {
    case SBP_STRING: {
      const char* text = element_text(p, 0);
      size_t len = std::strlen(text) + 1;
      if (len > limit) {
        fits = false;
        break;
      }
      std::memcpy(data, text, len);
      n = len;
      break;
    }
    case SBP_STRING_ARRAY:
      for (unsigned i = 0; i < p->array_size && fits; ++i) {
        const char* text = element_text(p, i);
        size_t len = std::strlen(text) + 1;
        // Each string costs its length byte, its text and its NUL. "ab" and "c" become 3, 'a',
        // 'b', 0, 2, 'c', 0, so n ends at 7.
        if (n + 1 + len > limit || len > 255) {
          fits = false;
          break;
        }
        data[n++] = static_cast<uint8_t>(len);
        std::memcpy(data + n, text, len);
        n += len;
      }
      break;
    case SBP_BINARY: {
      struct param* core = element_core(p, 0);
      // Without a binary core the reply is still OK, with a data length of 0.
      if (!core || !param_is_binary(core)) break;
      // Checked before copying: any bus client can store a long value.
      if (core->value < 0 || static_cast<size_t>(core->value) > limit) {
        fits = false;
        break;
      }
      n = static_cast<size_t>(param_get_binary(core, data, static_cast<int>(limit)));
      break;
    }
    default:
      for (unsigned i = 0; i < p->array_size; ++i) {
        if (n + p->size > limit) {
          fits = false;
          break;
        }
        // An element with no core is sent as 0, so later elements keep their positions.
        write_uint_be(data + n, p->size, static_cast<uint32_t>(element_int(p, i)));
        n += p->size;
      }
      break;
  }
  if (!fits) {
    std::fprintf(stderr, "param_output: buf too small for data\n");
    return 0;
  }
  buf[0] = SBP_STATUS_OK;
  write_u16_be(buf + 1, p->oid);
  buf[3] = static_cast<uint8_t>(n);
  return 4 + static_cast<int>(n);
}

void sbp_param_send_report(sbp_param* p) {
  sbp_msg msg{};
  // Slot 3 sends from address 19.
  msg.src = p->slot + SBP_SLOT_BASE;
  msg.dst = SBP_HOST_ADDRESS;
  msg.type = SBP_TYPE_VALUE_REPORT;
  int n = sbp_param_output(p, msg.payload, SBP_MAX_PAYLOAD);
  // A value that does not fit is dropped here, so no truncated report goes out.
  if (n <= 0) return;
  msg.length = static_cast<unsigned>(n);
  sbp_write(&msg);
}

// The request has the layout that sbp_param_output writes, and the caller must supply at least its
// 4 header bytes, since byte 3 is read first. An early refusal answers with 4 bytes; otherwise the
// request goes back at its full length with the status in byte 0.
int sbp_param_set_value(sbp_param* p, uint8_t* buf, int len) {
  const unsigned L = buf[3];
  if (4 + static_cast<int>(L) > len) return status_reply(buf, SBP_STATUS_BAD_LENGTH, 4);
  if (p->access != SBP_READWRITE) return status_reply(buf, SBP_STATUS_READ_ONLY, 4);
  const uint8_t* data = buf + 4;
  sbp_status status = SBP_STATUS_OK;
  switch (p->type) {
    case SBP_INT16:
    case SBP_INT16_ARRAY:
      // Stops at the array size or the last whole element: with L = 5 two values are read and the
      // odd byte is ignored. A refused value sets the status but does not stop the loop, so valid
      // neighbours are still offered.
      for (unsigned i = 0, off = 0; i < p->array_size && off + 2 <= L; ++i, off += 2) {
        int v = read_i16_be(data + off);
        // The constraint is tested first, so a value it rejects never reaches the hooks.
        if (!constraint_check(p->constr, v) || !offer_int(p, i, v, 320))
          status = SBP_STATUS_BAD_VALUE;
      }
      return status_reply(buf, status, len);
    case SBP_INT32:
    case SBP_INT32_ARRAY:
      for (unsigned i = 0, off = 0; i < p->array_size && off + 4 <= L; ++i, off += 4) {
        int v = read_i32_be(data + off);
        if (!offer_int(p, i, v, 320)) status = SBP_STATUS_BAD_VALUE;
      }
      return status_reply(buf, status, len);
    case SBP_STRING:
    case SBP_STRING_ARRAY: {
      // A string's single field starts at its own length byte (byte 3).
      size_t pos = p->type == SBP_STRING ? 3 : 4;
      const size_t end = 4 + L;
      for (unsigned i = 0; i < p->array_size && pos < end; ++i) {
        unsigned b = buf[pos];
        // The field length counts the NUL, hence size + 1. For "abc" in an SBP_STRING, L is 4, so
        // pos = 3, b = 4 and both pos + 1 + b and end are 8. A length of 0 is refused, which also
        // keeps b - 1 from wrapping.
        if (b == 0 || b > static_cast<unsigned>(p->size) + 1 || pos + 1 + b > end)
          return status_reply(buf, SBP_STATUS_BAD_VALUE, 4);
        const uint8_t* text = buf + pos + 1;
        size_t tlen = field_text_len(text, b - 1);
        // A refusal here ends the request, but the fields before it have already been offered.
        if (!offer_line(p, i, reinterpret_cast<const char*>(text), tlen, 320))
          return status_reply(buf, SBP_STATUS_BAD_VALUE, 4);
        pos += 1 + b;
      }
      return status_reply(buf, SBP_STATUS_OK, len);
    }
    case SBP_BINARY: {
      // For binary values the array size is the byte capacity, and bytes beyond it are ignored. An
      // empty value offers nothing and answers OK.
      unsigned n = L < p->array_size ? L : p->array_size;
      if (n > 0) {
        std::string hex;
        static const char digits[] = "0123456789abcdef";
        for (unsigned k = 0; k < n; ++k) {
          hex += digits[data[k] >> 4];
          hex += digits[data[k] & 15];
        }
        // Bytes 0A FF travel as "0aff". Two digits per byte make up to 510 characters for 255
        // bytes, which is why this room is larger than for the other types.
        if (!offer_line(p, 0, hex.data(), hex.size(), 576))
          return status_reply(buf, SBP_STATUS_BAD_VALUE, len);
      }
      return status_reply(buf, SBP_STATUS_OK, len);
    }
    default:
      return status_reply(buf, SBP_STATUS_OK, len);
  }
}

int sbp_param_get_element(sbp_param* p, uint8_t* buf, int len) {
  unsigned index = 0;
  sbp_status status = check_element_request(p, buf, len, false, &index);
  if (status != SBP_STATUS_OK) return status_reply(buf, status, 5);
  if (p->type == SBP_STRING_ARRAY) {
    const char* text = element_text(p, index);
    size_t tlen = std::strlen(text);
    // The reply is 7 bytes, the text and its NUL, so at most 252 characters fit. "abc" gives 5 in
    // byte 5 (length byte, text, NUL), 4 in byte 6 and a total of 11.
    if (8 + tlen > SBP_MAX_PAYLOAD) {
      std::fprintf(stderr, "param_output: buf too small for data\n");
      return 0;
    }
    buf[5] = static_cast<uint8_t>(tlen + 2);
    buf[6] = static_cast<uint8_t>(tlen + 1);
    std::memcpy(buf + 7, text, tlen + 1);
    return static_cast<int>(8 + tlen);
  }
  buf[5] = p->size;
  write_uint_be(buf + 6, p->size, static_cast<uint32_t>(element_int(p, index)));
  return 6 + p->size;
}

int sbp_param_set_element(sbp_param* p, uint8_t* buf, int len) {
  unsigned index = 0;
  sbp_status status = check_element_request(p, buf, len, true, &index);
  if (status != SBP_STATUS_OK) return status_reply(buf, status, 5);
  unsigned elen = buf[5];
  bool is_string = p->type == SBP_STRING_ARRAY;
  // A string element holds its own length byte, the text and a NUL, so up to size + 2; an integer
  // must match the size exactly.
  bool bad_len = is_string ? elen > static_cast<unsigned>(p->size) + 2 : elen != p->size;
  // The element must lie within the request.
  if (bad_len || 6 + static_cast<int>(elen) > len)
    return status_reply(buf, SBP_STATUS_BAD_LENGTH, 5);
  if (is_string) {
    unsigned t = buf[6];
    // The inner length must fit both the element and the request. For "abc" with its NUL, t is 4
    // and elen has to be at least 5.
    if (elen < 1 + t || 7 + static_cast<int>(t) > len)
      return status_reply(buf, SBP_STATUS_BAD_LENGTH, 5);
    const uint8_t* text = buf + 7;
    if (!offer_line(p, index, reinterpret_cast<const char*>(text), field_text_len(text, t), 292))
      return status_reply(buf, SBP_STATUS_BAD_VALUE, 5);
  } else {
    int v = p->size == 2 ? read_i16_be(buf + 6) : read_i32_be(buf + 6);
    if (!offer_int(p, index, v, 292)) return status_reply(buf, SBP_STATUS_BAD_VALUE, 5);
  }
  return len;
}

double sbp_param_round(double x) {
  // Half away from zero through a 32-bit integer, clamped so that no
  // value outside that range (or NaN) is ever converted.
  if (std::isnan(x)) return 0;
  // The cast below truncates towards zero, so the half is added away from it: 2.5 becomes 3.0 and
  // then 3, -2.5 becomes -3.0 and then -3.
  double r = x >= 0 ? x + 0.5 : x - 0.5;
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(r);
}

void sbp_param_scale(sbp_param* p, double factor) {
  SBP_ASSERT(p);
  SBP_ASSERT_TEXT(p->data && p->data[0], "data");
  // Array types pass as long as they hold a single element.
  if (p->array_size > 1) {
    std::printf("param_scale: can't handle arrays");
    std::fflush(stdout);
    return;
  }
  if (p->type != SBP_INT16 && p->type != SBP_INT32 && p->type != SBP_INT16_ARRAY &&
      p->type != SBP_INT32_ARRAY) {
    std::printf("param_scale: can't handle type %d\n", p->type);
    return;
  }
  struct param* core = p->data[0];
  // The product is formed in double and clamped before it becomes an int: 7 scaled by 0.5 gives 4,
  // and 2000000000 scaled by 2 gives INT_MAX. No trap or report is sent from here.
  param_set_quiet(core, static_cast<int>(sbp_param_round(param_get(core) * factor)));
}
