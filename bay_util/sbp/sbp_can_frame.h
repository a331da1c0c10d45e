// CAN framing of card-protocol messages: the 32-byte device record, the
// 29-bit identifier, and the cutting of a message into records and back.
// Nothing here touches a device; sbp_can.h does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sbp_msg.h"

constexpr unsigned SBP_CAN_RECORD_SIZE = 32;
constexpr uint32_t SBP_CAN_RECORD_KIND = 4;  // bytes 0..3 of every record
constexpr unsigned SBP_CAN_DATA_MAX = 8;

// Identifier: source in bits 27..22, destination in 21..16, type in 15..8,
// fragment flags in 7..0.
constexpr unsigned SBP_CAN_SRC_SHIFT = 22;
constexpr unsigned SBP_CAN_DST_SHIFT = 16;
constexpr unsigned SBP_CAN_TYPE_SHIFT = 8;
constexpr uint32_t SBP_CAN_ADDRESS_MASK = 63;
constexpr uint32_t SBP_CAN_FLAG_FIRST = 0x10;
constexpr uint32_t SBP_CAN_FLAG_LAST = 0x08;
constexpr uint32_t SBP_CAN_FLAGS_SINGLE = SBP_CAN_FLAG_FIRST | SBP_CAN_FLAG_LAST;

// A first record of several carries length (2), CRC (2) and 4 payload bytes.
constexpr unsigned SBP_CAN_FIRST_HEADER = 4;
constexpr unsigned SBP_CAN_FIRST_PAYLOAD = SBP_CAN_DATA_MAX - SBP_CAN_FIRST_HEADER;
// 260 bytes: first (4) + 31 middle (248) + last (8).
constexpr unsigned SBP_CAN_MAX_RECORDS = 33;

// One device record, numbers in the machine's byte order.
struct sbp_can_record {
  uint32_t kind;       // 0..3: SBP_CAN_RECORD_KIND
  uint32_t unused0;    // 4..7
  uint32_t id;         // 8..11
  uint8_t unused1[8];  // 12..19
  uint16_t length;     // 20..21: data bytes, 0..8
  uint8_t data[8];     // 22..29
  uint8_t unused2[2];  // 30..31
};
static_assert(sizeof(sbp_can_record) == SBP_CAN_RECORD_SIZE, "device record is 32 bytes");
static_assert(offsetof(sbp_can_record, id) == 8, "identifier at byte 8");
static_assert(offsetof(sbp_can_record, length) == 20, "data length at byte 20");
static_assert(offsetof(sbp_can_record, data) == 22, "data at byte 22");

// Identifier of a message's records without flags; addresses keep 6 bits.
uint32_t sbp_can_identifier(int src, int dst, int type);
inline int sbp_can_id_src(uint32_t id) {
  return static_cast<int>((id >> SBP_CAN_SRC_SHIFT) & SBP_CAN_ADDRESS_MASK);
}
inline int sbp_can_id_dst(uint32_t id) {
  return static_cast<int>((id >> SBP_CAN_DST_SHIFT) & SBP_CAN_ADDRESS_MASK);
}
inline int sbp_can_id_type(uint32_t id) {
  return static_cast<int>((id >> SBP_CAN_TYPE_SHIFT) & 0xFF);
}

// A zeroed record of that identifier carrying count (at most 8) bytes.
sbp_can_record sbp_can_record_make(uint32_t id, const uint8_t* bytes, unsigned count);

// Cuts msg (length at most 260) into out[0..SBP_CAN_MAX_RECORDS); returns
// the number of records.
unsigned sbp_can_fragment(const sbp_msg* msg, sbp_can_record* out);

// Receive side: one reassembly in progress.
struct sbp_can_rx {
  sbp_msg msg;  // source, destination, type; length = bytes collected so far
  unsigned expected_length;
  uint16_t expected_crc;
  bool open;  // a first record began this message and no last record ended it
};

enum sbp_can_rx_result {
  SBP_CAN_RX_PENDING = 0,   // record taken, message not whole yet
  SBP_CAN_RX_READY = 1,     // *out holds a whole message
  SBP_CAN_RX_DROPPED = -1,  // record (and maybe the collection) discarded, reported
};

// Receives each report line (with its newline).
typedef void (*sbp_can_report_fn)(const char* line);

void sbp_can_rx_init(sbp_can_rx* rx);
// Takes one record. A whole message is copied to *out and the reassembly
// starts over; malformed sequences are reported through report.
sbp_can_rx_result sbp_can_rx_feed(sbp_can_rx* rx, const sbp_can_record* rec, sbp_msg* out,
                                  sbp_can_report_fn report);
