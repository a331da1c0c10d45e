// Event bus client connection and the default connection of the process.
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bay_assert.h"
#include "event_comm.h"
#include "fdutil.h"
#include "sock.h"

namespace {
// Set by alloc even when the connect failed, and cleared when event_comm_free gets that record.
struct event_comm* def = nullptr;

// The line reader of a connection, so that freeing the connection can take
// it off its loop.
struct client_reader {
  struct event_comm* comm;
  struct eventloop* ev;
  struct iobuf* iob;
};
// Single slot for the reader registered last; all null when there is none.
client_reader g_reader = {nullptr, nullptr, nullptr};

// The bus server went away: forget the socket so later writes are discarded
// instead of landing on whatever reuses the descriptor number.
void reader_closed(int fd, void* data) {
  close(fd);
  iobuf_free(static_cast<struct iobuf*>(data));
  // The slot may describe a different reader by now, and that one must stay recorded.
  if (g_reader.iob == data) {
    if (g_reader.comm && g_reader.comm->sock == fd) g_reader.comm->sock = -1;
    g_reader = {nullptr, nullptr, nullptr};
  }
}

// Still null when there is no default: write and read accept that, while poll, shutdown and
// redirect assert.
struct event_comm* resolve(struct event_comm* comm) {
  return comm ? comm : def;
}

// Sockets must not raise SIGPIPE at a closed peer; redirect targets are files.
ssize_t put(int fd, const void* bytes, size_t n) {
  ssize_t w = send(fd, bytes, n, MSG_NOSIGNAL);
  if (w < 0 && errno == ENOTSOCK) w = write(fd, bytes, n);
  return w;
}
}  // namespace

struct event_comm* event_comm_default(void) {
  return def;
}

struct event_comm* event_comm_alloc_with_tcp_no_delay(const char* host, int port,
                                                      int tcp_no_delay) {
  bay_std_fds_hold();
  struct event_comm* comm = static_cast<struct event_comm*>(calloc(1, sizeof(*comm)));
  BAY_ASSERT(comm);
  // calloc left 0 here, which is a valid descriptor number; -1 is what marks "no redirection".
  comm->saved_sock = -1;
  comm->sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (comm->sock < 0) {
    perror("socket");
    free(comm);
    return nullptr;
  }
  if (sock_set_nodelay(comm->sock, tcp_no_delay) < 0) {
    perror("setsockopt nodelay");
    close(comm->sock);
    free(comm);
    return nullptr;
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  // IPv4 only, to match the AF_INET socket and the sockaddr_in that the result is copied into.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
    fprintf(stderr, "Unknown host %s.\n", host);
    close(comm->sock);
    free(comm);
    return nullptr;
  }
  struct sockaddr_in addr;
  memcpy(&addr, res->ai_addr, sizeof(addr));
  freeaddrinfo(res);
  // The lookup was given no service, so the port is filled in here, in network byte order. Only
  // the first address found is tried.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // A failed connect is not fatal: the record is still returned and becomes the default, so later
  // writes are discarded and reads return 0.
  if (connect(comm->sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) < 0) {
    perror("connect");
    close(comm->sock);
    comm->sock = -1;
  }
  BAY_ASSERT(def == ((void*)0));
  def = comm;
  return comm;
}

struct event_comm* event_comm_create_client_with_tcp_no_delay(const char* host, int port,
                                                              struct eventloop* ev,
                                                              iobuf_line_fn line_cb,
                                                              int tcp_no_delay) {
  struct event_comm* event_comm = event_comm_alloc_with_tcp_no_delay(host, port, tcp_no_delay);
  // Catches only a null result. After a failed connect the record exists with sock -1, and the
  // check inside the registration aborts instead.
  BAY_ASSERT(event_comm);
  event_comm_register_iobuf_reader(event_comm, ev, line_cb);
  return event_comm;
}

struct event_comm* event_comm_create_client(const char* host, int port, struct eventloop* ev,
                                            iobuf_line_fn line_cb) {
  return event_comm_create_client_with_tcp_no_delay(host, port, ev, line_cb, 0);
}

int event_comm_register_iobuf_reader(struct event_comm* comm, struct eventloop* ev,
                                     iobuf_line_fn line_cb) {
  BAY_ASSERT(comm);
  BAY_ASSERT(comm->sock > 0);
  struct iobuf* iob = iobuf_alloc(comm->sock, line_cb);
  BAY_ASSERT(iob);
  // The registration runs inside the assertion, which works only because BAY_ASSERT evaluates its
  // expression in every build. iob is the callback data that reader_closed later frees.
  BAY_ASSERT(eventloop_fd(ev, comm->sock, iobuf_read_lines, iob) == 0);
  eventloop_fd_shutdown_handler(ev, comm->sock, reader_closed);
  g_reader = {comm, ev, iob};
  return 0;
}

