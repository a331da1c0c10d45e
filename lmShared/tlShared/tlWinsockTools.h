// IPv4 address text and host-name resolution.
#pragma once

#include <cstdint>
#include <string>

namespace tl {

// Dotted decimal text of a network-order IPv4 address (bytes in memory order).
std::string IPToString(uint32_t address);

// Resolves Host (a dotted literal or a host name, IPv4 only) into a
// network-order address. Returns 0 on success, otherwise a socket error code
// (11001 host not found, 11002 try again, 11003 non-recoverable, 11004 no
// address). Thread-safe.
int32_t ResolveHostAddress(const std::string& host, uint32_t& address);

}  // namespace tl
