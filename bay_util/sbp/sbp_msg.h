// One card-protocol message in memory and its 9-byte TCP framing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sbp_codes.h"

constexpr unsigned SBP_MAX_PAYLOAD = 260;
constexpr unsigned SBP_HEADER_SIZE = 9;
constexpr unsigned SBP_MAX_FRAME = SBP_HEADER_SIZE + SBP_MAX_PAYLOAD;
constexpr int SBP_NUM_SLOTS = 238;   // slots 0..237
constexpr int SBP_SLOT_BASE = 16;    // address of slot 0
constexpr int SBP_HOST_ADDRESS = 2;  // where a card's own messages go
constexpr int SBP_BROADCAST_ADDRESS = 63;

struct sbp_msg {
  int src;
  int dst;
  int type;  // sbp_type; a reply has SBP_TYPE_REPLY set
  unsigned length;
  uint8_t payload[SBP_MAX_PAYLOAD];
};

extern const uint8_t sbp_frame_magic[4];  // BA D2 AC E5

// Writes the frame of msg (header and payload) into out, which holds at
// least SBP_MAX_FRAME bytes; returns the frame length.
size_t sbp_frame_encode(const sbp_msg* msg, uint8_t* out);

// Per-connection reassembly: bytes arrive in any pieces, frames leave whole.
struct sbp_frame_reader {
  uint8_t buf[SBP_MAX_FRAME];
  size_t fill;
};

enum sbp_frame_status {
  SBP_FRAME_NEED_MORE = 0,  // all bytes taken, no whole frame yet
  SBP_FRAME_READY = 1,      // *out holds a frame; bytes after *used remain
  SBP_FRAME_BAD_MAGIC = -1,
  SBP_FRAME_TOO_LONG = -2,
};

void sbp_frame_reader_init(sbp_frame_reader* r);
// Takes bytes from data[0..n) until one frame is whole (or more are needed);
// *used says how many were taken. A ready frame is copied into *out with its
// payload zero past its length. After an error the reader must not be fed.
sbp_frame_status sbp_frame_reader_feed(sbp_frame_reader* r, const uint8_t* data, size_t n,
                                       size_t* used, sbp_msg* out);
