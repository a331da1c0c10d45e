// A bus server with a few parameters, for outside clients in tests. Prints
// "PORT <n>" once listening; ends when its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "event_comm.h"
#include "eventloop.h"
#include "param.h"

static int stdin_read(int fd, void*) {
  char buf[64];
  return read(fd, buf, sizeof(buf)) <= 0;
}

static void no_close(int, void*) {}

int main(int argc, char** argv) {
  int port = argc > 1 ? atoi(argv[1]) : 0;
  param_set_volatile(param_register(0, "demo.count"));
  param_set_volatile(param_register_string(0, "demo.name"));
  param_set_volatile(param_register_binary(0, "demo.blob"));
  param_set_volatile(param_register_dropdown(0, "demo.colour"));
  param_set_volatile(param_register(7, "demo.count"));
  struct eventloop* ev = eventloop_alloc();
  event_comm_set_up_server_with_tcp_no_delay(ev, port, 1);
  eventloop_fd(ev, 0, stdin_read, nullptr);
  eventloop_fd_shutdown_handler(ev, 0, no_close);
  printf("PORT %d\n", event_comm_server_port());
  fflush(stdout);
  int rc = eventloop_run(ev);
  event_comm_server_close();
  eventloop_free(ev);
  return rc == 1 ? 0 : rc;
}
