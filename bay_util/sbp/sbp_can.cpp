/*
 * Carries messages between the program and one CAN device kept in file-wide state. Sending checks
 * the length, cuts the message into records and hands them to the device in one write. Receiving
 * takes one record per call, feeds it to a shared reassembly and calls the message handler once a
 * message is whole. The handler must be set before the first read.
 */
#include "sbp_can.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "param.h"
#include "sbp.h"
#include "sbp_assert.h"
#include "sbp_can_device.h"
#include "sbp_can_frame.h"
#include "sbp_transport_state.h"

namespace {

constexpr long PACE_NS_PER_BYTE = 500 * 1000;

// device is null, points at node in this same struct, or points at an object the caller owns and
// must keep alive while it is set.
struct can_state {
  sbp_can_char_device node{-1};
  sbp_can_device* device = nullptr;
  sbp_can_rx rx{};
  sbp_msg received{};  // every whole message is dispatched from here
};
can_state can;

void report_to_stderr(const char* line) {
  std::fputs(line, stderr);
}

long write_records(const sbp_can_record* records, unsigned count) {
  long n = can.device->write_records(records, count);
  if (n < 0) std::fprintf(stderr, "can write fd %d: %s\n", can.device->fd(), std::strerror(errno));
  return n;
}

}  // namespace

// A negative descriptor leaves device null, so the other functions test only the pointer.
void sbp_set_can_fd(int fd) {
  can.node = sbp_can_char_device(fd);
  can.device = fd < 0 ? nullptr : &can.node;
}

void sbp_set_can_device(sbp_can_device* device) {
  can.device = device;
}

int sbp_get_can_fd(void) {
  return can.device ? can.device->fd() : -1;
}

long sbp_write_single(uint32_t identifier, const uint8_t* bytes, unsigned count) {
  SBP_ASSERT_TEXT(count <= SBP_CAN_DATA_MAX, "len <= 8");
  if (!can.device) return -1;
  sbp_can_record rec = sbp_can_record_make(identifier, bytes, count);
  return write_records(&rec, 1);
}

int sbp_write_can(sbp_msg* msg) {
  SBP_ASSERT_TEXT(msg, "msg");
  SBP_ASSERT_TEXT(msg->length <= SBP_MAX_PAYLOAD, "msg->length <= 260");
  if (!can.device) return 0;
  sbp_debug_trace("CAN TX", msg);
  if (msg->length <= SBP_CAN_DATA_MAX) {
    uint32_t id = sbp_can_identifier(msg->src, msg->dst, msg->type) | SBP_CAN_FLAGS_SINGLE;
    long n = sbp_write_single(id, msg->payload, msg->length);
    if (n < 0) return -1;
    return n == 0 ? 1 : 0;
  }
  sbp_can_record records[SBP_CAN_MAX_RECORDS];
  unsigned count = sbp_can_fragment(msg, records);
  long n = write_records(records, count);  // all of them in one write
  if (n < 0) return -1;
  // A 20-byte message makes 3 records; if the device takes 2, the result is 1.
  return n >= static_cast<long>(count) ? 0 : static_cast<int>(count - static_cast<unsigned>(n));
}

int sbp_read_can(int fd, void*) {
  SBP_ASSERT_TEXT(sbp_state.handler, "msg_handler");
  sbp_can_char_device node(fd);
  sbp_can_device* device = can.device && can.device->fd() == fd ? can.device : &node;
  sbp_can_record rec;
  int r = device->read_record(&rec);
  if (r == 0) return 0;
  if (r < 0) {
    // A device that has ended or failed stays readable: keeping it on the
    // loop would spin, so the loop drops it.
    std::fprintf(stderr, "can read fd %d: %s\n", fd, errno ? std::strerror(errno) : "end of file");
    return 1;
  }
  if (sbp_can_rx_feed(&can.rx, &rec, &can.received, report_to_stderr) == SBP_CAN_RX_READY) {
    sbp_debug_trace("CAN RX", &can.received);
    // The handler gets the shared buffer, which the next whole message overwrites, so it must copy
    // what it keeps.
    sbp_state.handler(&can.received);
  }
  return 0;
}

void sbp_can_pace(unsigned length) {
  if (!param_get_loading_defaults() && !param_get_loading_config()) return;
  long ns = static_cast<long>(length) * PACE_NS_PER_BYTE;
  timespec t{ns / 1000000000L, ns % 1000000000L};
  // nanosleep stores the time left in t, so an interrupted wait resumes instead of starting again;
  // 260 bytes wait 130 ms.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}
