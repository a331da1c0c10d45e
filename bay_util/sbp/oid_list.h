// The reply to an object-ID list request, shared by parameters and extended
// objects: status 0, the first index and the count (at most 128) as asked,
// then that many 16-bit identifiers, all big-endian.
#pragma once

#include <cstdint>
#include <iterator>

#include "sbp_codes.h"
#include "wire.h"

// Writes the list of the `count` identifiers from `begin` (oid_of gives an
// element's identifier), starting at index `first`; a first out of range
// lists nothing. Returns the reply's length, or 0 when it does not fit `room`.
template <class Iter, class OidOf>
int sbp_write_oid_list(uint8_t* buf, int room, int first, int count, Iter begin, OidOf oid_of) {
  if (first < 0 || first > count) first = count;
  int n = count - first;
  if (n > 128) n = 128;
  if (2 * (n + 2) > room) return 0;
  buf[0] = SBP_STATUS_OK;
  write_u16_be(buf + 1, static_cast<uint32_t>(first));
  buf[3] = static_cast<uint8_t>(n);
  std::advance(begin, first);
  for (int i = 0; i < n; ++i, ++begin) write_u16_be(buf + 4 + 2 * i, oid_of(*begin));
  return 4 + 2 * n;
}
