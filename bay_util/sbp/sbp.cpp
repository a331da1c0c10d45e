#include "sbp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bay_clock.h"
#include "eventloop.h"
#include "fdutil.h"
#include "sbp_assert.h"
#include "sbp_can.h"
#include "sbp_param.h"
#include "sbp_transport_state.h"
#include "scl.h"
#include "sock.h"
#include "timeval.h"
#include "wire.h"

int sbp_client[SBP_CLIENT_TABLE];
int sbp_clients = 0;

sbp_transport_state sbp_state;

// The value report of this OID goes out by CAN and by TCP alike.
constexpr uint16_t SBP_OID_BOTH_TRANSPORTS = 0x0105;
// A set-value request for this OID, with the force word in bytes 4..5,
// opens a connection; it is logged, never dispatched.
constexpr uint16_t SBP_OID_HANDSHAKE = 0xFF03;

namespace {

// Per-client state beside the descriptor table, moved in step with it.
struct client_io {
  sbp_frame_reader rx;
  std::string out;  // whole frames (or the rest of one) waiting for the socket
};
client_io* client_state[SBP_CLIENT_TABLE];

int client_index(int fd) {
  for (int i = 0; i < sbp_clients; ++i)
    if (sbp_client[i] == fd) return i;
  return -1;
}

// One read per client and pass: a client streaming requests gets at most
// this many bytes handled before the other clients and the tick have their
// turn. Every request's reply goes to every client, so a pass costs about
// clients x requests sends: 512 bytes hold up to 42 of the smallest requests
// and one whole frame of the largest.
constexpr size_t SBP_READ_BURST = 512;

// Spare descriptor, spent to refuse a connection when none is left.
int reserve_fd = -1;

// A failing accept repeats on every connection attempt: its message goes
// out at most once a second, with the count of the ones held back.
constexpr long ACCEPT_REPORT_INTERVAL_US = 1000000;
struct {
  timeval last{};
  bool reported = false;
  int held_back = 0;
} accept_failures;

void report_accept_failure(int err) {
  timeval now, since;
  bay_clock_now(&now);
  if (accept_failures.reported) {
    timeval_subtract(&since, &now, &accept_failures.last);
    long us = since.tv_sec * 1000000L + since.tv_usec;
    if (us < ACCEPT_REPORT_INTERVAL_US) {
      ++accept_failures.held_back;
      return;
    }
  }
  if (accept_failures.held_back > 0)
    std::printf("sbp accept: %s (repeated %d times)\n", std::strerror(err),
                accept_failures.held_back);
  else
    std::printf("sbp accept: %s\n", std::strerror(err));
  accept_failures.reported = true;
  accept_failures.last = now;
  accept_failures.held_back = 0;
}

void set_nodelay(int fd, int value) {
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) < 0)
    std::perror("setsockopt TCP_NODELAY");
}

void drop_client(int fd) {
  if (sbp_state.loop) eventloop_fd_remove(sbp_state.loop, fd);
  sbp_close_client(fd, nullptr);
}

void client_writable(int fd, void*) {
  int i = client_index(fd);
  if (i < 0) {
    if (sbp_state.loop) eventloop_fd_write_handler(sbp_state.loop, fd, nullptr);
    return;
  }
  std::string& out = client_state[i]->out;
  while (!out.empty()) {
    ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      std::printf("%s: tcp broadcast fd=%d\n", n < 0 ? std::strerror(errno) : "closed", fd);
      drop_client(fd);
      return;
    }
    out.erase(0, static_cast<size_t>(n));
  }
  eventloop_fd_write_handler(sbp_state.loop, fd, nullptr);
}

