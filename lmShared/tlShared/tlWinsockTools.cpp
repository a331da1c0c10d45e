/*
 * Converts IPv4 addresses to text and host names to addresses, keeping network byte order
 * throughout, so what ResolveHostAddress stores can go straight to IPToString.
 */
#include "tlWinsockTools.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "tlSocketErrors.h"

namespace tl {

std::string IPToString(uint32_t address) {
  unsigned char b[4];
  std::memcpy(b, &address, 4);
  std::string s;
  for (int i = 0; i < 4; ++i) {
    if (i) s += '.';
    s += std::to_string(static_cast<unsigned>(b[i]));
  }
  return s;
}

int32_t ResolveHostAddress(const std::string& host, uint32_t& address) {
  in_addr literal{};
  if (inet_pton(AF_INET, host.c_str(), &literal) == 1) {
    address = literal.s_addr;
    return 0;
  }
  if (host.empty() || host.find('\0') != std::string::npos) return kWSAHOST_NOT_FOUND;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return ResolverErrorToWinsock(rc);
  // Stands if the list has no IPv4 entry; otherwise the first one wins, and address is written
  // only on success.
  int32_t result = kWSANO_DATA;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addr) {
      address = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
      result = 0;
      break;
    }
  }
  freeaddrinfo(res);
  return result;
}

}  // namespace tl
