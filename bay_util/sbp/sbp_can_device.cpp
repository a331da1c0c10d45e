#include "sbp_can_device.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Common result of one read: whole record, nothing usable, or gone.
int read_result(ssize_t n, ssize_t whole) {
  if (n == whole) return 1;
  if (n > 0) return 0;  // a short or oversized record is ignored
  if (n == 0) {
    errno = 0;
    return -1;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -1;
}

}  // namespace

long sbp_can_char_device::write_records(const sbp_can_record* records, unsigned count) {
  // The driver takes the number of records as the count.
  ssize_t n = ::write(fd_, records, count);
  return n < 0 ? -1 : static_cast<long>(n);
}

int sbp_can_char_device::read_record(sbp_can_record* record) {
  return read_result(::read(fd_, record, 1), 1);
}

long sbp_can_seqpacket_device::write_records(const sbp_can_record* records, unsigned count) {
  ssize_t n = ::send(fd_, records, count * sizeof(sbp_can_record), MSG_NOSIGNAL);
  return n < 0 ? -1 : static_cast<long>(n / static_cast<ssize_t>(sizeof(sbp_can_record)));
}

int sbp_can_seqpacket_device::read_record(sbp_can_record* record) {
  // MSG_TRUNC gives a packet's real size, so a longer one is not taken
  // for a record.
  ssize_t n = ::recv(fd_, record, sizeof(*record), MSG_TRUNC | MSG_DONTWAIT);
  return read_result(n, static_cast<ssize_t>(sizeof(*record)));
}
