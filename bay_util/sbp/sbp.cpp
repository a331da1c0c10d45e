#include "sbp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bay_clock.h"
#include "client_outq.h"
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

// Per-client state, found by descriptor; the descriptor table keeps the
// connection order.
struct client_io {
  sbp_frame_reader rx;
  // Whole frames waiting for the socket; what does not fit is missed by
  // this client, never torn.
  ClientOutQueue out{SBP_CLIENT_QUEUE_MAX, ClientOutQueue::Overflow::kDropMessage};
  bool armed = false;  // the socket is full: the write-ready callback sends the rest
};
client_io* client_by_fd[BAY_FD_SETSIZE];

client_io* client_of(int fd) {
  return fd >= 0 && fd < BAY_FD_SETSIZE ? client_by_fd[fd] : nullptr;
}

// Frames gathered for one client during a pass leave together at its end,
// unless this many bytes are already waiting: then they go at once, so a
// busy pass never costs a client messages its socket could have taken.
constexpr size_t SBP_FLUSH_AT = 16 * 1024;

// One read per client and pass: a client streaming requests gets at most
// this many bytes handled before the other clients and the tick have their
// turn. Every request's reply goes to every client, so a pass queues about
// clients x requests frames (one send per client at its end): 512 bytes hold
// up to 42 of the smallest requests and one whole frame of the largest.
constexpr size_t SBP_READ_BURST = 512;

// Spare descriptor, spent to refuse a connection when none is left.
int reserve_fd = -1;

// Messages that repeat on every connection attempt of a storm (a failing
// accept, a refused client) go out at most once per interval each, with the
// count of the ones held back.
long report_interval_us = 1000000;

struct RepeatThrottle {
  timeval last{};
  bool reported = false;
  int held_back = 0;

  // Whether to print now; *held gets the count held back since the last one.
  bool due(int* held) {
    timeval now, since;
    bay_clock_now(&now);
    if (reported) {
      timeval_subtract(&since, &now, &last);
      long us = since.tv_sec * 1000000L + since.tv_usec;
      if (us < report_interval_us) {
        ++held_back;
        return false;
      }
    }
    *held = held_back;
    reported = true;
    last = now;
    held_back = 0;
    return true;
  }
};
RepeatThrottle accept_failures;
RepeatThrottle refused_clients;

void print_repeated(int held) {
  if (held > 0)
    std::printf(" (repeated %d times)\n", held);
  else
    std::printf("\n");
}

void report_accept_failure(int err) {
  int held = 0;
  if (!accept_failures.due(&held)) return;
  std::printf("sbp accept: %s", std::strerror(err));
  print_repeated(held);
}

void report_refused_client(int fd) {
  int held = 0;
  if (!refused_clients.due(&held)) return;
  std::printf("sbp.c: too many clients, closing %d", fd);
  print_repeated(held);
}

void set_nodelay(int fd, int value) {
  if (sock_set_nodelay(fd, value) < 0) std::perror("setsockopt TCP_NODELAY");
}

void drop_client(int fd) {
  if (sbp_state.loop) eventloop_fd_remove(sbp_state.loop, fd);
  sbp_close_client(fd, nullptr);
}

void client_writable(int fd, void*);

// Sends what the client's queue holds with one call. Returns 1 when the
// client was dropped.
int flush_client(int fd, client_io* io) {
  ClientOutQueue::Push r = io->out.push(fd);
  if (r == ClientOutQueue::Push::kFailed) {
    std::printf("%s: tcp broadcast fd=%d\n", std::strerror(errno), fd);
    drop_client(fd);
    return 1;
  }
  bool waiting = r != ClientOutQueue::Push::kDone;
  if (r == ClientOutQueue::Push::kPartial && !io->armed) std::printf("partial write fd=%d\n", fd);
  if (waiting == io->armed) return 0;
  // A full socket finishes its frames when it can take them; the frames
  // behind them wait whole, or are missed once the queue is full.
  if (!sbp_state.loop ||
      eventloop_fd_write_handler(sbp_state.loop, fd, waiting ? client_writable : nullptr) != 0) {
    drop_client(fd);
    return 1;
  }
  io->armed = waiting;
  return 0;
}