// Sends one frame to client i. Returns 1 when the client was dropped.
int send_frame(int i, const uint8_t* frame, size_t len) {
  int fd = sbp_client[i];
  std::string& out = client_state[i]->out;
  if (!out.empty()) {
    // The socket is still finishing an earlier frame: keep this one
    // whole behind it, or let the client miss it.
    if (out.size() + len <= SBP_CLIENT_QUEUE_MAX)
      out.append(reinterpret_cast<const char*>(frame), len);
    return 0;
  }
  ssize_t n = ::send(fd, frame, len, MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
      return 0;  // this client misses this message
    std::printf("%s: tcp broadcast fd=%d\n", std::strerror(errno), fd);
    drop_client(fd);
    return 1;
  }
  if (n == 0) {
    drop_client(fd);
    return 1;
  }
  if (static_cast<size_t>(n) < len) {
    std::printf("partial write fd=%d\n", fd);
    // Finish the frame when the socket can take it, so no torn frame
    // ever reaches the wire.
    out.assign(reinterpret_cast<const char*>(frame) + n, len - static_cast<size_t>(n));
    if (!sbp_state.loop || eventloop_fd_write_handler(sbp_state.loop, fd, client_writable) != 0) {
      drop_client(fd);
      return 1;
    }
  }
  return 0;
}

}  // namespace

void sbp_init(const char* product_name, int slot, eventloop* loop, sbp_msg_handler handler) {
  SBP_ASSERT_TEXT(sbp_state.product_name == nullptr, "g_product_name == ((void *)0)");
  sbp_state.product_name = strdup(product_name ? product_name : "");
  SBP_ASSERT(sbp_state.product_name);
  sbp_state.loop = loop;
  sbp_state.handler = handler ? handler : sbp_dispatch;
  scl_node_alloc_with_slot(slot, "reboot", sbp_reboot_text_handler, nullptr, nullptr);
}

const char* sbp_get_product_name(void) {
  return sbp_state.product_name;
}
eventloop* sbp_get_loop(void) {
  return sbp_state.loop;
}

int sbp_set_up_server_with_tcp_no_delay(int port, int tcp_no_delay) {
  int sock = sock_bind(SOCK_STREAM, "0.0.0.0", static_cast<uint16_t>(port));
  SBP_ASSERT(sock != -1);
  set_nodelay(sock, tcp_no_delay);
  if (listen(sock, 5) < 0) std::perror("listen");
  // A client that resets between select and accept must not block the loop.
  bay_fd_nonblock(sock);
  if (reserve_fd < 0) reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  sbp_state.listen_fd = sock;
  SBP_ASSERT(sbp_state.loop);
  eventloop_fd(sbp_state.loop, sock, sbp_listen_accept, sbp_state.loop);
  return 0;
}

int sbp_set_up_server(int port) {
  return sbp_set_up_server_with_tcp_no_delay(port, 0);
}

int sbp_server_port(void) {
  return sbp_state.listen_fd < 0 ? -1 : sock_local_port(sbp_state.listen_fd);
}

