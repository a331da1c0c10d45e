// The built-in message handler: turns a request into a reply built in the
// request's own payload, then addresses and sends it.
#include <array>
#include <cstdio>
#include <cstring>

#include "../mib/sbp_param_snmp.h"
#include "event_comm.h"
#include "ext_obj.h"
#include "menu.h"
#include "sbp.h"
#include "sbp_param.h"
#include "sbp_transport_state.h"
#include "wire.h"

namespace {

// Byte 0 is skipped because replies put their status there: 00 01 02 gives OID 0x0102.
uint16_t oid_at(const uint8_t* p) {
  return read_u16_be(p + 1);
}

// Indices and menu numbers are read signed: 0x8000 and more (0x80 and more)
// lie beyond every end.
int index_at(const uint8_t* p) {
  return read_i16_be(p);
}

int group_at(const uint8_t* p) {
  return static_cast<int8_t>(p[0]);
}

// Any group but 0 and 1, negative ones included, is "Unknown", so a group name request always gets
// a text.
const char* group_name(int group) {
  return group == 0 ? "Status" : group == 1 ? "Config" : "Unknown";
}

// One request as its handler sees it: the reply is built in its payload,
// which holds SBP_MAX_PAYLOAD bytes.
struct request {
  int slot;
  sbp_msg* msg;
  uint8_t* p;  // msg->payload
  int len;     // the request's payload length
};
constexpr int kRoom = SBP_MAX_PAYLOAD;

// A handler's result: the reply's length, 0 for no reply, or -1 for the
// status-1 reply.
using request_handler = int (*)(const request& rq);

// The three upload steps go to hooks in sbp_state. A step whose hook is not set gets the status-1
// reply.
int upload_begin_request(const request& rq) {
  auto begin = sbp_state.upload.begin;
  return begin ? begin(rq.p, kRoom, sbp_state.product_name) : -1;
}

int upload_data_request(const request& rq) {
  auto data = sbp_state.upload.data;
  return data ? data(rq.p, kRoom) : -1;
}

int upload_finish_request(const request& rq) {
  auto finish = sbp_state.upload.finish;
  return finish ? finish(rq.p, kRoom, sbp_state.loop) : -1;
}

int reboot_request(const request& rq) {
  return sbp_reboot_request(rq.slot, rq.p, kRoom);
}

// Writes the payload to the bus as one line. The newline is added in place and needs a free byte,
// hence the length test. The status goes into byte 0 last, since it overwrites the start of the
// line.
int bus_line_request(const request& rq) {
  unsigned len = rq.msg->length;
  if (len <= SBP_MAX_PAYLOAD - 1) {
    rq.p[len] = '\n';
    event_comm_write(nullptr, rq.p, len + 1);
  }
  rq.p[0] = SBP_STATUS_OK;
  return 1;
}

int param_count_request(const request& rq) {
  return sbp_param_get_count(rq.slot, rq.p, kRoom);
}

int param_oids_request(const request& rq) {
  return sbp_param_get_oids(rq.slot, rq.p, kRoom, index_at(rq.p + 1));
}

// Requests about one parameter name it by its OID in bytes 1..2. The handler's
// last argument is the reply's room or, for the requests that carry data,
// the request's length.
using param_request = int (*)(sbp_param* param, uint8_t* buf, int n);
// ROOM passes the buffer's size to a handler that only fills in a reply; LENGTH tells a handler
// how many request bytes it may read.
enum param_arg { ROOM, LENGTH };

// Wraps a parameter function as a plain request_handler. Both template arguments are fixed at
// compile time, so each pairing is a separate function that fits in the route table. An unknown
// OID gives the status-1 reply.
template <param_request handle, param_arg arg>
int on_param(const request& rq) {
  sbp_param* param = sbp_param_find_with_slot(rq.slot, oid_at(rq.p));
  if (!param) return -1;
  return handle(param, rq.p, arg == ROOM ? kRoom : rq.len);
}

int ext_obj_count_request(const request& rq) {
  return ext_obj_get_count_with_slot(rq.slot, rq.p, kRoom);
}

int ext_obj_oids_request(const request& rq) {
  return ext_obj_get_oids_with_slot(rq.slot, rq.p, kRoom, index_at(rq.p + 1));
}

int ext_obj_fragment_request(const request& rq) {
  ext_obj* obj = ext_obj_find_with_slot(rq.slot, oid_at(rq.p));
  // The fragment index follows the OID, in bytes 3..4. It is read before the call, so the callee
  // may overwrite the payload with the reply.
  return obj ? ext_obj_get_fragment(obj, index_at(rq.p + 3), rq.p, kRoom) : -1;
}

// Bytes 0 and 1 stay as the request sent them. For "Status" n is 6: byte 3 gets 7, the text and
// its terminator fill bytes 4..10, and the reply is 11 bytes long.
int group_name_request(const request& rq) {
  const char* name = group_name(group_at(rq.p + 1));
  size_t n = std::strlen(name);
  rq.p[2] = 0;
  rq.p[3] = static_cast<uint8_t>(n + 1);
  std::memcpy(rq.p + 4, name, n + 1);
  return static_cast<int>(n + 5);
}

int menu_count_request(const request& rq) {
  return menu_get_count_with_slot(rq.slot, rq.p, kRoom, group_at(rq.p + 1));
}

// Requests about one menu name it by group (byte 1) and number (byte 2).
menu* menu_of(const request& rq) {
  int group = group_at(rq.p + 1);
  int number = group_at(rq.p + 2);
  // Negative numbers are turned away before the look-up and count as no such menu.
  return group < 0 || number < 0 ? nullptr : menu_find_with_slot(rq.slot, group, number);
}

template <int (*handle)(const menu* m, uint8_t* buf, int room)>
int on_menu(const request& rq) {
  menu* m = menu_of(rq);
  return m ? handle(m, rq.p, kRoom) : -1;
}

// The group and number stay in bytes 1 and 2, so the reply says which menu the visibility in byte
// 3 belongs to.
int menu_visibility_request(const request& rq) {
  menu* m = menu_of(rq);
  if (!m) return -1;
  rq.p[3] = static_cast<uint8_t>(menu_get_visibility(m));
  return 4;
}

int snmp_base_request(const request& rq) {
  return sbp_param_get_snmp_base(rq.p, kRoom);
}

// Another card's answer to our value request: handed on, never answered.
int value_reply(const request& rq) {
  // The result is 0 even without a handler, so that an answer is never answered in turn.
  if (sbp_state.value_reply_handler) sbp_state.value_reply_handler(rq.msg);
  return 0;
}

struct route {
  sbp_type type;
  request_handler handle;
};

// The order is free, but each type needs one entry only: with two, the later would win.
constexpr route kRoutes[] = {
    {SBP_TYPE_UPLOAD_BEGIN, upload_begin_request},
    {SBP_TYPE_UPLOAD_DATA, upload_data_request},
    {SBP_TYPE_UPLOAD_FINISH, upload_finish_request},
    {SBP_TYPE_REBOOT, reboot_request},
    {SBP_TYPE_BUS_LINE, bus_line_request},
    {SBP_TYPE_PARAM_COUNT, param_count_request},
    {SBP_TYPE_PARAM_OIDS, param_oids_request},
    {SBP_TYPE_PARAM_DESCRIPTOR, on_param<sbp_param_get_descriptor, ROOM>},
    {SBP_TYPE_PARAM_NAME, on_param<sbp_param_get_name, ROOM>},
    {SBP_TYPE_PARAM_VALUE, on_param<sbp_param_get_value, ROOM>},
    {SBP_TYPE_PARAM_SET_VALUE, on_param<sbp_param_set_value, LENGTH>},
    {SBP_TYPE_PARAM_ELEMENT, on_param<sbp_param_get_element, LENGTH>},
    {SBP_TYPE_PARAM_SET_ELEMENT, on_param<sbp_param_set_element, LENGTH>},
    {SBP_TYPE_EXT_OBJ_COUNT, ext_obj_count_request},
    {SBP_TYPE_EXT_OBJ_OIDS, ext_obj_oids_request},
    {SBP_TYPE_MENU_GROUP_NAME, group_name_request},
    {SBP_TYPE_MENU_COUNT, menu_count_request},
    {SBP_TYPE_MENU_NAME, on_menu<menu_get_name>},
    {SBP_TYPE_MENU_OIDS, on_menu<menu_get_oids>},
    {SBP_TYPE_SNMP_BASE, snmp_base_request},
    {SBP_TYPE_SNMP_OID, on_param<sbp_param_get_snmp_oid, ROOM>},
    {SBP_TYPE_SNMP_TRAP, on_param<sbp_param_get_snmp_trap, ROOM>},
    {SBP_TYPE_EXT_OBJ_FRAGMENT, ext_obj_fragment_request},
    {SBP_TYPE_MENU_VISIBILITY, menu_visibility_request},
    {SBP_TYPE_SNMP_TYPE, on_param<sbp_param_get_snmp_type, ROOM>},
    {SBP_TYPE_VALUE_REPLY, value_reply},
};

// The routes indexed by type, for one look-up per message.
constexpr std::array<request_handler, 256> make_route_table() {
  // Types without a route keep a null entry, which sbp_dispatch reports as unsupported.
  std::array<request_handler, 256> table{};
  // The table is built at compile time, so a type of 256 or more would fail to compile.
  for (const route& r : kRoutes) table[r.type] = r.handle;
  return table;
}
constexpr std::array<request_handler, 256> kRouteTable = make_route_table();

// The type is checked against both ends because the message field is not limited to the table's
// range.
request_handler route_of(int type) {
  return type >= 0 && type < static_cast<int>(kRouteTable.size()) ? kRouteTable[type] : nullptr;
}

}  // namespace

