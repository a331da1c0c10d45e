/*
 * Creates IPv4 sockets that are either bound to a local address or connecting to a remote one, and
 * adjusts or queries existing ones. Both creators hand the open descriptor to the caller, who must
 * close it; on a failure after socket() they close it themselves and return -1.
 */
#include "sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fdutil.h"

int sock_bind(int type, const char* host, uint16_t port) {
  bay_std_fds_hold();
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("socket");
    return -1;
  }
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0) {
    perror("setsockopt");
    close(fd);
    return -1;
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  // Restricting the lookup to IPv4 makes the copy of ai_addr into a sockaddr_in below valid.
  hints.ai_family = AF_INET;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
    fprintf(stderr, "Unknown host %s.\n", host);
    close(fd);
    return -1;
  }
  struct sockaddr_in addr;
  memcpy(&addr, res->ai_addr, sizeof(addr));
  freeaddrinfo(res);
  // The lookup was given no service, so the port is filled in here; with port 0 the kernel chooses
  // one, which sock_local_port can report.
  addr.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) < 0) {
    perror("bind");
    close(fd);
    return -1;
  }
  return fd;
}

void sock_fill_addr(uint32_t address, uint16_t port, struct sockaddr_in* out, socklen_t* len) {
  memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  out->sin_addr.s_addr = htonl(address);
  *len = sizeof(*out);
}

int sock_connect_nonblocking(int type, const struct sockaddr* addr, socklen_t len) {
  bay_std_fds_hold();
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("socket");
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    perror("fcntl get");
    close(fd);
    return -1;
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    perror("fcntl set");
    close(fd);
    return -1;
  }
  // EINPROGRESS is normal for a non-blocking connect: the outcome is known only later, once the
  // socket becomes writable.
  if (connect(fd, addr, len) < 0 && errno != EALREADY && errno != EINPROGRESS) {
    perror("connect");
    close(fd);
    return -1;
  }
  return fd;
}

int sock_local_port(int fd) {
  struct sockaddr_in addr;
  socklen_t len = sizeof(addr);
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len) < 0) return -1;
  return ntohs(addr.sin_port);
}

int sock_set_nodelay(int fd, int on) {
  int value = on ? 1 : 0;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
}