int sbp_listen_accept(int fd, void* data) {
  auto* loop = static_cast<eventloop*>(data);
  struct sockaddr_in peer;
  socklen_t plen = sizeof(peer);
  int c = accept4(fd, reinterpret_cast<struct sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
  if (c < 0) {
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return 0;  // the peer gave up before we came
    report_accept_failure(err);
    if ((err == EMFILE || err == ENFILE) && reserve_fd >= 0) {
      // Out of descriptors: the pending connection would keep the listener
      // readable on every pass. Spend the spare descriptor to take it and
      // close it, then hold a spare again.
      ::close(reserve_fd);
      int spill = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (spill >= 0) ::close(spill);
      reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    return 0;
  }
  char addr[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof(addr));
  std::printf("sbp.c: accepted new TCP connection %d from %s\n", c, addr);
  if (sbp_clients >= SBP_CLIENT_TABLE - 1) {
    // The table is full: the new connection is closed at once, so the
    // clients already served are not disturbed.
    std::printf("sbp.c: too many clients, closing %d\n", c);
    ::close(c);
    return 0;
  }
  bay_fd_nonblock(c);
  set_nodelay(c, 1);
  if (eventloop_fd(loop, c, sbp_read_tcp, nullptr) != 0) {
    ::close(c);
    return 0;
  }
  auto* io = new client_io;
  sbp_frame_reader_init(&io->rx);
  client_state[sbp_clients] = io;
  sbp_client[sbp_clients++] = c;
  eventloop_fd_shutdown_handler(loop, c, sbp_close_client);
  return 0;
}

int sbp_handle_frame(sbp_msg* msg) {
  sbp_debug_trace("CAN RX", msg);
  if (msg->type == SBP_TYPE_PARAM_SET_VALUE && msg->length > 5 &&
      read_u16_be(msg->payload + 1) == SBP_OID_HANDSHAKE) {
    std::printf("sbp.c: connection handshake, force=%d\n", read_u16_be(msg->payload + 4));
    return 0;
  }
  int d = msg->dst - SBP_SLOT_BASE;
  if (d < 0 || d > 238) {
    std::printf("ERROR: Received a packet whose destination(%d) is out of range\n", d);
    return 0;
  }
  sbp_state.handler(msg);
  return 0;
}

int sbp_read_tcp(int fd, void*) {
  SBP_ASSERT_TEXT(sbp_state.handler, "msg_handler");
  if (client_index(fd) < 0) return 1;
  uint8_t buf[SBP_READ_BURST];
  ssize_t n = ::read(fd, buf, sizeof(buf));
  if (n == 0) return 1;
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    if (errno == ECONNRESET) return 1;  // the peer went away: as quiet as an end of file
    std::perror("tcp read");
    return 1;
  }
  size_t pos = 0;
  while (pos < static_cast<size_t>(n)) {
    int i = client_index(fd);
    if (i < 0) return 0;  // dropped while answering: already closed and removed
    size_t used = 0;
    sbp_frame_status st = sbp_frame_reader_feed(&client_state[i]->rx, buf + pos,
                                                static_cast<size_t>(n) - pos, &used, &sbp_state.rx);
    pos += used;
    if (st == SBP_FRAME_BAD_MAGIC) {
      std::printf("sbp_read_tcp: invalid message start\n");
      return -1;
    }
    if (st == SBP_FRAME_TOO_LONG) {
      std::printf("discard- sbp packet over max len\n");
      return -1;
    }
    if (st == SBP_FRAME_READY) sbp_handle_frame(&sbp_state.rx);
  }
  return 0;
}

void sbp_close_client(int fd, void*) {
  int i = client_index(fd);
  if (i < 0) {
    std::printf("sbp.c: socket %d was already closed\n", fd);
    return;
  }
  std::printf("sbp.c: closing TCP socket %d\n", fd);
  ::close(fd);
  delete client_state[i];
  for (int j = i; j + 1 < sbp_clients; ++j) {
    sbp_client[j] = sbp_client[j + 1];
    client_state[j] = client_state[j + 1];
  }
  --sbp_clients;
  client_state[sbp_clients] = nullptr;
}

int sbp_tcp_broadcast(sbp_msg* msg) {
  sbp_debug_trace("CAN TX", msg);
  uint8_t frame[SBP_MAX_FRAME];
  size_t len = sbp_frame_encode(msg, frame);
  for (int i = 0; i < sbp_clients;) {
    if (!send_frame(i, frame, len)) ++i;  // a dropped client's place is taken by the next one
  }
  return 0;
}

int sbp_write(sbp_msg* msg) {
  int s = msg->src - SBP_SLOT_BASE;
  if (!sbp_param_is_slot_enabled(s)) return 0;
  if (msg->type == SBP_TYPE_VALUE_REPORT) {
    uint16_t oid = read_u16_be(msg->payload + 1);
    sbp_param* param = sbp_param_find_with_slot(s, oid);
    if (!param) {
      std::printf("Cannot find sbp_param for slot %d OID 0x%04x\n", s, oid);
      return 0;
    }
    if (sbp_param_get_tcp_only(param)) {
      sbp_tcp_broadcast(msg);
      return 0;
    }
    if (oid == SBP_OID_BOTH_TRANSPORTS) {
      sbp_write_can(msg);
      sbp_tcp_broadcast(msg);
      return 0;
    }
  }
  if (sbp_get_can_fd() < 0) {
    sbp_tcp_broadcast(msg);
  } else {
    sbp_write_can(msg);
    sbp_can_pace(msg->length);
  }
  return 0;
}

void sbp_set_broadcast_handler(void (*handler)(sbp_msg* msg)) {
  sbp_state.broadcast_handler = handler;
}
void sbp_set_value_reply_handler(void (*handler)(sbp_msg* msg)) {
  sbp_state.value_reply_handler = handler;
}

void sbp_set_upload_hooks(const sbp_upload_hooks* hooks) {
  if (hooks)
    sbp_state.upload = *hooks;
  else
    sbp_state.upload = sbp_upload_hooks{};
}

namespace {
void send_from_slot(int slot, int type, const uint8_t* payload, unsigned len) {
  sbp_msg msg{};
  msg.src = slot + SBP_SLOT_BASE;
  msg.dst = SBP_HOST_ADDRESS;
  msg.type = type;
  msg.length = len > SBP_MAX_PAYLOAD ? SBP_MAX_PAYLOAD : len;
  std::memcpy(msg.payload, payload, msg.length);
  sbp_write(&msg);
}
}  // namespace

void sbp_send_trap_with_slot(int slot, int kind, uint16_t code, uint8_t value) {
  uint8_t p[4] = {static_cast<uint8_t>(kind)};
  write_u16_be(p + 1, code);
  p[3] = value;
  send_from_slot(slot, SBP_TYPE_TRAP, p, sizeof(p));
}

void sbp_send_trap_u16_with_slot(int slot, uint16_t oid, uint16_t value) {
  uint8_t p[6] = {SBP_TRAP_PARAM_CHANGED};
  write_u16_be(p + 1, oid);
  p[3] = 2;
  write_u16_be(p + 4, value);
  send_from_slot(slot, SBP_TYPE_TRAP, p, sizeof(p));
}

void sbp_send_trap_sblml_element_with_slot(int slot, int kind, const char* text) {
  size_t len = std::strlen(text);
  SBP_ASSERT(len < 256);
  uint8_t p[SBP_MAX_PAYLOAD];
  p[0] = static_cast<uint8_t>(kind);
  p[1] = static_cast<uint8_t>(len + 1);
  std::memcpy(p + 2, text, len + 1);
  send_from_slot(slot, SBP_TYPE_TRAP, p, static_cast<unsigned>(len + 3));
}

void sbp_send_trap_sblml_5_with_slot(int slot, const char* text) {
  sbp_send_trap_sblml_element_with_slot(slot, 5, text);
}
void sbp_send_trap_sblml_6_with_slot(int slot, const char* text) {
  sbp_send_trap_sblml_element_with_slot(slot, 6, text);
}
void sbp_send_trap_sblml_7_with_slot(int slot, const char* text) {
  sbp_send_trap_sblml_element_with_slot(slot, 7, text);
}

void sbp_send_raw_with_slot(int slot, const void* bytes, unsigned count) {
  send_from_slot(slot, SBP_TYPE_RAW_TEXT, static_cast<const uint8_t*>(bytes), count);
}

void sbp_request_value_with_slot(int slot, int dst, uint16_t oid) {
  sbp_msg msg{};
  msg.src = slot + SBP_SLOT_BASE;
  msg.dst = dst;
  msg.type = SBP_TYPE_PARAM_VALUE;
  msg.length = 3;
  write_u16_be(msg.payload + 1, oid);
  sbp_write(&msg);
}
