// The built-in message handler: turns a request into a reply built in the
// request's own payload, then addresses and sends it.
#include <cstdio>
#include <cstring>

#include "../mib/sbp_param_snmp.h"
#include "event_comm.h"
#include "ext_obj.h"
#include "menu.h"
#include "sbp.h"
#include "sbp_param.h"
#include "sbp_transport_state.h"

namespace {

uint16_t oid_at(const uint8_t* p) {
  return static_cast<uint16_t>((p[1] << 8) | p[2]);
}

// Indices and menu numbers are read signed: 0x8000 and more (0x80 and more)
// lie beyond every end.
int index_at(const uint8_t* p) {
  return static_cast<int16_t>((p[0] << 8) | p[1]);
}

int group_at(const uint8_t* p) {
  return static_cast<int8_t>(p[0]);
}

const char* group_name(int group) {
  return group == 0 ? "Status" : group == 1 ? "Config" : "Unknown";
}

int bus_line_request(uint8_t* p, unsigned len) {
  if (len <= SBP_MAX_PAYLOAD - 1) {
    p[len] = '\n';
    event_comm_write(nullptr, p, len + 1);
  }
  p[0] = 0;
  return 1;
}

int group_name_request(uint8_t* p) {
  const char* name = group_name(group_at(p + 1));
  size_t n = std::strlen(name);
  p[2] = 0;
  p[3] = static_cast<uint8_t>(n + 1);
  std::memcpy(p + 4, name, n + 1);
  return static_cast<int>(n + 5);
}

}  // namespace

int sbp_reboot_text_handler(scl_node*, const char* value) {
  if (value) {
    std::snprintf(sbp_state.reboot_text, sizeof(sbp_state.reboot_text), "%s", value);
  } else {
    sbp_state.reboot_text[0] = 0;
  }
  return 0;
}

int sbp_reboot_request(int slot, uint8_t* payload, int room) {
  size_t n = std::strlen(sbp_state.reboot_text);
  if (n) {
    if (static_cast<int>(n + 2) > room) return 0;
    payload[0] = 3;
    std::memcpy(payload + 1, sbp_state.reboot_text, n + 1);
    return static_cast<int>(n + 2);
  }
  char line[32];
  int len = std::snprintf(line, sizeof(line), "slot%d_quit\n", slot);
  event_comm_write(nullptr, line, static_cast<size_t>(len));
  payload[0] = 0;
  return 1;
}

int sbp_dispatch(sbp_msg* msg) {
  if (msg->dst == SBP_BROADCAST_ADDRESS) {
    if (msg->type == 1 && sbp_state.broadcast_handler) sbp_state.broadcast_handler(msg);
    return 0;
  }
  int d = msg->dst - SBP_SLOT_BASE;
  if (!sbp_param_is_slot_enabled(d)) return 0;

  uint8_t* p = msg->payload;
  const int room = SBP_MAX_PAYLOAD;
  const int len = static_cast<int>(msg->length);
  int r = -1;
  switch (msg->type) {
    case 0x40:
      if (sbp_state.upload.begin) r = sbp_state.upload.begin(p, room, sbp_state.product_name);
      break;
    case 0x41:
      if (sbp_state.upload.data) r = sbp_state.upload.data(p, room);
      break;
    case 0x42:
      if (sbp_state.upload.finish) r = sbp_state.upload.finish(p, room, sbp_state.loop);
      break;
    case 0x43:
      r = sbp_reboot_request(d, p, room);
      break;
    case 0x44:
      r = bus_line_request(p, msg->length);
      break;
    case 0x45:
      r = sbp_param_get_count(d, p, room);
      break;
    case 0x46:
      r = sbp_param_get_oids(d, p, room, index_at(p + 1));
      break;
    case 0x47:
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4C:
    case 0x4D:
    case 0x57:
    case 0x58:
    case 0x5B: {
      sbp_param* param = sbp_param_find_with_slot(d, oid_at(p));
      if (!param) break;
      switch (msg->type) {
        case 0x47:
          r = sbp_param_get_descriptor(param, p, room);
          break;
        case 0x48:
          r = sbp_param_get_name(param, p, room);
          break;
        case 0x49:
          r = sbp_param_get_value(param, p, room);
          break;
        case 0x4A:
          r = sbp_param_set_value(param, p, len);
          break;
        case 0x4C:
          r = sbp_param_get_element(param, p, len);
          break;
        case 0x4D:
          r = sbp_param_set_element(param, p, len);
          break;
        case 0x57:
          r = sbp_param_get_snmp_oid(param, p, room);
          break;
        case 0x58:
          r = sbp_param_get_snmp_trap(param, p, room);
          break;
        default:
          r = sbp_param_get_snmp_type(param, p, room);
          break;
      }
      break;
    }
    case 0x4E:
      r = ext_obj_get_count_with_slot(d, p, room);
      break;
    case 0x4F:
      r = ext_obj_get_oids_with_slot(d, p, room, index_at(p + 1));
      break;
    case 0x50:
      r = group_name_request(p);
      break;
    case 0x51:
      r = menu_get_count_with_slot(d, p, room, group_at(p + 1));
      break;
    case 0x52:
    case 0x53:
    case 0x5A: {
      int group = group_at(p + 1);
      int number = group_at(p + 2);
      menu* m = group < 0 || number < 0 ? nullptr : menu_find_with_slot(d, group, number);
      if (!m) break;
      if (msg->type == 0x52) {
        r = menu_get_name(m, p, room);
      } else if (msg->type == 0x53) {
        r = menu_get_oids(m, p, room);
      } else {
        p[3] = static_cast<uint8_t>(menu_get_visibility(m));
        r = 4;
      }
      break;
    }
    case 0x56:
      r = sbp_param_get_snmp_base(p, room);
      break;
    case 0x59: {
      ext_obj* obj = ext_obj_find_with_slot(d, oid_at(p));
      if (obj) r = ext_obj_get_fragment(obj, index_at(p + 3), p, room);
      break;
    }
    case 0xC9:
      if (sbp_state.value_reply_handler) sbp_state.value_reply_handler(msg);
      return 0;
    default:
      std::printf("UNSUPPORTED cmd: %02x\n", msg->type);
      break;
  }

  if (r == 0) return 0;
  if (r == -1)
    p[0] = 1;
  else
    msg->length = static_cast<unsigned>(r);
  int src = msg->src;
  msg->src = msg->dst;
  msg->dst = src;
  msg->type |= 0x80;
  sbp_write(msg);
  return 0;
}
