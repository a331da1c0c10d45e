// Socket set-up routines. Every socket is opened close-on-exec.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// IPv4 socket of `type` with SO_REUSEADDR, bound to the first address of host
// (resolved by name) and port; returns the descriptor or -1 (reported).
int sock_bind(int type, const char* host, uint16_t port);
// Fills an IPv4 address record from host-order address and port; *len = 16.
void sock_fill_addr(uint32_t address, uint16_t port, struct sockaddr_in* out, socklen_t* len);
// Non-blocking IPv4 socket connected to addr (in progress counts as success);
// returns the descriptor or -1 (reported).
int sock_connect_nonblocking(int type, const struct sockaddr* addr, socklen_t len);
// Local port of a bound socket in host order, or -1.
int sock_local_port(int fd);
// Sets TCP_NODELAY to on (non-zero) or off; returns setsockopt's result,
// errno set on failure (the caller reports).
int sock_set_nodelay(int fd, int on);
