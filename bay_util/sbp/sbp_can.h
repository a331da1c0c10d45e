// Card-protocol messages over a CAN device: the process-wide device, the
// sender that cuts messages into records and the event-loop reader that
// puts received records back together and hands whole messages to the
// message handler.
#pragma once

#include <cstdint>

#include "sbp_msg.h"

class sbp_can_device;

// Sets the CAN device node's descriptor; -1 (the start value) means none.
void sbp_set_can_fd(int fd);
// Uses another kind of device (not owned); null means none.
void sbp_set_can_device(sbp_can_device* device);
// Descriptor of the CAN device, or -1 without one.
int sbp_get_can_fd(void);

// Sends msg by CAN. Without a device returns 0 at once. One record: -1 when
// the write failed, 1 when it wrote nothing, else 0. Several: -1 when the
// write failed, else the number of records not written.
int sbp_write_can(sbp_msg* msg);
// Writes one record of that identifier (flags included) carrying count
// (at most 8) bytes; returns the records written, or -1.
long sbp_write_single(uint32_t identifier, const uint8_t* bytes, unsigned count);
// Read callback of the CAN device on the event loop: takes one record.
// Returns 0; 1 (drop the descriptor) only when the device has failed or ended.
int sbp_read_can(int fd, void* data);
// While factory defaults or the configuration file are loading, waits 500
// microseconds per payload byte so a burst of reports does not flood the device.
void sbp_can_pace(unsigned length);
