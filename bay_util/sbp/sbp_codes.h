// The numbers of the card protocol: message types, the status byte that
// opens a reply's payload, and the kinds of trap.
#pragma once

enum sbp_type {
  SBP_TYPE_RAW_TEXT = 0x00,      // a card's own text, no status byte
  SBP_TYPE_BROADCAST = 0x01,     // to the broadcast address: the broadcast handler's
  SBP_TYPE_VALUE_REPORT = 0x10,  // a parameter's value, sent on the card's own
  SBP_TYPE_TRAP = 0x11,

  SBP_TYPE_UPLOAD_BEGIN = 0x40,
  SBP_TYPE_UPLOAD_DATA = 0x41,
  SBP_TYPE_UPLOAD_FINISH = 0x42,  // and poll
  SBP_TYPE_REBOOT = 0x43,
  SBP_TYPE_BUS_LINE = 0x44,  // payload is a line for the event bus

  SBP_TYPE_PARAM_COUNT = 0x45,
  SBP_TYPE_PARAM_OIDS = 0x46,
  SBP_TYPE_PARAM_DESCRIPTOR = 0x47,
  SBP_TYPE_PARAM_NAME = 0x48,
  SBP_TYPE_PARAM_VALUE = 0x49,
  SBP_TYPE_PARAM_SET_VALUE = 0x4A,
  SBP_TYPE_PARAM_ELEMENT = 0x4C,
  SBP_TYPE_PARAM_SET_ELEMENT = 0x4D,

  SBP_TYPE_EXT_OBJ_COUNT = 0x4E,
  SBP_TYPE_EXT_OBJ_OIDS = 0x4F,
  SBP_TYPE_MENU_GROUP_NAME = 0x50,
  SBP_TYPE_MENU_COUNT = 0x51,
  SBP_TYPE_MENU_NAME = 0x52,
  SBP_TYPE_MENU_OIDS = 0x53,

  SBP_TYPE_SNMP_BASE = 0x56,
  SBP_TYPE_SNMP_OID = 0x57,
  SBP_TYPE_SNMP_TRAP = 0x58,
  SBP_TYPE_EXT_OBJ_FRAGMENT = 0x59,
  SBP_TYPE_MENU_VISIBILITY = 0x5A,
  SBP_TYPE_SNMP_TYPE = 0x5B,

  SBP_TYPE_REPLY = 0x80,  // bit set in the type of every reply
  // Another card's answer to our value request.
  SBP_TYPE_VALUE_REPLY = SBP_TYPE_PARAM_VALUE | SBP_TYPE_REPLY,
};

enum sbp_status {
  SBP_STATUS_OK = 0,
  SBP_STATUS_NO_SUCH_OBJECT = 1,  // or no such message type, or the wrong parameter type
  SBP_STATUS_BAD_LENGTH = 2,
  SBP_STATUS_TEXT_FOLLOWS = 3,
  SBP_STATUS_NOT_SET = 17,    // the requested text or value is not set
  SBP_STATUS_BAD_VALUE = 18,  // breaks the constraint, or a malformed text element
  SBP_STATUS_READ_ONLY = 19,
  SBP_STATUS_BAD_INDEX = 21,  // element index out of range
};

// Byte 0 of a trap (SBP_TYPE_TRAP).
enum sbp_trap_kind {
  SBP_TRAP_SLOT_CHANGED = 1,     // the slot's parameter set changed
  SBP_TRAP_PARAM_CHANGED = 2,    // code: the OID
  SBP_TRAP_MENU_VISIBILITY = 3,  // code: group x 256 + menu number
  SBP_TRAP_EXT_OBJ_CHANGED = 4,  // code: the OID
};
