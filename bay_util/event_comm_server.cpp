// Event bus server: accepts local clients, hands their lines to the
// parameter store and broadcasts lines to all of them.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bay_assert.h"
#include "client_outq.h"
#include "event_comm.h"
#include "fdutil.h"
#include "param.h"
#include "sock.h"

int event_client[EVENT_CLIENT_MAX];
int event_clients = 0;

namespace {
// Per-client state, found by descriptor; event_client keeps the connection order.
struct client_state {
  struct iobuf* iob = nullptr;
  // Bytes the socket has not taken yet; a client that lets it overflow is dropped.
  ClientOutQueue queue{EVENT_CLIENT_QUEUE_MAX, ClientOutQueue::Overflow::kDropClient};
  bool dropping = false;  // overflowed: shut down, waiting for the loop to close it
  bool armed = false;     // write-ready callback installed
};

struct eventloop* g_loop = nullptr;
int g_listen_fd = -1;
int g_reserve_fd = -1;  // spare descriptor for refusing clients at the fd limit
int g_no_delay = 0;
int g_batch = 0;  // inside a client's read callback: lines are gathered
client_state* g_state[BAY_FD_SETSIZE];

client_state* state_of(int fd) {
  return fd >= 0 && fd < BAY_FD_SETSIZE ? g_state[fd] : nullptr;
}

// Read callback of a client being dropped: the next pass closes it.
int dropped_read(int fd, void* data) {
  (void)fd;
  (void)data;
  return 1;
}

void client_drop(int i, const char* why) {
  client_state& st = *state_of(event_client[i]);
  if (st.dropping) return;
  fprintf(stderr, "event_client[%d] %s, dropping fd %d\n", i, why, event_client[i]);
  st.dropping = true;
  st.armed = false;
  st.queue.clear();
  shutdown(event_client[i], SHUT_RDWR);
  // Its reader may be running further up the stack, so nothing is freed
  // here: the entry gets a read callback that makes the loop close it.
  if (g_loop && eventloop_fd_remove(g_loop, event_client[i]) == 0) {
    eventloop_fd(g_loop, event_client[i], dropped_read, st.iob);
    eventloop_fd_shutdown_handler(g_loop, event_client[i], event_client_close);
  }
}

void client_flush(int fd, void* data);

// Sends what the client's queue holds; the rest waits for the socket to be
// writable.
void client_push(int i) {
  int fd = event_client[i];
  client_state& st = *state_of(fd);
  while (!st.queue.empty() && !st.dropping) {
    ClientOutQueue::Push r = st.queue.push(fd);
    if (r == ClientOutQueue::Push::kBlocked) break;
    if (r == ClientOutQueue::Push::kFailed) {
      fprintf(stderr, "event_client[%d] write error: %s\n", i, strerror(errno));
      client_drop(i, "write failed");
      return;
    }
  }
  bool want = !st.queue.empty();
  if (want != st.armed && g_loop) {
    eventloop_fd_write_handler(g_loop, fd, want ? client_flush : nullptr);
    st.armed = want;
  }
}

void client_flush(int fd, void* data) {
  (void)data;
  if (!state_of(fd)) return;
  int i = 0;
  while (event_client[i] != fd) i++;
  client_push(i);
}

void client_send(int i, const char* bytes, size_t n) {
  client_state& st = *state_of(event_client[i]);
  if (st.dropping) return;
  // Whole lines only: a line the socket cannot take at once is finished
  // before anything else goes out.
  if (st.queue.append(bytes, n) == ClientOutQueue::Append::kOverflow) {
    client_drop(i, "output queue full");
    return;
  }
  // While a client's read callback runs, the lines it causes are gathered
  // and leave together when it returns.
  if (g_batch == 0 && !st.armed) client_push(i);
}

// The read callback of a bus client: its lines, then everything they made.
int client_read(int fd, void* data) {
  g_batch++;
  int rc = iobuf_read_lines(fd, data);
  // Take what else is already waiting (bounded, so other clients get their
  // turn) before the gathered lines go out.
  for (int more = 0; rc == 0 && more < 15; more++) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) break;
    rc = iobuf_read_lines(fd, data);
  }
  g_batch--;
  if (g_batch == 0)
    for (int i = 0; i < event_clients; i++) {
      client_state& st = *state_of(event_client[i]);
      if (!st.armed && !st.queue.empty()) client_push(i);
    }
  return rc;
}
}  // namespace