// A stored text makes sbp_reboot_request answer with it instead of sending the quit line. Null
// clears it; longer text is cut to the buffer.
int sbp_reboot_text_handler(scl_node*, const char* value) {
  if (value) {
    std::snprintf(sbp_state.reboot_text, sizeof(sbp_state.reboot_text), "%s", value);
  } else {
    sbp_state.reboot_text[0] = 0;
  }
  return 0;
}

// With a text stored, the reply is a status byte, the text and its terminator: "abc" gives 1 + 3 +
// 1 = 5 bytes. Otherwise the quit line goes to the bus and the reply is the status alone.
int sbp_reboot_request(int slot, uint8_t* payload, int room) {
  size_t n = std::strlen(sbp_state.reboot_text);
  if (n) {
    // A text that doesn't fit yields 0, so no reply is sent.
    if (static_cast<int>(n + 2) > room) return 0;
    payload[0] = SBP_STATUS_TEXT_FOLLOWS;
    std::memcpy(payload + 1, sbp_state.reboot_text, n + 1);
    return static_cast<int>(n + 2);
  }
  char line[32];
  // For slot 3 the line is "slot3_quit" and a newline. Even the longest int fits in 32 bytes, so
  // len is what was really written.
  int len = std::snprintf(line, sizeof(line), "slot%d_quit\n", slot);
  event_comm_write(nullptr, line, static_cast<size_t>(len));
  payload[0] = SBP_STATUS_OK;
  return 1;
}