void client_writable(int fd, void*) {
  client_io* io = client_of(fd);
  if (!io) {
    if (sbp_state.loop) eventloop_fd_write_handler(sbp_state.loop, fd, nullptr);
    return;
  }
  flush_client(fd, io);
}

// Queues one frame for client i and sends it now unless a pass is
// gathering. Returns 1 when the client was dropped.
int send_frame(int i, const uint8_t* frame, size_t len) {
  int fd = sbp_client[i];
  client_io* io = client_of(fd);
  if (io->out.append(frame, len) == ClientOutQueue::Append::kMissed) return 0;
  if (io->armed) return 0;
  if (eventloop_in_pass(sbp_state.loop) && io->out.size() < SBP_FLUSH_AT) return 0;
  return flush_client(fd, io);
}

// End of a loop pass: each client's gathered frames leave with one send.
void flush_clients(void*) {
  for (int i = 0; i < sbp_clients;) {
    int fd = sbp_client[i];
    client_io* io = client_of(fd);
    if (io->armed || io->out.empty() || !flush_client(fd, io))
      ++i;  // a dropped client's place is taken by the next one
  }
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
  eventloop_pass_end(sbp_state.loop, flush_clients, nullptr);
  return 0;
}

int sbp_set_up_server(int port) {
  return sbp_set_up_server_with_tcp_no_delay(port, 0);
}

void sbp_set_report_interval_us(long us) {
  report_interval_us = us > 0 ? us : 1;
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
    report_refused_client(c);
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
  client_by_fd[c] = io;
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
  if (!client_of(fd)) return 1;
  uint8_t buf[SBP_READ_BURST];
  // Looked at, not yet taken: only what is handled leaves the socket, so the
  // requests behind a stop below wait there for the next pass.
  ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_PEEK);
  if (n == 0) return 1;
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    if (errno == ECONNRESET) return 1;  // the peer went away: as quiet as an end of file
    std::perror("tcp read");
    return 1;
  }
  size_t pos = 0;
  while (pos < static_cast<size_t>(n)) {
    client_io* io = client_of(fd);
    if (!io) return 0;  // dropped while answering: already closed and removed
    size_t used = 0;
    sbp_frame_status st = sbp_frame_reader_feed(&io->rx, buf + pos, static_cast<size_t>(n) - pos,
                                                &used, &sbp_state.rx);
    pos += used;
    if (st == SBP_FRAME_BAD_MAGIC) {
      std::printf("sbp_read_tcp: invalid message start\n");
      return -1;
    }
    if (st == SBP_FRAME_TOO_LONG) {
      std::printf("discard- sbp packet over max len\n");
      return -1;
    }
    if (st == SBP_FRAME_READY) {
      // A finish may check a whole package: one per client and pass, so a
      // client sending a stream of them cannot hold up the others and the tick.
      bool finish = sbp_state.rx.type == SBP_TYPE_UPLOAD_FINISH;
      sbp_handle_frame(&sbp_state.rx);
      if (finish) break;
    }
  }
  if (!client_of(fd)) return 0;
  ssize_t taken;
  do {
    taken = ::recv(fd, buf, pos, 0);
  } while (taken < 0 && errno == EINTR);
  if (taken != static_cast<ssize_t>(pos)) {
    // Only this reader takes from the socket: anything else is a fault.
    std::printf("tcp read: took %zd of %zu handled bytes\n", taken, pos);
    return 1;
  }
  return 0;
}

void sbp_close_client(int fd, void*) {
  client_io* io = client_of(fd);
  if (!io) {
    std::printf("sbp.c: socket %d was already closed\n", fd);
    return;
  }
  std::printf("sbp.c: closing TCP socket %d\n", fd);
  ::close(fd);
  delete io;
  client_by_fd[fd] = nullptr;
  int i = 0;
  while (sbp_client[i] != fd) ++i;
  for (int j = i; j + 1 < sbp_clients; ++j) sbp_client[j] = sbp_client[j + 1];
  --sbp_clients;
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
