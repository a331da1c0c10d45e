// What the CAN framing needs of a device: write records, read one record,
// and a descriptor the event loop can watch. The device node counts in
// records; a SOCK_SEQPACKET socket stands in for it where there is none.
#pragma once

#include "sbp_can_frame.h"

class sbp_can_device {
 public:
  virtual ~sbp_can_device() = default;
  // Descriptor that becomes readable when a record is waiting.
  virtual int fd() const = 0;
  // Writes count records with one call; returns how many were taken, or -1
  // with errno set.
  virtual long write_records(const sbp_can_record* records, unsigned count) = 0;
  // Reads one record: 1 when a whole record came, 0 when nothing usable
  // came (nothing waiting, an interrupted call, a record of the wrong size),
  // -1 with errno set when the device has failed or ended (errno 0 at its end).
  virtual int read_record(sbp_can_record* record) = 0;
};

// The character device: a write and a read pass a count of records.
class sbp_can_char_device : public sbp_can_device {
 public:
  explicit sbp_can_char_device(int fd) : fd_(fd) {}
  int fd() const override { return fd_; }
  long write_records(const sbp_can_record* records, unsigned count) override;
  int read_record(sbp_can_record* record) override;

 private:
  int fd_;
};

// A SOCK_SEQPACKET socket: one write is one packet of whole records; each
// packet read is one record, and a packet of another size is ignored.
class sbp_can_seqpacket_device : public sbp_can_device {
 public:
  explicit sbp_can_seqpacket_device(int fd) : fd_(fd) {}
  int fd() const override { return fd_; }
  long write_records(const sbp_can_record* records, unsigned count) override;
  int read_record(sbp_can_record* record) override;

 private:
  int fd_;
};