int event_comm_set_up_server_with_tcp_no_delay(struct eventloop* ev, int port, int tcp_no_delay) {
  BAY_ASSERT(ev);
  int sock = sock_bind(SOCK_STREAM, "127.0.0.1", static_cast<uint16_t>(port));
  BAY_ASSERT(sock != -1);
  g_no_delay = tcp_no_delay;
  if (sock_set_nodelay(sock, tcp_no_delay) < 0) perror("setsockopt nodelay");
  int listening = listen(sock, 5);
  if (listening < 0) perror("listen");
  BAY_ASSERT(listening == 0);
  // A client that resets between select and accept must not block the loop.
  bay_fd_nonblock(sock);
  g_loop = ev;
  g_listen_fd = sock;
  if (g_reserve_fd < 0) g_reserve_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (eventloop_fd(ev, sock, listen_accept, nullptr) != 0) BAY_ASSERT(sock < BAY_FD_SETSIZE);
  return 0;
}

int event_comm_set_up_server(struct eventloop* ev, int port) {
  return event_comm_set_up_server_with_tcp_no_delay(ev, port, 0);
}

int event_comm_server_port(void) {
  return g_listen_fd < 0 ? -1 : sock_local_port(g_listen_fd);
}

void event_comm_server_close(void) {
  while (event_clients > 0) {
    int fd = event_client[0];
    struct iobuf* iob = state_of(fd)->iob;
    if (g_loop) eventloop_fd_remove(g_loop, fd);
    event_client_close(fd, iob);
  }
  if (g_listen_fd >= 0) {
    if (g_loop) eventloop_fd_remove(g_loop, g_listen_fd);
    close(g_listen_fd);
    g_listen_fd = -1;
  }
  if (g_reserve_fd >= 0) {
    close(g_reserve_fd);
    g_reserve_fd = -1;
  }
  g_loop = nullptr;
}

int listen_accept(int fd, void* data) {
  (void)data;
  int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) {
    int err = errno;
    fprintf(stderr, "accept: %s\n", strerror(err));
    if ((err == EMFILE || err == ENFILE) && g_reserve_fd >= 0) {
      // Out of descriptors: the pending connection would keep the listener
      // readable forever. Spend the spare descriptor to take it and close it.
      close(g_reserve_fd);
      int spill = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (spill >= 0) close(spill);
      g_reserve_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    return 0;
  }
  if (c >= BAY_FD_SETSIZE) {
    fprintf(stderr, "event bus: descriptor %d too high, refusing client\n", c);
    close(c);
    return 0;
  }
  if (event_clients >= EVENT_CLIENT_MAX - 1) {
    fprintf(stderr, "event bus: %d clients connected, refusing fd %d\n", event_clients, c);
    close(c);
    return 0;
  }
  sock_set_nodelay(c, g_no_delay);
  struct iobuf* iob = iobuf_alloc(c, parse_cb);
  if (!iob) {
    close(c);
    return 0;
  }
  if (eventloop_fd(g_loop, c, client_read, iob) != 0) {
    iobuf_free(iob);
    close(c);
    return 0;
  }
  eventloop_fd_shutdown_handler(g_loop, c, event_client_close);
  g_state[c] = new client_state;
  g_state[c]->iob = iob;
  event_client[event_clients++] = c;
  return 0;
}

void event_client_close(int fd, void* data) {
  printf("Closing fd %d\n", fd);
  fflush(stdout);
  close(fd);
  iobuf_free(static_cast<struct iobuf*>(data));
  client_state* st = state_of(fd);
  if (!st) return;
  delete st;
  g_state[fd] = nullptr;
  int i = 0;
  while (event_client[i] != fd) i++;
  for (int j = i; j + 1 < event_clients; j++) event_client[j] = event_client[j + 1];
  event_clients--;
}

void event_comm_broadcast(const void* bytes, size_t n) {
  for (int i = 0; i < event_clients; i++) client_send(i, static_cast<const char*>(bytes), n);
}

void event_comm_broadcast_string(const char* text) {
  event_comm_broadcast(text, strlen(text));
}
