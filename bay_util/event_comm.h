// Local event bus: line-oriented TCP server on the loopback interface and the
// client connection through which the program writes onto it.
#pragma once
#include <cstddef>

#include "eventloop.h"
#include "iobuf.h"

// Table size: at most EVENT_CLIENT_MAX - 1 clients are connected at once.
#define EVENT_CLIENT_MAX 10
// Per-client output held back for a slow reader; overflow drops the client.
#define EVENT_CLIENT_QUEUE_MAX (256 * 1024)

struct event_comm {
  int sock;        // -1 when not connected
  int saved_sock;  // bus socket while redirected, else -1
};

// Server side (process-wide state).
extern int event_client[EVENT_CLIENT_MAX];  // client sockets in connection order
extern int event_clients;                   // count in use

// Listens on 127.0.0.1:port (0 picks a free port), TCP_NODELAY per flag,
// backlog 5, and serves clients on loop; a bind failure ends the program. Returns 0.
int event_comm_set_up_server_with_tcp_no_delay(struct eventloop* ev, int port, int tcp_no_delay);
// Same with no-delay 0.
int event_comm_set_up_server(struct eventloop* ev, int port);
// Port the server listens on (host order), or -1 without server.
int event_comm_server_port(void);
// Closes listener and all clients and forgets the loop (for orderly teardown).
void event_comm_server_close(void);
// Read callback of the listener: accepts one client (refused when the table
// is full or the descriptor is 1024 or above); returns 0.
int listen_accept(int fd, void* data);
// Shutdown callback of a client: prints "Closing fd %d\n", closes, frees the
// reader, removes it from the table keeping the others' order.
void event_client_close(int fd, void* data);
// Sends n bytes to every client in table order; what a slow client cannot
// take now is queued and finished when it is writable.
void event_comm_broadcast(const void* bytes, size_t n);
// Same for a NUL-terminated text.
void event_comm_broadcast_string(const char* text);

// Client side. A null connection means the default one (the first created).
// Connects (blocking) to host:port, TCP_NODELAY per flag; becomes the default
// connection (a second one while the first lives is a programming error).
// Null (reported) when socket, option or name fail; a failed connect leaves sock -1.
struct event_comm* event_comm_alloc_with_tcp_no_delay(const char* host, int port, int tcp_no_delay);
// alloc, then event_comm_register_iobuf_reader; returns the connection.
struct event_comm* event_comm_create_client_with_tcp_no_delay(const char* host, int port,
                                                              struct eventloop* ev,
                                                              iobuf_line_fn line_cb,
                                                              int tcp_no_delay);
// Same with no-delay 0.
struct event_comm* event_comm_create_client(const char* host, int port, struct eventloop* ev,
                                            iobuf_line_fn line_cb);
// Puts a line reader on the connection's socket and registers it on ev; returns 0.
int event_comm_register_iobuf_reader(struct event_comm* comm, struct eventloop* ev,
                                     iobuf_line_fn line_cb);
// Writes all n bytes (n > 0); returns bytes written (0 when not connected).
int event_comm_write(struct event_comm* comm, const void* bytes, size_t n);
// One read; bytes read, 0 when not connected or on failure.
int event_comm_read(struct event_comm* comm, void* buf, size_t size);
// Poll for input without waiting: 1, 0 or -1.
int event_comm_poll(struct event_comm* comm);
// Ends the sending direction when open.
void event_comm_shutdown(struct event_comm* comm);
// Closes and frees the record (and forgets it as default).
void event_comm_free(struct event_comm* comm);
// Redirects writes into fd (-1 ends the redirection and closes the substitute).
void event_comm_redirect(struct event_comm* comm, int fd);
// Whether a redirection is active.
int event_comm_redirected(struct event_comm* comm);
// Registry hook: while redirected writes to the default connection and
// returns the count; otherwise -1 (pass on).
int event_comm_write_redirected(const char* text, int len);
// Registry hook: always writes to the default connection.
int event_comm_write_default(const char* text, int len);
// The default connection, or null.
struct event_comm* event_comm_default(void);
