/*
 * Turns messages into byte frames and back: four magic bytes, source, destination, type, a
 * big-endian 16-bit length, then the payload. The reader gathers one frame from pieces of any
 * size, keeping its progress in buf and fill between calls. It must be initialised before the
 * first feed and again after a bad header, because fill then stays past the header checks. The
 * caller feeds again whatever lies beyond *used.
 */
#include <cstring>

#include "sbp_msg.h"
#include "wire.h"

const uint8_t sbp_frame_magic[4] = {0xBA, 0xD2, 0xAC, 0xE5};

// The buffer needs SBP_HEADER_SIZE + SBP_MAX_PAYLOAD bytes at worst. An overlong message is cut,
// and the cut length is the one written.
size_t sbp_frame_encode(const sbp_msg* msg, uint8_t* out) {
  unsigned len = msg->length > SBP_MAX_PAYLOAD ? SBP_MAX_PAYLOAD : msg->length;
  std::memcpy(out, sbp_frame_magic, 4);
  out[4] = static_cast<uint8_t>(msg->src);
  out[5] = static_cast<uint8_t>(msg->dst);
  out[6] = static_cast<uint8_t>(msg->type);
  write_u16_be(out + 7, len);
  std::memcpy(out + SBP_HEADER_SIZE, msg->payload, len);
  return SBP_HEADER_SIZE + len;
}

void sbp_frame_reader_init(sbp_frame_reader* r) {
  r->fill = 0;
}

sbp_frame_status sbp_frame_reader_feed(sbp_frame_reader* r, const uint8_t* data, size_t n,
                                       size_t* used, sbp_msg* out) {
  size_t taken = 0;
  // Header first: nothing is read past it before it has been checked.
  if (r->fill < SBP_HEADER_SIZE) {
    size_t want = SBP_HEADER_SIZE - r->fill;
    size_t k = n < want ? n : want;
    std::memcpy(r->buf + r->fill, data, k);
    r->fill += k;
    taken += k;
    if (r->fill < SBP_HEADER_SIZE) {
      *used = taken;
      return SBP_FRAME_NEED_MORE;
    }
    if (std::memcmp(r->buf, sbp_frame_magic, 4) != 0) {
      *used = taken;
      return SBP_FRAME_BAD_MAGIC;
    }
    if (read_u16_be(r->buf + 7) > SBP_MAX_PAYLOAD) {
      *used = taken;
      return SBP_FRAME_TOO_LONG;
    }
  }
  unsigned len = read_u16_be(r->buf + 7);
  size_t total = SBP_HEADER_SIZE + len;
  size_t want = total - r->fill;
  // Never takes bytes of the next frame.
  size_t k = (n - taken) < want ? (n - taken) : want;
  std::memcpy(r->buf + r->fill, data + taken, k);
  r->fill += k;
  taken += k;
  *used = taken;
  if (r->fill < total) return SBP_FRAME_NEED_MORE;

  out->src = r->buf[4];
  out->dst = r->buf[5];
  out->type = r->buf[6];
  out->length = len;
  std::memcpy(out->payload, r->buf + SBP_HEADER_SIZE, len);
  // Handlers may read past the length: they see zeros, never an older frame.
  std::memset(out->payload + len, 0, SBP_MAX_PAYLOAD - len);
  r->fill = 0;
  return SBP_FRAME_READY;
}
