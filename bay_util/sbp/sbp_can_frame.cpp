/*
 * Cuts a message into CAN records and rebuilds it from them. Up to 8 payload bytes travel in one
 * record flagged both first and last; a longer message opens with its length and CRC, which are
 * checked when its last record arrives. Progress is kept in the caller's sbp_can_rx, which holds
 * one message at a time, so a message's records must arrive in order and unmixed with another's.
 * The flags of each record choose how it is taken, and the output is written only when the result
 * is ready.
 */
#include "sbp_can_frame.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "crc16.h"
#include "wire.h"

namespace {

void report_line(sbp_can_report_fn report, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void report_line(sbp_can_report_fn report, const char* fmt, ...) {
  if (!report) return;
  char line[128];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  report(line);
}

// Source, destination and type may stay, because the next first record overwrites them.
void start_over(sbp_can_rx* rx) {
  rx->msg.length = 0;
  rx->open = false;
}

// The length field can hold more than 8 while data has 8 bytes, so it is capped before it sizes a
// copy.
unsigned data_length(const sbp_can_record* rec) {
  return rec->length > SBP_CAN_DATA_MAX ? SBP_CAN_DATA_MAX : rec->length;
}

// Appends count bytes unless they would run past the payload buffer.
bool append(sbp_can_rx* rx, const uint8_t* bytes, unsigned count, sbp_can_report_fn report) {
  if (rx->msg.length + count > SBP_MAX_PAYLOAD) {
    report_line(report, "discard- sbp packet over max len\n");
    start_over(rx);
    return false;
  }
  std::memcpy(rx->msg.payload + rx->msg.length, bytes, count);
  rx->msg.length += count;
  return true;
}

sbp_can_rx_result take_first(sbp_can_rx* rx, const sbp_can_record* rec, sbp_msg* out,
                             sbp_can_report_fn report) {
  // Bytes still held here belong to a sequence that got no last record or failed its length or CRC
  // check.
  if (rx->msg.length > 0)
    report_line(report, "message truncated, discarding %d\n", static_cast<int>(rx->msg.length));
  start_over(rx);
  rx->msg.src = sbp_can_id_src(rec->id);
  rx->msg.dst = sbp_can_id_dst(rec->id);
  rx->msg.type = sbp_can_id_type(rec->id);
  unsigned n = data_length(rec);
  // Both flags set means a whole message without length or CRC, so all the data is payload; a
  // count of 0 gives an empty message.
  if (rec->id & SBP_CAN_FLAG_LAST) {
    std::memcpy(rx->msg.payload, rec->data, n);
    rx->msg.length = n;
    *out = rx->msg;
    start_over(rx);
    return SBP_CAN_RX_READY;
  }
  // The first of several records must be full: 4 header bytes and 4 of payload. The collection is
  // still closed here, so the fragments that follow are dropped too.
  if (n != SBP_CAN_DATA_MAX) {
    report_line(report, "discard- incomplete first packet\n");
    return SBP_CAN_RX_DROPPED;
  }
  rx->expected_length = read_u16_be(rec->data);
  rx->expected_crc = read_u16_be(rec->data + 2);
  if (rx->expected_length > SBP_MAX_PAYLOAD) {
    // Refused at once: no sequence of records could carry it.
    report_line(report, "discard- sbp packet over max len\n");
    return SBP_CAN_RX_DROPPED;
  }
  append(rx, rec->data + SBP_CAN_FIRST_HEADER, SBP_CAN_FIRST_PAYLOAD, report);
  rx->open = true;
  return SBP_CAN_RX_PENDING;
}

sbp_can_rx_result take_last(sbp_can_rx* rx, const sbp_can_record* rec, sbp_msg* out,
                            sbp_can_report_fn report) {
  if (!rx->open) {
    // Nothing this record could end: bytes left from a failed sequence stay
    // as they are, to be reported by the next first record.
    report_line(report, "discarding trailing fragment\n");
    return SBP_CAN_RX_DROPPED;
  }
  if (!append(rx, rec->data, data_length(rec), report)) return SBP_CAN_RX_DROPPED;
  // Closed before the checks, so that after a mismatch further middle and last records are refused
  // until a new first one arrives.
  rx->open = false;
  if (rx->msg.length != rx->expected_length) {
    report_line(report, "discard- bad length %d != %d\n", static_cast<int>(rx->msg.length),
                static_cast<int>(rx->expected_length));
    return SBP_CAN_RX_DROPPED;
  }
  uint16_t crc = crc16(rx->msg.payload, rx->msg.length);
  if (crc != rx->expected_crc) {
    report_line(report, "discard- bad CRC %04x != %04x\n", crc, rx->expected_crc);
    return SBP_CAN_RX_DROPPED;
  }
  *out = rx->msg;
  start_over(rx);
  return SBP_CAN_RX_READY;
}

// Only the last record may be short. A short middle one would shift the bytes after it, so the
// whole collection is given up.
sbp_can_rx_result take_middle(sbp_can_rx* rx, const sbp_can_record* rec, sbp_can_report_fn report) {
  if (data_length(rec) != SBP_CAN_DATA_MAX) {
    report_line(report, "discard- incomplete middle packet\n");
    start_over(rx);
    return SBP_CAN_RX_DROPPED;
  }
  if (!rx->open) {
    report_line(report, "discarding middle fragment without a first\n");
    return SBP_CAN_RX_DROPPED;
  }
  return append(rx, rec->data, SBP_CAN_DATA_MAX, report) ? SBP_CAN_RX_PENDING : SBP_CAN_RX_DROPPED;
}

}  // namespace

// Source 3, destination 5 and type 0x49 give 0xC00000 + 0x50000 + 0x4900 = 0xC54900. The 0xFFFF
// mask keeps a type above 0xFF out of the destination bits.
uint32_t sbp_can_identifier(int src, int dst, int type) {
  return ((static_cast<uint32_t>(src) & SBP_CAN_ADDRESS_MASK) << SBP_CAN_SRC_SHIFT) |
         ((static_cast<uint32_t>(dst) & SBP_CAN_ADDRESS_MASK) << SBP_CAN_DST_SHIFT) |
         ((static_cast<uint32_t>(type) << SBP_CAN_TYPE_SHIFT) & 0xFFFF);
}

sbp_can_record sbp_can_record_make(uint32_t id, const uint8_t* bytes, unsigned count) {
  sbp_can_record rec{};
  if (count > SBP_CAN_DATA_MAX) count = SBP_CAN_DATA_MAX;
  rec.kind = SBP_CAN_RECORD_KIND;
  rec.id = id;
  rec.length = static_cast<uint16_t>(count);
  if (count) std::memcpy(rec.data, bytes, count);
  return rec;
}

unsigned sbp_can_fragment(const sbp_msg* msg, sbp_can_record* out) {
  uint32_t id = sbp_can_identifier(msg->src, msg->dst, msg->type);
  unsigned len = msg->length > SBP_MAX_PAYLOAD ? SBP_MAX_PAYLOAD : msg->length;
  if (len <= SBP_CAN_DATA_MAX) {
    out[0] = sbp_can_record_make(id | SBP_CAN_FLAGS_SINGLE, msg->payload, len);
    return 1;
  }
  uint16_t crc = crc16(msg->payload, len);
  uint8_t first[SBP_CAN_DATA_MAX];
  write_u16_be(first, len);
  write_u16_be(first + 2, crc);
  std::memcpy(first + SBP_CAN_FIRST_HEADER, msg->payload, SBP_CAN_FIRST_PAYLOAD);
  unsigned n = 0;
  out[n++] = sbp_can_record_make(id | SBP_CAN_FLAG_FIRST, first, SBP_CAN_DATA_MAX);
  unsigned pos = SBP_CAN_FIRST_PAYLOAD;
  // Stops while 1 to 8 bytes remain, so the last record is not empty. For 20 bytes: 4 in the
  // first, 8 in one middle, 8 in the last.
  for (; len - pos > SBP_CAN_DATA_MAX; pos += SBP_CAN_DATA_MAX)
    out[n++] = sbp_can_record_make(id, msg->payload + pos, SBP_CAN_DATA_MAX);
  out[n++] = sbp_can_record_make(id | SBP_CAN_FLAG_LAST, msg->payload + pos, len - pos);
  return n;
}

void sbp_can_rx_init(sbp_can_rx* rx) {
  std::memset(rx, 0, sizeof(*rx));
}

sbp_can_rx_result sbp_can_rx_feed(sbp_can_rx* rx, const sbp_can_record* rec, sbp_msg* out,
                                  sbp_can_report_fn report) {
  int d = sbp_can_id_dst(rec->id) - SBP_SLOT_BASE;
  if (d < 0 || d > 238) {
    report_line(report, "ERROR: Received a packet whose destination(%d) is out of range\n", d);
    return SBP_CAN_RX_DROPPED;
  }
  // A full buffer has no room for another fragment, so it is emptied first and the record is then
  // handled by its own flags; a first record can still start a new message.
  if (rx->msg.length >= SBP_MAX_PAYLOAD) {
    report_line(report, "discard- sbp packet over max len\n");
    start_over(rx);
  }
  if (rec->id & SBP_CAN_FLAG_FIRST) return take_first(rx, rec, out, report);
  if (rec->id & SBP_CAN_FLAG_LAST) return take_last(rx, rec, out, report);
  return take_middle(rx, rec, report);
}