int event_comm_write(struct event_comm* comm, const void* buf, size_t bufsize) {
  BAY_ASSERT(buf);
  BAY_ASSERT(bufsize);
  comm = resolve(comm);
  if (!comm || comm->sock == -1) {
    // The precision bounds the output, since buf need not end in a NUL.
    printf("event_comm_write: discard %.*s\n", static_cast<int>(bufsize),
           static_cast<const char*>(buf));
    return 0;
  }
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  // A stream socket may take only part of the data: if the first put takes 60 of 100 bytes, the
  // next one offers 40 from p + 60.
  while (done < bufsize) {
    ssize_t w = put(comm->sock, p + done, bufsize - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Our reader made the socket non-blocking; give a busy peer a moment.
        struct pollfd pfd = {comm->sock, POLLOUT, 0};
        // Waits up to 1000 ms for room and then retries. The limit holds for each wait, not for
        // the whole write; a timeout falls through to the error exit.
        if (poll(&pfd, 1, 1000) > 0) continue;
      }
      perror("event_comm_write failed");
      break;
    }
    if (w == 0) {
      printf("event_comm_write socket closed\n");
      break;
    }
    done += static_cast<size_t>(w);
  }
  // A count below bufsize means the write stopped early, with that many bytes already handed over.
  return static_cast<int>(done);
}

int event_comm_read(struct event_comm* comm, void* buf, size_t bufsize) {
  BAY_ASSERT(buf);
  BAY_ASSERT(bufsize);
  comm = resolve(comm);
  if (!comm || comm->sock == -1) return 0;
  ssize_t n;
  do {
    n = read(comm->sock, buf, bufsize);
  } while (n < 0 && errno == EINTR);
  // The caller sees 0 both here and at end of stream. On a non-blocking socket, having no data
  // waiting also ends up here.
  if (n < 0) {
    perror("event_comm_read");
    return 0;
  }
  return static_cast<int>(n);
}

int event_comm_poll(struct event_comm* comm) {
  comm = resolve(comm);
  BAY_ASSERT(comm);
  // poll ignores a negative descriptor, so an unconnected record gives 0.
  struct pollfd pfd = {comm->sock, POLLIN, 0};
  return poll(&pfd, 1, 0);
}

void event_comm_shutdown(struct event_comm* comm) {
  comm = resolve(comm);
  BAY_ASSERT(comm);
  if (comm->sock != -1) shutdown(comm->sock, SHUT_WR);
}

void event_comm_free(struct event_comm* comm) {
  BAY_ASSERT(comm);
  // The reader leaves the loop before its descriptor is closed; otherwise the loop would keep an
  // entry with a freed buffer and a number that may be reused.
  if (g_reader.comm == comm) {
    // The reader was registered on the bus socket, which sits in saved_sock during a redirection.
    int fd = comm->saved_sock != -1 ? comm->saved_sock : comm->sock;
    eventloop_fd_remove(g_reader.ev, fd);
    iobuf_free(g_reader.iob);
    g_reader = {nullptr, nullptr, nullptr};
  }
  // A redirected connection holds two descriptors: the substitute is closed here, and the bus
  // socket moves back so that the next close reaches it.
  if (comm->saved_sock != -1) {
    close(comm->sock);
    comm->sock = comm->saved_sock;
  }
  if (comm->sock != -1) close(comm->sock);
  if (comm == def) def = nullptr;
  memset(comm, 0, sizeof(*comm));
  free(comm);
}

void event_comm_redirect(struct event_comm* comm, int fd) {
  comm = resolve(comm);
  BAY_ASSERT(comm);
  if (fd != -1) {
    // Only the first redirection saves the bus socket: with bus socket 5, redirecting to 8 and
    // then to 9 keeps 5 saved and closes 8.
    if (comm->saved_sock == -1) {
      comm->saved_sock = comm->sock;
    } else {
      printf("overriding previous redirection!\n");
      close(comm->sock);
    }
    // The connection owns fd from here on and closes it when the redirection ends, is replaced or
    // the record is freed.
    comm->sock = fd;
    return;
  }
  if (comm->saved_sock == -1) {
    printf("redirection not active, cannot close\n");
    return;
  }
  close(comm->sock);
  comm->sock = comm->saved_sock;
  comm->saved_sock = -1;
}

int event_comm_redirected(struct event_comm* comm) {
  comm = resolve(comm);
  return comm && comm->saved_sock != -1;
}

int event_comm_write_redirected(const char* text, int len) {
  if (!event_comm_redirected(nullptr)) return -1;
  // len must be positive: 0 trips the size assertion in event_comm_write, and a negative value
  // would convert to a huge size.
  return event_comm_write(nullptr, text, static_cast<size_t>(len));
}

int event_comm_write_default(const char* text, int len) {
  return event_comm_write(nullptr, text, static_cast<size_t>(len));
}
