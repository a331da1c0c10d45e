// Arbitrary streams of 32-byte CAN device records through the reassembly.
// Whatever comes, the collection stays within its buffer, and every message
// that comes out whole is cut into records and put back together unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crc16.h"
#include "sbp/sbp_can_frame.h"

namespace {

bool same(const sbp_msg& a, const sbp_msg& b) {
  return a.src == b.src && a.dst == b.dst && a.type == b.type && a.length == b.length &&
         std::memcmp(a.payload, b.payload, a.length) == 0;
}

void check_round_trip(const sbp_msg& m) {
  sbp_can_record records[SBP_CAN_MAX_RECORDS];
  unsigned n = sbp_can_fragment(&m, records);
  if (n == 0 || n > SBP_CAN_MAX_RECORDS) std::abort();
  sbp_can_rx rx;
  sbp_can_rx_init(&rx);
  sbp_msg back;
  for (unsigned i = 0; i < n; ++i) {
    sbp_can_rx_result r = sbp_can_rx_feed(&rx, &records[i], &back, nullptr);
    if ((r == SBP_CAN_RX_READY) != (i + 1 == n)) std::abort();
  }
  if (!same(back, m)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sbp_can_rx rx;
  sbp_can_rx_init(&rx);
  for (size_t pos = 0; pos + SBP_CAN_RECORD_SIZE <= size; pos += SBP_CAN_RECORD_SIZE) {
    sbp_can_record rec;
    std::memcpy(&rec, data + pos, sizeof(rec));
    sbp_msg out;
    sbp_can_rx_result r = sbp_can_rx_feed(&rx, &rec, &out, nullptr);  // reports unwanted here
    if (rx.msg.length > SBP_MAX_PAYLOAD) std::abort();
    if (r == SBP_CAN_RX_READY) {
      if (out.length > SBP_MAX_PAYLOAD) std::abort();
      // A message of several records passed its length and CRC checks.
      if (out.length > SBP_CAN_DATA_MAX && crc16(out.payload, out.length) != rx.expected_crc)
        std::abort();
      check_round_trip(out);
    }
  }
  return 0;
}