// Broadcasts go to their hook and are never answered. Other messages must name an enabled slot, or
// they are dropped silently. The message itself becomes the reply, so its request fields are gone
// afterwards.
int sbp_dispatch(sbp_msg* msg) {
  if (msg->dst == SBP_BROADCAST_ADDRESS) {
    if (msg->type == SBP_TYPE_BROADCAST && sbp_state.broadcast_handler)
      sbp_state.broadcast_handler(msg);
    return 0;
  }
  request rq{msg->dst - SBP_SLOT_BASE, msg, msg->payload, static_cast<int>(msg->length)};
  if (!sbp_param_is_slot_enabled(rq.slot)) return 0;

  // Stays -1 for a type without a route, so the sender still gets a status-1 reply.
  int r = -1;
  if (request_handler handle = route_of(msg->type))
    r = handle(rq);
  else
    std::printf("UNSUPPORTED cmd: %02x\n", msg->type);

  if (r == 0) return 0;
  // This reply keeps the request's length and remaining bytes; only byte 0 changes. No other
  // negative result is allowed from a handler, as it would be stored as a huge length.
  if (r == -1)
    msg->payload[0] = SBP_STATUS_NO_SUCH_OBJECT;
  else
    msg->length = static_cast<unsigned>(r);
  // The reply goes back to the sender, from the slot address that was asked.
  int src = msg->src;
  msg->src = msg->dst;
  msg->dst = src;
  msg->type |= SBP_TYPE_REPLY;
  sbp_write(msg);
  return 0;
}
